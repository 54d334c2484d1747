/*
 * Checks how body keypoints are attached to a rig: RigBodyFrame turns a skeleton and a set of
 * offsets into a table with an anchor joint, a frame joint and an offset for each slot. Most tests
 * place a slot in the rest pose with PlacedAtRest and compare it with a joint's RestPosition plus
 * an offset written in world directions. The rest vary the rig or the pose: other proportions and
 * bone axes, a turned head, no name prefix, missing joints and a foot without a forward direction.
 * The expected numbers rest on the synthetic rig's world axes, given by the three direction
 * constants.
 */
#include "pipeline/solve/RigBodyFrame.h"
#include "skeleton/SkeletonPose.h"
#include "support/CaseLabel.h"
#include "support/SyntheticRig.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace quorvel {
namespace {

using testing::SyntheticRig;

// The synthetic rig faces -Y with its left side at +X, up +Z.
const Eigen::Vector3d kForward(0.0, -1.0, 0.0);
const Eigen::Vector3d kUp(0.0, 0.0, 1.0);
// Left is up cross forward: (0, 0, 1) x (0, -1, 0) = (1, 0, 0). Changing one of the three
// directions alone would break the signs of the sideways offsets.
const Eigen::Vector3d kLeft(1.0, 0.0, 0.0);

// A newly made SkeletonPose stands in the rest pose. The name is completed with the default
// prefix, so this helper does not fit skeletons built with another one.
Eigen::Vector3d RestPosition(const Skeleton& skeleton, const std::string& name) {
  SkeletonPose rest(skeleton);
  return rest.GlobalPosition(skeleton.JointIndex("mixamorig:" + name));
}

// The position comes from the anchor joint and the axes from the frame joint, which may be two
// different joints: a shoulder slot sits at the arm but turns with the clavicle.
Eigen::Vector3d PlacedAtRest(const Skeleton& skeleton, const KeypointAttachment& a) {
  SkeletonPose rest(skeleton);
  return AttachmentPosition(
      a, rest.GlobalPosition(a.anchor_joint), rest.GlobalRotation(a.frame_joint));
}

struct SlotCase {
  std::string label;
  // Index into the table that RigBodyFrame returns; the numbers in the rows below are fixed slot
  // positions.
  std::size_t slot;
  std::string joint;
  // The joint whose rotation carries the offset, often the parent bone and not the joint the slot
  // sits at.
  std::string frame;
  Eigen::Vector3d world_offset;  // from the joint's rest position
};

void PrintTo(const SlotCase& c, std::ostream* os) { *os << c.label; }

class RigBodyFrameSlots : public ::testing::TestWithParam<SlotCase> {};

TEST_P(RigBodyFrameSlots, LandAtTheirJointPlusTheWorldOffset) {
  const SlotCase& c = GetParam();
  // Bones along X give every joint a rest rotation, so the offsets must be turned into them.
  for (const Skeleton& skeleton : {SyntheticRig().Build(), SyntheticRig().BonesAlongX().Build()}) {
    const SlotTable table = RigBodyFrame(skeleton, RigFrameOffsets());
    const KeypointAttachment& a = table[c.slot];
    EXPECT_EQ(a.anchor_joint, skeleton.JointIndex("mixamorig:" + c.joint));
    EXPECT_EQ(a.frame_joint, skeleton.JointIndex("mixamorig:" + c.frame));
    // The same world position is expected from both rigs, although the offset stored for the rig
    // with its bones along X has other components.
    const Eigen::Vector3d expected = RestPosition(skeleton, c.joint) + c.world_offset;
    EXPECT_LT((PlacedAtRest(skeleton, a) - expected).norm(), 1e-12)
        << PlacedAtRest(skeleton, a).transpose() << " vs " << expected.transpose();
  }
}

// Offsets are written as metres along forward, up and left, and a right-side row negates the left
// term. The nose, 0.1 * f + 0.07 * u, is (0, -0.1, 0.07) from the head joint. The heel's (0.02 -
// 0.08) * u is -0.06 m from the ankle, which puts it at 0.02 m.
std::vector<SlotCase> SlotCases() {
  const Eigen::Vector3d& f = kForward;
  const Eigen::Vector3d& u = kUp;
  const Eigen::Vector3d& l = kLeft;
  // The base rig's toe base stands 0.02 m high, its ankle 0.08 m: the heel sits at 0.02 m.
  return {
      {"Nose", 0, "Head", "Head", 0.1 * f + 0.07 * u},
      {"LeftEye", 1, "Head", "Head", 0.085 * f + 0.1 * u + 0.032 * l},
      {"RightEye", 2, "Head", "Head", 0.085 * f + 0.1 * u - 0.032 * l},
      {"LeftEar", 3, "Head", "Head", 0.08 * u + 0.075 * l},
      {"RightEar", 4, "Head", "Head", 0.08 * u - 0.075 * l},
      {"LeftShoulder", 5, "LeftArm", "LeftShoulder", 0.03 * u + 0.015 * l},
      {"RightShoulder", 6, "RightArm", "RightShoulder", 0.03 * u - 0.015 * l},
      {"LeftElbow", 7, "LeftForeArm", "LeftArm", Eigen::Vector3d::Zero()},
      {"RightWrist", 10, "RightHand", "RightForeArm", Eigen::Vector3d::Zero()},
      {"LeftHip", 11, "LeftUpLeg", "Hips", -0.04 * u + 0.025 * l},
      {"RightHip", 12, "RightUpLeg", "Hips", -0.04 * u - 0.025 * l},
      {"LeftKnee", 13, "LeftLeg", "LeftUpLeg", 0.02 * f},
      {"RightAnkle", 16, "RightFoot", "RightLeg", Eigen::Vector3d::Zero()},
      {"HeadTop", 17, "HeadTop_End", "Head", Eigen::Vector3d::Zero()},
      {"Neck", 18, "Neck", "Spine2", 0.02 * f - 0.03 * u},
      {"HipCentre", 19, "Hips", "Hips", -0.04 * u},
      {"LeftBigToe", 20, "LeftToe_End", "LeftToeBase", -0.015 * l},
      {"RightBigToe", 21, "RightToe_End", "RightToeBase", 0.015 * l},
      {"LeftSmallToe", 22, "LeftToeBase", "LeftToeBase", 0.04 * l},
      {"LeftHeel", 24, "LeftFoot", "LeftFoot", -0.05 * f + (0.02 - 0.08) * u},
      {"RightHeel", 25, "RightFoot", "RightFoot", -0.05 * f + (0.02 - 0.08) * u},
  };
}

INSTANTIATE_TEST_SUITE_P(Slots,
                         RigBodyFrameSlots,
                         ::testing::ValuesIn(SlotCases()),
                         testing::CaseLabel());

TEST(RigBodyFrame, HeelHeightIsTheToeBaseHeightUpToTwoCentimetres) {
  // One scale makes the rig smaller and one larger, to reach both sides of the limit: a toe base
  // at 0.016 m gives a heel at 0.016 m, one at 0.03 m a heel at 0.02 m.
  for (const double scale : {0.8, 1.5}) {
    const Skeleton skeleton = SyntheticRig().Proportions(scale).Build();
    const SlotTable table = RigBodyFrame(skeleton, RigFrameOffsets());
    const double toe_base = RestPosition(skeleton, "LeftToeBase").z();
    EXPECT_NEAR(PlacedAtRest(skeleton, table[24]).z(), std::min(toe_base, 0.02), 1e-12) << scale;
    // Forward is -Y, so the heel lies 0.05 m further along +Y than the ankle. This distance is the
    // same at both scales.
    const Eigen::Vector3d behind = RestPosition(skeleton, "LeftFoot") - 0.05 * kForward;
    EXPECT_NEAR(PlacedAtRest(skeleton, table[24]).y(), behind.y(), 1e-12);
  }
}

TEST(RigBodyFrame, TunedOffsetsMoveTheirSlots) {
  const Skeleton skeleton = SyntheticRig().Build();
  RigFrameOffsets offsets;
  // Components run forward, up, left. Slot 14 is the right knee, where the left component changes
  // sign: 0.01 m up and -0.02 m along left, so the offset is (-0.02, 0, 0.01) in world axes.
  offsets.knee = Eigen::Vector3d(0.0, 0.01, 0.02);
  offsets.pelvis = Eigen::Vector3d(0.01, 0.0, 0.03);
  const SlotTable table = RigBodyFrame(skeleton, offsets);
  EXPECT_LT((PlacedAtRest(skeleton, table[14]) -
             (RestPosition(skeleton, "RightLeg") + 0.01 * kUp - 0.02 * kLeft))
                .norm(),
            1e-12);
  // The pelvis's third component runs along the left direction.
  EXPECT_LT((PlacedAtRest(skeleton, table[19]) -
             (RestPosition(skeleton, "Hips") + 0.01 * kForward + 0.03 * kLeft))
                .norm(),
            1e-12);
}

TEST(RigBodyFrame, AttachmentsFollowTheFrameJointOfAPose) {
  const Skeleton skeleton = SyntheticRig().Build();
  const SlotTable table = RigBodyFrame(skeleton, RigFrameOffsets());
  SkeletonPose pose(skeleton);
  const std::int32_t head = skeleton.JointIndex("mixamorig:Head");
  const Eigen::Quaterniond turn(Eigen::AngleAxisd(0.6, Eigen::Vector3d::UnitZ()));
  // Only the rotation is replaced; passing the current translation back keeps the head joint where
  // it was.
  pose.SetLocal(head, turn, pose.LocalTranslation(head));
  const KeypointAttachment& nose = table[0];
  const Eigen::Vector3d placed = AttachmentPosition(
      nose, pose.GlobalPosition(nose.anchor_joint), pose.GlobalRotation(nose.frame_joint));
  // The turn about Z leaves the upward part alone and swings the forward part: (0, -0.1, 0.07)
  // becomes about (0.056, -0.083, 0.07). An offset left in rest axes would miss by several
  // centimetres.
  const Eigen::Vector3d expected = pose.GlobalPosition(head) + turn * (0.1 * kForward + 0.07 * kUp);
  EXPECT_LT((placed - expected).norm(), 1e-12);
}

TEST(RigBodyFrame, WorksWithoutANamePrefix) {
  const Skeleton skeleton = SyntheticRig().Prefix("").Build();
  const SlotTable table = RigBodyFrame(skeleton, RigFrameOffsets());
  EXPECT_EQ(table[15].anchor_joint, skeleton.JointIndex("LeftFoot"));
}

TEST(RigBodyFrame, ReportsTheFirstMissingJoint) {
  EXPECT_EQ(testing::Thrown(
                [] { RigBodyFrame(SyntheticRig().WithoutEndJoints().Build(), RigFrameOffsets()); }),
            "joint not found: mixamorig:LeftToe_End");
  // Without the head top but with the toe ends: the face and centre slots come first.
  Skeleton no_head_top;
  const std::vector<testing::SyntheticJoint> joints = SyntheticRig().Joints();
  for (const testing::SyntheticJoint& joint : joints) {
    // Leaving a joint out shifts the indices of those after it, so parents are looked up by name
    // in the new skeleton and not taken from joint.parent. This needs each parent to be added
    // before its children.
    if (joint.canonical == "HeadTop_End") continue;
    Eigen::Matrix4d rest = Eigen::Matrix4d::Identity();
    // The synthetic joints give world positions while a rest matrix is relative to the parent, so
    // the parent's position is subtracted. With no rest rotations that difference is the local
    // translation.
    Eigen::Vector3d offset = joint.position_m;
    std::int32_t parent = -1;
    if (joint.parent >= 0) {
      const testing::SyntheticJoint& p = joints[static_cast<std::size_t>(joint.parent)];
      offset -= p.position_m;
      parent = no_head_top.JointIndex(p.name);
    }
    rest.topRightCorner<3, 1>() = offset;
    no_head_top.AddJoint(joint.name, parent, rest);
  }
  EXPECT_EQ(testing::Thrown([&] { RigBodyFrame(no_head_top, RigFrameOffsets()); }),
            "joint not found: mixamorig:HeadTop_End");
}

TEST(RigBodyFrame, DegenerateForwardDirectionIsNoError) {
  // Toes straight below the feet: no horizontal forward direction, so forward offsets vanish.
  Skeleton skeleton;
  const std::vector<testing::SyntheticJoint> joints = SyntheticRig().Joints();
  for (const testing::SyntheticJoint& joint : joints) {
    Eigen::Vector3d position = joint.position_m;
    // Moving the left toes alone is enough to take the forward direction away. Their heights are
    // kept; only x and y move onto the foot.
    if (joint.canonical == "LeftToeBase" || joint.canonical == "LeftToe_End") {
      const Eigen::Vector3d foot = *SyntheticRig().RestPosition("LeftFoot");
      position.x() = foot.x();
      position.y() = foot.y();
    }
    Eigen::Vector3d offset = position;
    if (joint.parent >= 0) {
      const testing::SyntheticJoint& p = joints[static_cast<std::size_t>(joint.parent)];
      Eigen::Vector3d parent_position = p.position_m;
      // The toe end hangs from the moved toe base, so the moved position has to be subtracted; the
      // old one would leave the toe end out of line with the foot.
      if (p.canonical == "LeftToeBase")
        parent_position.head<2>() = SyntheticRig().RestPosition("LeftFoot")->head<2>();
      offset -= parent_position;
    }
    Eigen::Matrix4d rest = Eigen::Matrix4d::Identity();
    rest.topRightCorner<3, 1>() = offset;
    skeleton.AddJoint(joint.name, joint.parent, rest);
  }
  const SlotTable table = RigBodyFrame(skeleton, RigFrameOffsets());
  // Of the nose's usual 0.1 m forward and 0.07 m up, the upward part alone is left, and no NaN may
  // come from normalising a zero direction.
  EXPECT_LT(
      (PlacedAtRest(skeleton, table[0]) - (RestPosition(skeleton, "Head") + 0.07 * kUp)).norm(),
      1e-12);
}

}  // namespace
}  // namespace quorvel
