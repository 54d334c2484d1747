/*
 * Checks how a pose turns per-joint local rotations and translations into global ones. Rest
 * matrices become unit quaternions through QuaternionFromRotationBlock; SetLocal replaces a
 * joint's local values and marks the pose dirty, and the next read of a global recomputes the
 * globals and clears the mark. The expected values come from elsewhere: hand-worked turns on two
 * joints, 4x4 matrix products down a branching chain, and the known joint positions and axes of
 * synthetic rigs. Transform, Turn and Quat build the inputs, and AngleBetween compares rotations
 * without regard to a quaternion's sign.
 */
#include "skeleton/SkeletonPose.h"
#include "support/SyntheticRig.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

namespace quorvel {
namespace {

using testing::RigSide;
using testing::SyntheticRig;
using testing::Thrown;

constexpr double kPi = 3.14159265358979323846;

Eigen::Matrix4d Transform(const Eigen::Matrix3d& r, const Eigen::Vector3d& t) {
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  m.topLeftCorner<3, 3>() = r;
  m.topRightCorner<3, 1>() = t;
  return m;
}

// Eigen's angle-axis form needs a unit axis, so it is normalised here and callers may pass {1, 1,
// 0}; a zero axis has no direction to give.
Eigen::Matrix3d Turn(double angle_rad, const Eigen::Vector3d& axis) {
  return Eigen::AngleAxisd(angle_rad, axis.normalized()).toRotationMatrix();
}

Eigen::Quaterniond Quat(double angle_rad, const Eigen::Vector3d& axis) {
  return Eigen::Quaterniond(Eigen::AngleAxisd(angle_rad, axis.normalized()));
}

// The rotation angle between two unit quaternions, blind to the sign of either.
double AngleBetween(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b) {
  // A quaternion and its negation have dot products of opposite sign, so the absolute value makes
  // them equal; the clamp keeps rounding just above 1 from turning acos into NaN.
  return 2.0 * std::acos(std::min(1.0, std::abs(a.dot(b))));
}

// The label doubles as the test's name suffix, so labels must be unique and hold only letters,
// digits and underscores.
struct RestRotationCase {
  const char* label;
  Eigen::Matrix3d rotation;
};

void PrintTo(const RestRotationCase& c, std::ostream* os) { *os << c.label; }

class RestRotationTest : public ::testing::TestWithParam<RestRotationCase> {};

// The rest pose turns every rest rotation into a unit quaternion of the same rotation whose
// picked component is positive, including half turns, where the trace method has to choose.
TEST_P(RestRotationTest, QuaternionReproducesTheRotation) {
  const Eigen::Matrix3d& r = GetParam().rotation;
  const Eigen::Quaterniond q = QuaternionFromRotationBlock(r);
  EXPECT_NEAR(q.norm(), 1.0, 1e-12);
  EXPECT_TRUE(q.toRotationMatrix().isApprox(r, 1e-9)) << q.coeffs().transpose();
  // With a trace of zero or less, the largest diagonal entry picks the component. diag(-1, -1, 1)
  // has trace -1 and picks i = 2, so z must be positive; the strict comparisons keep the lower
  // index on a tie.
  if (r.trace() <= 0.0) {
    int i = 0;
    if (r(1, 1) > r(0, 0)) i = 1;
    if (r(2, 2) > r(i, i)) i = 2;
    EXPECT_GT(q.coeffs()[i], 0.0);
  } else {
    // For a unit quaternion 4 * w * w equals 1 + trace, so w is above one half in magnitude here
    // and its sign is well determined.
    EXPECT_GT(q.w(), 0.0);
  }
}

std::vector<RestRotationCase> RestRotationCases() {
  // The diagonal matrices are exact half turns, while those built with kPi carry small rounding
  // residue. Just short of a half turn w is barely positive, about 5e-8 for NearlyHalfTurnX; just
  // past it w would be negative, about -5e-7, unless the whole quaternion is negated.
  std::vector<RestRotationCase> cases = {
      {"Identity", Eigen::Matrix3d::Identity()},
      {"HalfTurnX", Eigen::Vector3d(1, -1, -1).asDiagonal()},
      {"HalfTurnY", Eigen::Vector3d(-1, 1, -1).asDiagonal()},
      {"HalfTurnZ", Eigen::Vector3d(-1, -1, 1).asDiagonal()},
      {"HalfTurnDiagonalXY", Turn(kPi, {1, 1, 0})},
      {"HalfTurnDiagonalXYZ", Turn(kPi, {1, 1, 1})},
      {"NearlyHalfTurnX", Turn(kPi - 1e-7, {1, 0, 0})},
      {"NearlyHalfTurnOblique", Turn(kPi - 1e-9, {0.3, -0.5, 0.8})},
      {"JustPastHalfTurn", Turn(kPi + 1e-6, {-0.2, 0.9, 0.1})},
      {"QuarterTurnZ", Turn(kPi / 2, {0, 0, 1})},
      {"TinyTurn", Turn(1e-9, {0, 1, 0})},
  };
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  // The count must match the number of labels below, which are indexed by i.
  for (int i = 0; i < 6; ++i) {
    static const char* const kLabels[] = {
        "Random0", "Random1", "Random2", "Random3", "Random4", "Random5"};
    cases.push_back({kLabels[i], Turn(kPi * u(rng), {u(rng), u(rng), u(rng)})});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Rotations,
                         RestRotationTest,
                         ::testing::ValuesIn(RestRotationCases()),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(SkeletonPoseTest, HalfTurnRestRotationsGiveTheirAxisQuaternions) {
  // Stored x, y, z, w: coeffs() lists them in that order.
  EXPECT_EQ(QuaternionFromRotationBlock(Eigen::Matrix3d::Identity()).coeffs(),
            Eigen::Vector4d(0, 0, 0, 1));
  EXPECT_EQ(QuaternionFromRotationBlock(Eigen::Vector3d(1, -1, -1).asDiagonal()).coeffs(),
            Eigen::Vector4d(1, 0, 0, 0));
  EXPECT_EQ(QuaternionFromRotationBlock(Eigen::Vector3d(-1, -1, 1).asDiagonal()).coeffs(),
            Eigen::Vector4d(0, 0, 1, 0));
}

// Only the normalisation takes a scale out of a rest rotation; the translation stays as it is.
TEST(SkeletonPoseTest, RestScaleIsNormalisedOutOfTheRotationButNotTheTranslation) {
  Skeleton s;
  s.AddJoint("Hips", -1, Transform(2.0 * Eigen::Matrix3d::Identity(), {1, 2, 3}));
  // A half turn about x, scaled by three. Its quaternion has one nonzero component, which divided
  // by the length gives exactly 1, so exact comparison works.
  s.AddJoint("Spine", 0, Transform(Eigen::Vector3d(3, -3, -3).asDiagonal(), {0, 0, 4}));
  const SkeletonPose pose(s);
  EXPECT_EQ(pose.LocalRotation(0).coeffs(), Eigen::Vector4d(0, 0, 0, 1));
  EXPECT_EQ(pose.LocalRotation(1).coeffs(), Eigen::Vector4d(1, 0, 0, 0));
  EXPECT_EQ(pose.LocalTranslation(0), Eigen::Vector3d(1, 2, 3));
  EXPECT_EQ(pose.LocalTranslation(1), Eigen::Vector3d(0, 0, 4));
}

TEST(SkeletonPoseTest, EmptySkeletonGivesAnEmptyPose) {
  const Skeleton s;
  SkeletonPose pose(s);
  EXPECT_EQ(pose.JointCount(), 0u);
  EXPECT_TRUE(pose.IsDirty());
  pose.UpdateGlobals();
  EXPECT_FALSE(pose.IsDirty());
}

// A view without a skeleton holds a default pose; copies of it are read on other threads, so
// each copy must be usable on its own.
TEST(SkeletonPoseTest, DefaultPoseIsEmptyAndItsCopiesUpdate) {
  SkeletonPose pose;
  EXPECT_EQ(pose.JointCount(), 0u);
  EXPECT_EQ(pose.skeleton().JointCount(), 0u);
  SkeletonPose copy = pose;
  copy.UpdateGlobals();
  EXPECT_FALSE(copy.IsDirty());
  // Updating the copy leaves the original's mark alone, so the two do not share that state.
  EXPECT_TRUE(pose.IsDirty());
}

// A root turned a quarter turn about z at (1, 2, 3), with a child one metre along its x.
class TwoJointPoseTest : public ::testing::Test {
 protected:
  TwoJointPoseTest() {
    skeleton_.AddJoint("Hips", -1, Eigen::Matrix4d::Identity());
    skeleton_.AddJoint("Spine", 0, Eigen::Matrix4d::Identity());
  }
  Skeleton skeleton_;
};

TEST_F(TwoJointPoseTest, ChildFollowsTheParentsRotation) {
  SkeletonPose pose(skeleton_);
  pose.SetLocal(0, Quat(kPi / 2, {0, 0, 1}), {1, 2, 3});
  pose.SetLocal(1, Eigen::Quaterniond::Identity(), {1, 0, 0});
  // The quarter turn about z takes the child's (1, 0, 0) to (0, 1, 0), and adding the root's (1,
  // 2, 3) gives (1, 3, 3).
  EXPECT_TRUE(pose.GlobalPosition(1).isApprox(Eigen::Vector3d(1, 3, 3), 1e-12));
  // The root's globals are its locals, exactly.
  EXPECT_EQ(pose.GlobalRotation(0).coeffs(), pose.LocalRotation(0).coeffs());
  EXPECT_EQ(pose.GlobalPosition(0), Eigen::Vector3d(1, 2, 3));
  const Eigen::Matrix4d m = pose.GlobalMatrix(1);
  EXPECT_EQ(m.row(3), Eigen::RowVector4d(0, 0, 0, 1));
  const Eigen::Vector3d translation = m.topRightCorner<3, 1>();
  const Eigen::Matrix3d rotation = m.topLeftCorner<3, 3>();
  EXPECT_TRUE(translation.isApprox(Eigen::Vector3d(1, 3, 3), 1e-12));
  EXPECT_TRUE(rotation.isApprox(Turn(kPi / 2, {0, 0, 1}), 1e-12));
}

// Parent times local, by the Hamilton product: the child's local rotation acts first.
TEST_F(TwoJointPoseTest, GlobalRotationIsParentTimesLocal) {
  SkeletonPose pose(skeleton_);
  pose.SetLocal(0, Quat(kPi / 2, {0, 0, 1}), Eigen::Vector3d::Zero());
  pose.SetLocal(1, Quat(kPi / 2, {1, 0, 0}), Eigen::Vector3d::Zero());
  // y turns to z about x, and z stays put about z; the other order would give -x.
  EXPECT_TRUE((pose.GlobalRotation(1) * Eigen::Vector3d::UnitY())
                  .isApprox(Eigen::Vector3d::UnitZ(), 1e-12));
  // Each half angle is 45 degrees, so every component is a product of two values of about 0.7071.
  // The opposite order would flip the sign of y.
  const Eigen::Quaterniond expected(0.5, 0.5, 0.5, 0.5);  // (w, x, y, z) of Rz(90) Rx(90)
  EXPECT_NEAR(AngleBetween(pose.GlobalRotation(1), expected), 0.0, 1e-12);
}

TEST_F(TwoJointPoseTest, SetLocalNormalisesButKeepsZero) {
  SkeletonPose pose(skeleton_);
  pose.SetLocal(1, Eigen::Quaterniond(2, 0, 0, 0), Eigen::Vector3d::Zero());
  EXPECT_EQ(pose.LocalRotation(1).coeffs(), Eigen::Vector4d(0, 0, 0, 1));
  // A zero quaternion has no length to divide by, so it is stored as it is instead of becoming
  // NaN.
  pose.SetLocal(1, Eigen::Quaterniond(0, 0, 0, 0), Eigen::Vector3d::Zero());
  EXPECT_EQ(pose.LocalRotation(1).coeffs(), Eigen::Vector4d(0, 0, 0, 0));
}

TEST_F(TwoJointPoseTest, GlobalsAreRecomputedOnceAfterAChange) {
  SkeletonPose pose(skeleton_);
  pose.SetLocal(1, Eigen::Quaterniond::Identity(), {0, 0, 1});
  EXPECT_EQ(pose.GlobalPosition(1), Eigen::Vector3d(0, 0, 1));
  EXPECT_FALSE(pose.IsDirty());

  pose.SetLocal(0, Quat(kPi, {1, 0, 0}), {0, 0, 2});
  EXPECT_TRUE(pose.IsDirty());
  EXPECT_EQ(pose.LocalTranslation(0), Eigen::Vector3d(0, 0, 2));
  EXPECT_TRUE(pose.IsDirty()) << "a local read must not recompute";
  // The half turn about x takes the child's (0, 0, 1) to (0, 0, -1), and the root's height of 2
  // lifts it back to (0, 0, 1).
  EXPECT_TRUE(pose.GlobalPosition(1).isApprox(Eigen::Vector3d(0, 0, 1), 1e-12));
  EXPECT_FALSE(pose.IsDirty());
  const Eigen::Vector3d* cached = &pose.GlobalPosition(1);
  EXPECT_EQ(&pose.GlobalPosition(1), cached);
  EXPECT_FALSE(pose.IsDirty());
}

TEST_F(TwoJointPoseTest, SetLocalByNameOfAMissingJointChangesNothing) {
  SkeletonPose pose(skeleton_);
  // Clears the mark first, so that a failed call which had touched the pose would show up as
  // dirty.
  pose.UpdateGlobals();
  EXPECT_EQ(Thrown([&] {
              pose.SetLocalByName("Neck", Quat(1.0, {0, 0, 1}), Eigen::Vector3d::Ones());
            }),
            "Joint not found: Neck");
  EXPECT_FALSE(pose.IsDirty());
  pose.SetLocalByName("Spine", Eigen::Quaterniond::Identity(), {0, 1, 0});
  EXPECT_EQ(pose.GlobalPosition(1), Eigen::Vector3d(0, 1, 0));
}

// A quaternion and its negation are the same rotation: either gives the same pose.
TEST_F(TwoJointPoseTest, NegatedQuaternionGivesTheSamePoseNearHalfTurn) {
  SkeletonPose a(skeleton_);
  SkeletonPose b(skeleton_);
  const Eigen::Quaterniond q = Quat(kPi - 1e-9, {0.2, 0.7, -0.4});
  // Only the root's sign differs. The child's global quaternion is negated with it, but a rotation
  // matrix is built from products of two components, where the sign cancels.
  const Eigen::Quaterniond neg(-q.w(), -q.x(), -q.y(), -q.z());
  a.SetLocal(0, q, {0, 0, 1});
  b.SetLocal(0, neg, {0, 0, 1});
  a.SetLocal(1, q, {0.3, 0.1, 0.2});
  b.SetLocal(1, q, {0.3, 0.1, 0.2});
  EXPECT_TRUE(a.GlobalMatrix(1).isApprox(b.GlobalMatrix(1), 1e-12));
}

// The function receives the joint index and the test's generator; its result may have any nonzero
// length, because the test normalises it.
struct ChainCase {
  const char* label;
  std::function<Eigen::Quaterniond(int, std::mt19937&)> rotation;
};

void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.label; }

class PoseChainTest : public ::testing::TestWithParam<ChainCase> {};

// A branching chain: the globals equal the products of the local transforms from the root,
// and the locals come back from the globals (local = parent global inverse times global).
TEST_P(PoseChainTest, GlobalsFromLocalsAndBack) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Skeleton s;
  // Joint 1 carries the branches 2-3 and 4-5, and joint 0 also carries 6-7-8. Each parent index is
  // smaller than its child's, which lets the loop below read a parent's finished global.
  const int parents[] = {-1, 0, 1, 2, 1, 4, 0, 6, 7};
  for (int i = 0; i < 9; ++i) {
    s.AddJoint("j" + std::to_string(i), parents[i], Eigen::Matrix4d::Identity());
  }
  SkeletonPose pose(s);
  std::vector<Eigen::Matrix4d> local(9);
  for (int i = 0; i < 9; ++i) {
    const Eigen::Quaterniond q = GetParam().rotation(i, rng).normalized();
    const Eigen::Vector3d t(u(rng), u(rng), u(rng));
    pose.SetLocal(i, q, t);
    local[static_cast<std::size_t>(i)] = Transform(q.toRotationMatrix(), t);
  }
  std::vector<Eigen::Matrix4d> global(9);
  for (int i = 0; i < 9; ++i) {
    const auto k = static_cast<std::size_t>(i);
    global[k] = parents[i] < 0 ? local[k] : global[static_cast<std::size_t>(parents[i])] * local[k];
    EXPECT_TRUE(pose.GlobalMatrix(i).isApprox(global[k], 1e-10)) << "joint " << i;
  }
  for (int i = 1; i < 9; ++i) {
    const int p = parents[i];
    // For unit quaternions the conjugate is the inverse, so this removes the parent's rotation
    // from the left.
    const Eigen::Quaterniond back = pose.GlobalRotation(p).conjugate() * pose.GlobalRotation(i);
    // The slope of acos is steep near 1: a dot product short by 1e-16 already reads as about 3e-8
    // radians, which is why this tolerance is wider than those on positions.
    EXPECT_NEAR(AngleBetween(back, pose.LocalRotation(i)), 0.0, 1e-7) << "joint " << i;
    const Eigen::Vector3d t =
        pose.GlobalRotation(p).conjugate() * (pose.GlobalPosition(i) - pose.GlobalPosition(p));
    EXPECT_TRUE(t.isApprox(pose.LocalTranslation(i), 1e-10)) << "joint " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rotations,
    PoseChainTest,
    ::testing::Values(
        ChainCase{"Identity", [](int, std::mt19937&) { return Eigen::Quaterniond::Identity(); }},
        ChainCase{"NearHalfTurns",
                  [](int i, std::mt19937&) {
                    return Quat(kPi - 1e-9 * i, {std::sin(i), std::cos(i), 0.5});
                  }},
        ChainCase{"ExactHalfTurns",
                  [](int i, std::mt19937&) {
                    // The axis cycles through x, y and z: joint 4 has 4 % 3 = 1 and turns about y.
                    return Quat(kPi, {1.0 * (i % 3 == 0), 1.0 * (i % 3 == 1), 1.0 * (i % 3 == 2)});
                  }},
        ChainCase{"Random",
                  [](int, std::mt19937& rng) {
                    std::normal_distribution<double> n;
                    return Eigen::Quaterniond(n(rng), n(rng), n(rng), n(rng));
                  }}),
    [](const auto& info) { return std::string(info.param.label); });

// Holds a function instead of a rig, so each test builds its own.
struct RigCase {
  const char* label;
  std::function<SyntheticRig()> rig;
};

void PrintTo(const RigCase& c, std::ostream* os) { *os << c.label; }

class RigRestPoseTest : public ::testing::TestWithParam<RigCase> {};

// Whatever the local axes of a rig, its rest pose puts every joint at its known place with its
// known orientation.
TEST_P(RigRestPoseTest, RestPoseReproducesTheKnownJoints) {
  const SyntheticRig rig = GetParam().rig();
  const Skeleton skeleton = rig.Build();
  const auto joints = rig.Joints();
  // Stops here on a mismatch, because the loop indexes both lists with the same i.
  ASSERT_EQ(skeleton.JointCount(), joints.size());
  SkeletonPose pose(skeleton);
  double lowest_z = 1e9;
  for (std::size_t i = 0; i < joints.size(); ++i) {
    const auto joint = static_cast<std::int32_t>(i);
    EXPECT_LT((pose.GlobalPosition(joint) - joints[i].position_m).norm(), 1e-12) << joints[i].name;
    // The columns of this block are the joint's local axes in global space.
    const Eigen::Matrix3d axes = pose.GlobalMatrix(joint).topLeftCorner<3, 3>();
    EXPECT_TRUE(axes.isApprox(joints[i].axes, 1e-12)) << joints[i].name;
    lowest_z = std::min(lowest_z, joints[i].position_m.z());
  }
  // The minimum is over the rig's known positions, which the loop has just compared with the pose.
  EXPECT_NEAR(lowest_z, 0.0, 1e-12) << "the toe tips stand on the floor";
}

INSTANTIATE_TEST_SUITE_P(
    Variants,
    RigRestPoseTest,
    ::testing::Values(
        RigCase{"TPose", [] { return SyntheticRig(); }},
        RigCase{"APose", [] { return SyntheticRig().APose(); }},
        RigCase{"BonesAlongX", [] { return SyntheticRig().BonesAlongX(); }},
        RigCase{"MirroredLeftAxes", [] { return SyntheticRig().MirroredAxes(RigSide::Left); }},
        RigCase{"APoseBonesAlongXMirrored",
                [] { return SyntheticRig().APose(30).BonesAlongX().MirroredAxes(); }},
        RigCase{"Proportions", [] { return SyntheticRig().Proportions(0.9, 1.2, 0.8); }},
        RigCase{"TurnedArmatureRoot",
                [] {
                  // The root shift has no height, and the floor check must hold for this case as
                  // well.
                  return SyntheticRig().ArmatureRoot(
                      Transform(Turn(kPi / 2, {1, 0, 0}), {0.5, -0.2, 0.0}));
                }},
        RigCase{"ThighTwist", [] { return SyntheticRig().ThighTwist(RigSide::Right); }}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace quorvel
