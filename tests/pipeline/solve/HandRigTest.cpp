/*
 * Builds hand rigs from a synthetic skeleton and checks which joints they list, when they count as
 * invalid, and how their palm axes lie in the world. Damaged skeletons come from Without, which
 * removes one joint, or from the builder's own options. A hand lacking finger joints yields an
 * invalid rig, whereas a skeleton lacking its standard names throws. Sides are numbered 0 for left
 * and 1 for right.
 */
#include "pipeline/solve/HandRig.h"
#include "skeleton/SkeletonPose.h"
#include "support/CaseLabel.h"
#include "support/SyntheticRig.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

using testing::RigSide;
using testing::SyntheticRig;

// The rig without one joint; its children hang from its parent, in the same place.
Skeleton Without(const Skeleton& skeleton, const std::string& dropped) {
  Skeleton result;
  result.SetStandardJointNames(skeleton.StandardNames());
  SkeletonPose rest(skeleton);
  // Maps old joint indices to new ones. Parents have to precede their children in the skeleton,
  // because a child looks up its parent's new index here. The dropped joint keeps -1, but nobody
  // reads it, since its children are moved to its parent first.
  std::vector<int> new_index(skeleton.JointCount(), -1);
  for (std::size_t j = 0; j < skeleton.JointCount(); ++j) {
    const SkeletonJoint& joint = skeleton.JointAt(j);
    if (joint.name == dropped) continue;
    int parent = joint.parent;
    Eigen::Matrix4d local = joint.rest;
    // The child's rest matrix is relative to the dropped joint. Multiplying by that joint's own
    // rest on the left makes it relative to the grandparent, so the child stays in place.
    if (parent >= 0 && skeleton.JointAt(static_cast<std::size_t>(parent)).name == dropped) {
      local = skeleton.JointAt(static_cast<std::size_t>(parent)).rest * local;
      parent = skeleton.JointAt(static_cast<std::size_t>(parent)).parent;
    }
    result.AddJoint(
        joint.name, parent < 0 ? -1 : new_index[static_cast<std::size_t>(parent)], local);
    new_index[j] = static_cast<int>(result.JointCount()) - 1;
  }
  return result;
}

TEST(HandRigTest, ListsTheFifteenFingerJointsInOrder) {
  const Skeleton skeleton = SyntheticRig().Build();
  for (std::uint8_t side : {0, 1}) {
    const HandRig rig = BuildHandRig(skeleton, side);
    ASSERT_TRUE(rig.valid);
    ASSERT_EQ(rig.joints.size(), 15u);
    const std::string hand = std::string("mixamorig:") + (side == 0 ? "Left" : "Right") + "Hand";
    const char* words[] = {"Thumb", "Index", "Middle", "Ring", "Pinky"};
    for (int k = 0; k < 15; ++k) {
      // Joints run digit by digit from the thumb, three each: k = 7 gives word 7 / 3 = 2, Middle,
      // and number 7 % 3 + 1 = 2.
      EXPECT_EQ(skeleton.JointAt(static_cast<std::size_t>(rig.joints[k])).name,
                hand + words[k / 3] + std::to_string(k % 3 + 1));
    }
    // The fingers array leaves out the thumb, so 0 is the index finger and 3 the pinky. Index and
    // ring spread in opposite directions, and the pinky goes with the ring finger.
    EXPECT_EQ(rig.fingers[1].spread_sign, 1.0) << "the middle finger";
    EXPECT_EQ(rig.fingers[0].spread_sign, -rig.fingers[2].spread_sign);
    EXPECT_EQ(rig.fingers[2].spread_sign, rig.fingers[3].spread_sign);
    EXPECT_NEAR(rig.forward.dot(rig.palm_normal), 0.0, 1e-12);
    EXPECT_NEAR(rig.lateral.norm(), 1.0, 1e-12);
    EXPECT_NEAR(rig.thumb_reach, 0.3 * rig.fingers[0].offsets[1].norm(), 1e-15);
  }
}

struct MissingJointCase {
  std::string label;
  std::string joint;
  bool left_valid;
  bool right_valid;
};

