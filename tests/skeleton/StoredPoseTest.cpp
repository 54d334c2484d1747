/*
 * Checks how PoseFromRotations turns a stored root position and a list of local rotations into a
 * SkeletonPose, and how PoseAt of the two performance types does so for one frame. Rotations go to
 * joints by index, while the root position goes to the hips wherever they sit. The fixture's rig
 * has a joint above the hips, so writing the root to joint 0 would show up at once. Values that
 * must pass through unchanged are compared exactly, computed ones with a tolerance.
 */
#include "skeleton/ActorPerformance.h"
#include "skeleton/CharacterPerformance.h"
#include "skeleton/StoredPose.h"
#include "support/SyntheticRig.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <random>

namespace quorvel {
namespace {

using testing::SyntheticRig;
using testing::Thrown;

// The axis is normalised here because AngleAxisd expects a unit vector, so callers may pass any
// non-zero axis.
Eigen::Quaterniond Quat(double angle_rad, const Eigen::Vector3d& axis) {
  return Eigen::Quaterniond(Eigen::AngleAxisd(angle_rad, axis.normalized()));
}

Eigen::Vector3d RestTranslation(const Skeleton& s, std::size_t i) {
  return s.JointAt(i).rest.topRightCorner<3, 1>();
}

// The synthetic rig with an "Armature" root, so the hips are joint 1, not the root.
class StoredPoseTest : public ::testing::Test {
 protected:
  StoredPoseTest() : rig_(SyntheticRig().ArmatureRoot().BonesAlongX().Build()) {}
  Skeleton rig_;
};

TEST_F(StoredPoseTest, RootGoesToTheHipsWhateverItsIndex) {
  ASSERT_EQ(rig_.JointIndex("mixamorig:Hips"), 1);
  std::vector<Eigen::Quaterniond> rotations(rig_.JointCount(), Eigen::Quaterniond::Identity());
  const SkeletonPose pose = PoseFromRotations(rig_, {0.1, 0.2, 0.9}, rotations);
  // The stored position becomes the hips' local translation as it is, relative to the parent joint
  // and not added to the rest offset.
  EXPECT_EQ(pose.LocalTranslation(1), Eigen::Vector3d(0.1, 0.2, 0.9));
  EXPECT_EQ(pose.LocalTranslation(0), RestTranslation(rig_, 0));
  EXPECT_EQ(pose.LocalTranslation(2), RestTranslation(rig_, 2));
}

TEST_F(StoredPoseTest, ShortListsLeaveTheRestAtRestAndLongListsAreCut) {
  const SkeletonPose rest(rig_);
  // Three entries cover joints 0 to 2, which is why the loop below starts at 3 and expects the
  // exact rest values from there on.
  const std::vector<Eigen::Quaterniond> three(3, Quat(0.5, {0, 0, 1}));
  const SkeletonPose short_pose = PoseFromRotations(rig_, {0, 0, 1}, three);
  EXPECT_TRUE(short_pose.LocalRotation(2).isApprox(Quat(0.5, {0, 0, 1})));
  for (int i = 3; i < static_cast<int>(rig_.JointCount()); ++i) {
    EXPECT_EQ(short_pose.LocalRotation(i).coeffs(), rest.LocalRotation(i).coeffs());
    EXPECT_EQ(short_pose.LocalTranslation(i), rest.LocalTranslation(i));
  }
  // Five rotations more than there are joints: the surplus has no joint to go to and must neither
  // throw nor add joints.
  const std::vector<Eigen::Quaterniond> many(rig_.JointCount() + 5, Quat(0.5, {1, 0, 0}));
  const SkeletonPose long_pose = PoseFromRotations(rig_, {0, 0, 1}, many);
  EXPECT_EQ(long_pose.JointCount(), rig_.JointCount());
}

TEST_F(StoredPoseTest, EmptyListGivesTheRestPoseHipsIncluded) {
  const SkeletonPose rest(rig_);
  // An empty list is treated differently from a short one: the root position is dropped too. The
  // value {5, 5, 5} lies far from rest, so it would be noticed if it reached the hips.
  const SkeletonPose pose = PoseFromRotations(rig_, {5, 5, 5}, {});
  for (int i = 0; i < static_cast<int>(rig_.JointCount()); ++i) {
    EXPECT_EQ(pose.LocalRotation(i).coeffs(), rest.LocalRotation(i).coeffs());
    EXPECT_EQ(pose.LocalTranslation(i), rest.LocalTranslation(i));
  }
}

TEST_F(StoredPoseTest, StoredRotationsAreNormalised) {
  // The constructor takes w first, but coeffs() returns x, y, z, w. The quaternion (w = 2)
  // therefore has to come back as (0, 0, 0, 1) once scaled to unit length.
  const SkeletonPose pose = PoseFromRotations(rig_, {0, 0, 1}, {Eigen::Quaterniond(2, 0, 0, 0)});
  EXPECT_EQ(pose.LocalRotation(0).coeffs(), Eigen::Vector4d(0, 0, 0, 1));
}

TEST(StoredPoseNoHipsTest, FailsBeforeBuildingAnything) {
  Skeleton s;
  s.AddJoint("Pelvis", -1, Eigen::Matrix4d::Identity());
  // The hips are required even with an empty list, although the root position would not be used
  // then.
  EXPECT_EQ(Thrown([&] { PoseFromRotations(s, {0, 0, 0}, {}); }), "joint not found: Hips");
}

// A pose stored as locals and the hips position, and made again from them, puts every joint
// where the original pose had it.
TEST_F(StoredPoseTest, StoredFrameReproducesThePose) {
  // A fixed seed keeps the random pose the same from run to run.
  std::mt19937 rng(5);
  std::normal_distribution<double> n;
  SkeletonPose original(rig_);
  for (int i = 0; i < static_cast<int>(rig_.JointCount()); ++i) {
    // Four independent normal draws, scaled to unit length, give rotations spread evenly over all
    // orientations, so no joint is left in a special position.
    original.SetLocal(
        i, Eigen::Quaterniond(n(rng), n(rng), n(rng), n(rng)), original.LocalTranslation(i));
  }
  // Moves the hips (joint 1) off their rest offset, so that the round trip also depends on the
  // root position being carried over.
  original.SetLocal(1, original.LocalRotation(1), {0.3, -0.2, 1.1});
  std::vector<Eigen::Quaterniond> rotations;
  for (int i = 0; i < static_cast<int>(rig_.JointCount()); ++i) {
    rotations.push_back(original.LocalRotation(i));
  }
  SkeletonPose again = PoseFromRotations(rig_, original.LocalTranslation(1), rotations);
  for (int i = 0; i < static_cast<int>(rig_.JointCount()); ++i) {
    // Global positions gather the errors of the whole chain above a joint, so a wrong local
    // rotation shows at its descendants.
    EXPECT_LT((again.GlobalPosition(i) - original.GlobalPosition(i)).norm(), 1e-12) << i;
  }
}

TEST(PerformancePoseAtTest, ActorPerformancePosesItsOwnSkeleton) {
  ActorPerformance performance;
  performance.skeleton = SyntheticRig().Build();
  const std::size_t n = performance.skeleton.JointCount();
  performance.root = {{0, 0, 1}, {1, 2, 3}};
  performance.rot = {std::vector<Eigen::Quaterniond>(n, Eigen::Quaterniond::Identity()),
                     std::vector<Eigen::Quaterniond>(n, Quat(0.1, {0, 1, 0}))};
  const SkeletonPose pose = performance.PoseAt(1);
  // Comparing addresses shows that the pose refers to the performance's skeleton and holds no
  // copy, so the performance must outlive the pose.
  EXPECT_EQ(&pose.skeleton(), &performance.skeleton);
  EXPECT_EQ(pose.LocalTranslation(0), Eigen::Vector3d(1, 2, 3));
  EXPECT_TRUE(pose.LocalRotation(5).isApprox(Quat(0.1, {0, 1, 0})));
  EXPECT_EQ(Thrown([&] { performance.PoseAt(2); }), "frame index out of range: 2");
}

TEST(PerformancePoseAtTest, CharacterPerformancePosesTheGivenRig) {
  const Skeleton rig = SyntheticRig().Prefix("").Build();
  CharacterPerformance animation;
  animation.root = {{0.5, 0, 0.9}};
  // One frame holding a single rotation: a list shorter than the rig is accepted here as well.
  animation.rot = {{Quat(1.0, {0, 0, 1})}};
  const SkeletonPose pose = animation.PoseAt(rig, 0);
  EXPECT_EQ(&pose.skeleton(), &rig);
  EXPECT_EQ(pose.LocalTranslation(0), Eigen::Vector3d(0.5, 0, 0.9));
  EXPECT_TRUE(pose.LocalRotation(0).isApprox(Quat(1.0, {0, 0, 1})));
  animation.rot.clear();  // lists of unequal length: only frames both hold exist
  EXPECT_EQ(Thrown([&] { animation.PoseAt(rig, 0); }), "frame index out of range: 0");
}

}  // namespace
}  // namespace quorvel
