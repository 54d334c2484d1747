/*
 * Pins down the rules a Skeleton enforces as joints are appended and looked up: a parent index
 * must name a joint already present, names are unique and case-sensitive, and a refused AddJoint
 * changes nothing. Refusals are compared by their exact message text through Thrown, so rewording
 * an exception breaks these tests. The last two tests cover the table of standard joint names,
 * which a skeleton holds apart from its joints: a new one has 22 names and no joints.
 */
#include "skeleton/Skeleton.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace quorvel {
namespace {

using testing::Thrown;

Eigen::Matrix4d Translation(double x, double y, double z) {
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  m.topRightCorner<3, 1>() = Eigen::Vector3d(x, y, z);
  return m;
}

TEST(SkeletonTest, FirstJointNeedsNoParent) {
  Skeleton s;
  // With no joints yet, index 0 refers to nothing. Parents have to be added before their children.
  EXPECT_EQ(Thrown([&] { s.AddJoint("Hips", 0, Eigen::Matrix4d::Identity()); }),
            "Parent index out of range: 0");
  EXPECT_EQ(s.JointCount(), 0u);
  s.AddJoint("Hips", -1, Translation(0, 0, 1));
  EXPECT_EQ(s.JointAt(0).parent, -1);
  EXPECT_EQ(s.JointAt(0).rest, Translation(0, 0, 1));
}

TEST(SkeletonTest, JointCannotBeItsOwnParentOrShareAName) {
  Skeleton s;
  s.AddJoint("Hips", -1, Eigen::Matrix4d::Identity());
  // The new joint would itself get index 1, so parent 1 would be its own; with one joint present,
  // 0 is the only non-negative parent accepted.
  EXPECT_EQ(Thrown([&] { s.AddJoint("Spine", 1, Eigen::Matrix4d::Identity()); }),
            "Parent index out of range: 1");
  EXPECT_EQ(Thrown([&] { s.AddJoint("Hips", 0, Eigen::Matrix4d::Identity()); }),
            "Joint already exists: Hips");
  EXPECT_EQ(s.JointCount(), 1u);
  // The failed additions left no trace in the name index.
  EXPECT_FALSE(s.HasJoint("Spine"));
  s.AddJoint("Spine", 0, Eigen::Matrix4d::Identity());
  EXPECT_EQ(s.JointIndex("Spine"), 1);
}

TEST(SkeletonTest, SeveralRootsAndNegativeParentsAreAllowed) {
  Skeleton s;
  s.AddJoint("A", -1, Eigen::Matrix4d::Identity());
  s.AddJoint("B", -1, Eigen::Matrix4d::Identity());
  // Any negative parent makes a root, not just -1. Only the acceptance of -7 is checked here, not
  // the value kept for it.
  s.AddJoint("C", -7, Eigen::Matrix4d::Identity());
  EXPECT_EQ(s.JointCount(), 3u);
  EXPECT_EQ(s.JointAt(1).parent, -1);
}

TEST(SkeletonTest, LookUpsNameTheMissingJoint) {
  Skeleton s;
  s.AddJoint("Hips", -1, Eigen::Matrix4d::Identity());
  EXPECT_EQ(Thrown([&] { s.JointAt(1); }), "Joint index out of range: 1");
  EXPECT_EQ(Thrown([&] { s.FindJoint("hips"); }), "Joint not found: hips");
  EXPECT_EQ(Thrown([&] { s.JointIndex("Spine"); }), "Joint not found: Spine");
  EXPECT_FALSE(s.HasJoint("hips"));
  EXPECT_EQ(s.FindJoint("Hips").name, "Hips");
  EXPECT_EQ(s.JointCount(), 1u);
}

TEST(SkeletonTest, CopiesAreIndependent) {
  Skeleton a;
  a.AddJoint("Hips", -1, Eigen::Matrix4d::Identity());
  Skeleton b = a;
  b.AddJoint("Spine", 0, Eigen::Matrix4d::Identity());
  EXPECT_EQ(a.JointCount(), 1u);
  EXPECT_FALSE(a.HasJoint("Spine"));
  EXPECT_EQ(b.JointIndex("Spine"), 1);
}

TEST(SkeletonTest, DefaultStandardNamesUseTheMixamoPrefix) {
  const Skeleton s;
  ASSERT_EQ(s.StandardNames().size(), 22u);
  EXPECT_EQ(s.StandardNames().at(0), "mixamorig:Hips");
  EXPECT_EQ(s.StandardNames().at(9), "mixamorig:LeftHand");
  EXPECT_EQ(s.StandardNames().at(13), "mixamorig:RightHand");
  EXPECT_EQ(s.StandardNames().at(21), "mixamorig:RightToeBase");
  // The valid indices are 0 to 21, so 22 is the first one past the end.
  EXPECT_THROW(s.StandardNames().at(22), std::out_of_range);
}

TEST(SkeletonTest, StandardNamesOfAnotherPrefixReplaceTheTable) {
  EXPECT_EQ(BuildStandardJointNames("").at(4), "Neck");
  Skeleton s;
  s.SetStandardJointNames(BuildStandardJointNames("Character1:"));
  EXPECT_EQ(s.StandardNames().at(17), "Character1:LeftToeBase");
  EXPECT_EQ(s.StandardNames().size(), 22u);
}

}  // namespace
}  // namespace quorvel