void PrintTo(const MissingJointCase& c, std::ostream* os) { *os << c.label; }

class MissingFingerJointTest : public ::testing::TestWithParam<MissingJointCase> {};

TEST_P(MissingFingerJointTest, MakesOnlyThatHandInvalid) {
  const Skeleton skeleton = Without(SyntheticRig().Build(), GetParam().joint);
  const HandRig left = BuildHandRig(skeleton, 0);
  const HandRig right = BuildHandRig(skeleton, 1);
  EXPECT_EQ(left.valid, GetParam().left_valid);
  EXPECT_EQ(right.valid, GetParam().right_valid);
  // An invalid rig carries no partial joint list.
  if (!left.valid) {
    EXPECT_TRUE(left.joints.empty());
  }
}

// The pinky's fourth joint is not among the fifteen listed, yet the hand is invalid without it.
// Dropping a toe joint leaves both hands valid.
const MissingJointCase kMissingJointCases[] = {
    {"LeftPinkyEnd", "mixamorig:LeftHandPinky4", false, true},
    {"RightThumbBase", "mixamorig:RightHandThumb1", true, false},
    {"LeftMiddleTwo", "mixamorig:LeftHandMiddle2", false, true},
    {"NoFingerJoint", "mixamorig:LeftToe_End", true, true},
};

INSTANTIATE_TEST_SUITE_P(Joints,
                         MissingFingerJointTest,
                         ::testing::ValuesIn(kMissingJointCases),
                         testing::CaseLabel());

TEST(HandRigTest, ASkeletonWithoutFingersGivesInvalidHands) {
  const Skeleton skeleton = SyntheticRig().WithoutFingers(RigSide::Right).Build();
  EXPECT_TRUE(BuildHandRig(skeleton, 0).valid);
  EXPECT_FALSE(BuildHandRig(skeleton, 1).valid);
}

TEST(HandRigTest, ASkeletonWithoutAHandNameThrows) {
  Skeleton skeleton = SyntheticRig().Build();
  // With no standard names the hand itself cannot be looked up, which is an exception and not an
  // invalid rig.
  skeleton.SetStandardJointNames({});
  EXPECT_THROW(BuildHandRig(skeleton, 0), std::out_of_range);
}

Eigen::Vector3d MirroredX(const Eigen::Vector3d& v) { return {-v.x(), v.y(), v.z()}; }

// Both hands' palm normals in the world: mirror images of each other, whatever the local axes
// of the hand joints.
class MirroredRigTest : public ::testing::TestWithParam<bool> {};

TEST_P(MirroredRigTest, PalmNormalsAreMirrored) {
  SyntheticRig builder;
  // Changes the left hand's local axes only; the world-space expectations below stay the same for
  // both parameter values.
  if (GetParam()) builder.MirroredAxes(RigSide::Left);
  const Skeleton skeleton = builder.Build();
  SkeletonPose rest(skeleton);
  const HandRig left = BuildHandRig(skeleton, 0);
  const HandRig right = BuildHandRig(skeleton, 1);
  ASSERT_TRUE(left.valid && right.valid);
  // The palm normal is stored in the hand joint's own axes, so the rest rotation of that joint has
  // to bring it into the world before the two sides can be compared.
  const Eigen::Vector3d left_world =
      rest.GlobalRotation(skeleton.JointIndex("mixamorig:LeftHand")) * left.palm_normal;
  const Eigen::Vector3d right_world =
      rest.GlobalRotation(skeleton.JointIndex("mixamorig:RightHand")) * right.palm_normal;
  EXPECT_LT((MirroredX(left_world) - right_world).norm(), 1e-12);
  // Being mirror images does not fix the sign: two normals pointing up would pass the check above.
  // This one pins the direction to -z, and through the mirror check the right hand's too.
  EXPECT_LT((left_world - Eigen::Vector3d(0, 0, -1)).norm(), 1e-12)
      << "the T-pose palm faces the floor";
}

INSTANTIATE_TEST_SUITE_P(Axes, MirroredRigTest, ::testing::Bool());

}  // namespace
}  // namespace quorvel
