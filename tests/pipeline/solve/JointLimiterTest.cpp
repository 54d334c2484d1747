#include "pipeline/solve/JointLimiter.h"
#include "skeleton/SkeletonPose.h"
#include "support/CaseLabel.h"
#include "support/SyntheticRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {
namespace {

constexpr double kDeg = 3.14159265358979323846 / 180.0;

Eigen::Quaterniond About(const Eigen::Vector3d& axis, double angle) {
  return Eigen::Quaterniond(Eigen::AngleAxisd(angle, axis.normalized()));
}

// The deviation from rest of a joint, in the joint's own frame.
Eigen::Quaterniond Deviation(const JointLimit& limit, SkeletonPose& pose) {
  return limit.rest.conjugate() * pose.LocalRotation(limit.joint);
}

double AngleBetween(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b) {
  return a.angularDistance(b);
}

const JointLimit& LimitOf(const JointLimiter& limiter, std::int32_t joint) {
  for (const JointLimit& limit : limiter.Limits()) {
    if (limit.joint == joint) return limit;
  }
  throw std::runtime_error("no limit for joint " + std::to_string(joint));
}

JointLimiterConfig Settings(double scale = 1.0, bool enabled = true) {
  JointLimiterConfig settings;
  settings.enabled = enabled;
  settings.limit_scale = scale;
  return settings;
}

enum class Axis { kFirst, kTwist, kBend };

// One joint deviated from rest by an angle about one of its axes, limited once.
struct LimitCase {
  std::string label;
  std::string joint;  // rig name without the prefix
  double scale;
  Axis axis;
  double angle_deg;
  double expected_deg;
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.label; }

class JointLimitTable : public ::testing::TestWithParam<LimitCase> {
 protected:
  Skeleton skeleton_ = testing::SyntheticRig().Build();
};

TEST_P(JointLimitTable, PullsTheJointBackToItsLimitAboutTheSameAxis) {
  const LimitCase& c = GetParam();
  JointLimiter limiter(skeleton_, Settings(c.scale), kAllJoints);
  const std::int32_t joint = skeleton_.JointIndex("mixamorig:" + c.joint);
  const JointLimit& limit = LimitOf(limiter, joint);
  Eigen::Vector3d axis = Eigen::Vector3d(1, 1, 0).normalized();
  if (c.axis == Axis::kTwist) {
    ASSERT_TRUE(limit.has_swing_twist);
    axis = limit.twist_axis;
  } else if (c.axis == Axis::kBend) {
    ASSERT_TRUE(limit.has_bend);
    axis = limit.bend_axis;
  }
  SkeletonPose pose(skeleton_);
  pose.SetLocal(joint, limit.rest * About(axis, c.angle_deg * kDeg), pose.LocalTranslation(joint));
  limiter.Apply(0.033, pose);
  EXPECT_LT(AngleBetween(Deviation(limit, pose), About(axis, c.expected_deg * kDeg)), 1e-9)
      << Eigen::AngleAxisd(Deviation(limit, pose)).angle() / kDeg;
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         JointLimitTable,
                         ::testing::ValuesIn(std::vector<LimitCase>{
                             {"SpineToItsLimit", "Spine", 1.0, Axis::kFirst, 50, 35},
                             {"SpineWithinDoubledLimit", "Spine", 2.0, Axis::kFirst, 50, 50},
                             {"SpineAtScaleZero", "Spine", 0.0, Axis::kFirst, 50, 0.035},
                             {"ForearmTwist", "LeftForeArm", 1.0, Axis::kTwist, 100, 70},
                             {"ForearmTwistOtherWay", "RightForeArm", 1.0, Axis::kTwist, -100, -70},
                             {"IndexKnuckleBend", "LeftHandIndex1", 1.0, Axis::kBend, 120, 100},
                             {"FootUp", "LeftFoot", 1.0, Axis::kBend, 60, 30},
                             {"FootDown", "RightFoot", 1.0, Axis::kBend, -60, -50},
                             {"ThumbBaseBend", "RightHandThumb1", 1.0, Axis::kBend, 30, 20},
                             {"MiddleJointBackwards", "LeftHandMiddle2", 1.0, Axis::kBend, -20, 0},
                             {"NeckWithin", "Neck", 1.0, Axis::kFirst, 60, 60},
                         }),
                         testing::CaseLabel());

TEST(JointLimiterTest, SideSwingOfABentKnuckleNarrows) {
  const Skeleton skeleton = testing::SyntheticRig().Build();
  JointLimiter limiter(skeleton, Settings(), kAllJoints);
  const std::int32_t joint = skeleton.JointIndex("mixamorig:LeftHandIndex1");
  const JointLimit& limit = LimitOf(limiter, joint);
  ASSERT_TRUE(limit.has_bend && limit.side_reduce);
  const Eigen::Vector3d side_axis = limit.twist_axis.cross(limit.bend_axis);
  SkeletonPose pose(skeleton);
  // Fully bent (100 degrees after the clamp) with 10 degrees of side swing.
  const Eigen::Vector3d v = 120 * kDeg * limit.bend_axis + 10 * kDeg * side_axis;
  pose.SetLocal(joint, limit.rest * About(v, v.norm()), pose.LocalTranslation(joint));
  limiter.Apply(0.0, pose);
  const Eigen::AngleAxisd out(Deviation(limit, pose));
  const Eigen::Vector3d w = out.axis() * out.angle();
  EXPECT_NEAR(w.dot(limit.bend_axis), 100 * kDeg, 1e-9);
  EXPECT_NEAR(std::abs(w.dot(side_axis)), 2.25 * kDeg, 1e-9);
}

struct SpeedCase {
  std::string label;
  double dt;
  bool reset;
  double expected_deg;
};

void PrintTo(const SpeedCase& c, std::ostream* os) { *os << c.label; }

class JointSpeedTable : public ::testing::TestWithParam<SpeedCase> {};

// The spine at 10 degrees, then at 30 degrees one call later: 300 degrees per second allow
// 9.9 degrees in 0.033 s.
TEST_P(JointSpeedTable, CutsTheStepOnlyForAPlausibleFrameTime) {
  const SpeedCase& c = GetParam();
  const Skeleton skeleton = testing::SyntheticRig().Build();
  JointLimiter limiter(skeleton, Settings(), kBodyJoints);
  const std::int32_t joint = skeleton.JointIndex("mixamorig:Spine1");
  const JointLimit& limit = LimitOf(limiter, joint);
  const Eigen::Vector3d axis(0.3, 1.0, 0.2);
  SkeletonPose pose(skeleton);
  pose.SetLocal(joint, limit.rest * About(axis, 10 * kDeg), pose.LocalTranslation(joint));
  limiter.Apply(0.033, pose);
  if (c.reset) limiter.Reset();
  pose.SetLocal(joint, limit.rest * About(axis, 30 * kDeg), pose.LocalTranslation(joint));
  limiter.Apply(c.dt, pose);
  EXPECT_LT(AngleBetween(Deviation(limit, pose), About(axis, c.expected_deg * kDeg)), 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Steps,
                         JointSpeedTable,
                         ::testing::ValuesIn(std::vector<SpeedCase>{
                             {"FrameTime", 0.033, false, 19.9},
                             {"HalfSecond", 0.5, false, 30},
                             {"TenthOfAMillisecond", 0.0001, false, 30},
                             {"Zero", 0.0, false, 30},
                             {"Negative", -0.033, false, 30},
                             {"AfterReset", 0.033, true, 30},
                         }),
                         testing::CaseLabel());

bool HasHand(const std::string& name) { return name.find("Hand") != std::string::npos; }

TEST(JointLimiterTest, BodyAndHandSetsSplitOnTheWordHand) {
  const Skeleton skeleton = testing::SyntheticRig().Build();
  const JointLimiter body(skeleton, Settings(), kBodyJoints);
  const JointLimiter hands(skeleton, Settings(), kHandJoints);
  const JointLimiter all(skeleton, Settings(), 7);
  for (const JointLimit& l : body.Limits()) EXPECT_FALSE(HasHand(skeleton.JointAt(l.joint).name));
  for (const JointLimit& l : hands.Limits()) EXPECT_TRUE(HasHand(skeleton.JointAt(l.joint).name));
  EXPECT_EQ(all.Limits().size(), body.Limits().size() + hands.Limits().size());
  // Every joint but the hips has a limit on this rig.
  EXPECT_EQ(all.Limits().size(), skeleton.JointCount() - 1);
}

// Without a Pinky1 on the left there is no left palm normal: the left thumbs and fingers have
// no bend axis, but keep their twist limits; the right side is whole.
TEST(JointLimiterTest, SideWithoutPinkyLosesOnlyItsBendAxes) {
  const Skeleton full = testing::SyntheticRig().Build();
  Skeleton skeleton;
  for (std::size_t i = 0; i < full.JointCount(); ++i) {
    const SkeletonJoint& j = full.JointAt(i);
    skeleton.AddJoint(j.name == "mixamorig:LeftHandPinky1" ? "mixamorig:LeftHandPinky1Old" : j.name,
                      j.parent,
                      j.rest);
  }
  const JointLimiter limiter(skeleton, Settings(), kHandJoints);
  int left_fingers = 0;
  for (const JointLimit& l : limiter.Limits()) {
    const std::string& name = skeleton.JointAt(l.joint).name;
    if (name == "mixamorig:LeftHand" || name == "mixamorig:RightHand") continue;
    if (!l.has_swing_twist) continue;  // end joints have no child
    if (name.find("Left") != std::string::npos) {
      ++left_fingers;
      EXPECT_FALSE(l.has_bend) << name;
      EXPECT_GT(l.twist_limit, 0.0) << name;
    } else {
      EXPECT_TRUE(l.has_bend) << name;
    }
  }
  EXPECT_GE(left_fingers, 10);
}

TEST(JointLimiterTest, DisabledLimiterLeavesThePose) {
  const Skeleton skeleton = testing::SyntheticRig().Build();
  JointLimiter limiter(skeleton, Settings(1.0, false), kAllJoints);
  SkeletonPose pose(skeleton);
  const std::int32_t joint = skeleton.JointIndex("mixamorig:Spine");
  const Eigen::Quaterniond bent = About(Eigen::Vector3d::UnitX(), 80 * kDeg);
  pose.SetLocal(joint, bent, pose.LocalTranslation(joint));
  const Eigen::Vector4d before = pose.LocalRotation(joint).coeffs();
  limiter.Apply(0.033, pose);
  EXPECT_EQ(pose.LocalRotation(joint).coeffs(), before);
}

// Random poses about rest on rig variants: every limit holds afterwards, no joint moves faster
// than its speed limit, and a pose already within the limits is kept bit for bit.
struct RigCase {
  std::string label;
  std::function<Skeleton()> build;
};

void PrintTo(const RigCase& c, std::ostream* os) { *os << c.label; }

class JointLimiterRigTable : public ::testing::TestWithParam<RigCase> {};

Eigen::Quaterniond RandomRotation(std::mt19937& rng, double max_angle) {
  std::normal_distribution<double> normal;
  std::uniform_real_distribution<double> uniform(0.0, max_angle);
  const Eigen::Vector3d axis(normal(rng), normal(rng), normal(rng));
  return About(axis, uniform(rng));
}

TEST_P(JointLimiterRigTable, EveryLimitHoldsAfterApply) {
  const Skeleton skeleton = GetParam().build();
  JointLimiter limiter(skeleton, Settings(), kAllJoints);
  std::mt19937 rng(17);
  SkeletonPose pose(skeleton);
  std::vector<Eigen::Quaterniond> previous;
  for (int frame = 0; frame < 20; ++frame) {
    for (const JointLimit& l : limiter.Limits()) {
      pose.SetLocal(l.joint, l.rest * RandomRotation(rng, 3.0), pose.LocalTranslation(l.joint));
    }
    const double dt = frame % 2 == 0 ? 0.0 : 0.033;
    limiter.Apply(dt, pose);
    for (std::size_t k = 0; k < limiter.Limits().size(); ++k) {
      const JointLimit& l = limiter.Limits()[k];
      const Eigen::Quaterniond q = pose.LocalRotation(l.joint);
      const std::string& name = skeleton.JointAt(l.joint).name;
      if (dt > 0.0) {
        EXPECT_LE(AngleBetween(previous[k], q), l.max_speed * dt + 1e-9) << name;
        continue;  // the speed step may leave the other ranges on its way back
      }
      if (!l.has_swing_twist) {
        EXPECT_LE(AngleBetween(l.rest, q), l.max_angle + 1e-9) << name;
        continue;
      }
      const Eigen::Quaterniond e = l.rest.conjugate() * q;
      // Limiting again changes nothing: the result lies within the twist and swing ranges.
      EXPECT_LT(AngleBetween(ClampSwingTwist(l, e), e), 1e-6) << name;
    }
    previous.clear();
    for (const JointLimit& l : limiter.Limits()) previous.push_back(pose.LocalRotation(l.joint));
  }
}

TEST_P(JointLimiterRigTable, PoseWithinLimitsIsKeptBitForBit) {
  const Skeleton skeleton = GetParam().build();
  JointLimiter limiter(skeleton, Settings(), kAllJoints);
  std::mt19937 rng(5);
  SkeletonPose pose(skeleton);
  for (const JointLimit& l : limiter.Limits()) {
    pose.SetLocal(l.joint, l.rest * RandomRotation(rng, 3.0), pose.LocalTranslation(l.joint));
  }
  limiter.Apply(0.0, pose);
  std::vector<Eigen::Vector4d> limited;
  for (std::size_t j = 0; j < skeleton.JointCount(); ++j) {
    limited.push_back(pose.LocalRotation(static_cast<std::int32_t>(j)).coeffs());
  }
  limiter.Reset();
  limiter.Apply(0.0, pose);
  for (std::size_t j = 0; j < skeleton.JointCount(); ++j) {
    const Eigen::Vector4d again = pose.LocalRotation(static_cast<std::int32_t>(j)).coeffs();
    // Once within its limits a joint may sit on a boundary, where limiting again moves it by
    // rounding only; a joint inside every limit is not written at all.
    EXPECT_LT((again - limited[j]).norm(), 1e-9) << skeleton.JointAt(j).name;
  }
  SkeletonPose rest(skeleton);
  const SkeletonPose untouched = rest;
  limiter.Reset();
  limiter.Apply(0.033, rest);
  for (std::size_t j = 0; j < skeleton.JointCount(); ++j) {
    const auto i = static_cast<std::int32_t>(j);
    EXPECT_EQ(rest.LocalRotation(i).coeffs(), untouched.LocalRotation(i).coeffs());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rigs,
    JointLimiterRigTable,
    ::testing::ValuesIn(std::vector<RigCase>{
        {"Base", [] { return testing::SyntheticRig().Build(); }},
        {"MirroredAxes", [] { return testing::SyntheticRig().MirroredAxes().Build(); }},
        {"BonesAlongX", [] { return testing::SyntheticRig().BonesAlongX().Build(); }},
        {"APose", [] { return testing::SyntheticRig().APose().Build(); }},
    }),
    testing::CaseLabel());

// The bend axes of fingers, thumbs and feet come from the rest geometry, not from the joints'
// local axes: in the world they point the same way whatever axes a rig gives its joints.
class AnatomicalSenseTable : public ::testing::TestWithParam<RigCase> {};

TEST_P(AnatomicalSenseTable, BendAxesPointTheSameAnatomicalWay) {
  const Skeleton skeleton = GetParam().build();
  const Skeleton base = testing::SyntheticRig().Build();
  const JointLimiter limiter(skeleton, Settings(), kAllJoints);
  const JointLimiter reference(base, Settings(), kAllJoints);
  SkeletonPose pose(skeleton);
  SkeletonPose base_pose(base);
  for (const std::string joint : {"LeftHandIndex1",
                                  "RightHandIndex1",
                                  "LeftHandThumb2",
                                  "RightHandThumb2",
                                  "LeftFoot",
                                  "RightFoot"}) {
    const std::int32_t i = skeleton.JointIndex("mixamorig:" + joint);
    const std::int32_t b = base.JointIndex("mixamorig:" + joint);
    const JointLimit& l = LimitOf(limiter, i);
    const JointLimit& r = LimitOf(reference, b);
    ASSERT_TRUE(l.has_bend && r.has_bend) << joint;
    // Both axes in the rest-pose world frame.
    const Eigen::Vector3d world = pose.GlobalRotation(i) * l.bend_axis;
    const Eigen::Vector3d base_world = base_pose.GlobalRotation(b) * r.bend_axis;
    EXPECT_GT(world.dot(base_world), 0.999) << joint;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rigs,
    AnatomicalSenseTable,
    ::testing::ValuesIn(std::vector<RigCase>{
        {"MirroredAxes", [] { return testing::SyntheticRig().MirroredAxes().Build(); }},
        {"BonesAlongX", [] { return testing::SyntheticRig().BonesAlongX().Build(); }},
    }),
    testing::CaseLabel());

// A left and a right pose that mirror each other across the body's plane (x -> -x) come out
// mirrored.
TEST(JointLimiterTest, MirroredPosesComeOutMirrored) {
  const Skeleton skeleton = testing::SyntheticRig().Build();
  JointLimiter limiter(skeleton, Settings(), kAllJoints);
  std::mt19937 rng(23);
  SkeletonPose pose(skeleton);
  std::vector<std::pair<std::int32_t, std::int32_t>> pairs;
  for (std::size_t j = 0; j < skeleton.JointCount(); ++j) {
    const std::string& name = skeleton.JointAt(j).name;
    const std::size_t at = name.find("Left");
    if (at == std::string::npos) continue;
    std::string right = name;
    right.replace(at, 4, "Right");
    pairs.emplace_back(static_cast<std::int32_t>(j), skeleton.JointIndex(right));
  }
  const auto mirror = [](const Eigen::Quaterniond& q) {
    return Eigen::Quaterniond(q.w(), q.x(), -q.y(), -q.z());
  };
  for (const auto& [left, right] : pairs) {
    const Eigen::Quaterniond q = pose.LocalRotation(left) * RandomRotation(rng, 2.5);
    pose.SetLocal(left, q, pose.LocalTranslation(left));
    pose.SetLocal(right, mirror(q), pose.LocalTranslation(right));
  }
  limiter.Apply(0.0, pose);
  for (const auto& [left, right] : pairs) {
    EXPECT_LT(AngleBetween(mirror(pose.LocalRotation(left)), pose.LocalRotation(right)), 1e-9)
        << skeleton.JointAt(left).name;
  }
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// Fingers curled 40 degrees towards the palm (palms face down in the T-pose) at every joint are
// within every limit: the limiter must leave a real curl alone, not read it as a side swing.
TEST(JointLimiterTest, FingersCurledTowardsThePalmAreLeftAlone) {
  const Skeleton skeleton = testing::SyntheticRig().Build();
  JointLimiter limiter(skeleton, Settings(), kHandJoints);
  SkeletonPose pose(skeleton);
  std::vector<std::int32_t> curled;
  for (const std::string side : {"Left", "Right"}) {
    // Fingers run along +X on the left and -X on the right; a curl turns them towards -Z.
    const Eigen::Vector3d axis = Eigen::Vector3d(0.0, side == "Left" ? 1.0 : -1.0, 0.0);
    for (const std::string finger : {"Index", "Middle", "Ring", "Pinky"}) {
      for (const std::string segment : {"1", "2", "3"}) {
        const std::int32_t j = skeleton.JointIndex("mixamorig:" + side + "Hand" + finger + segment);
        // A turn about a world axis of the rest pose, as a local rotation (the rig's joints
        // carry the world axes at rest).
        pose.SetLocal(
            j, About(axis, 40.0 * kDeg) * pose.LocalRotation(j), pose.LocalTranslation(j));
        curled.push_back(j);
      }
    }
  }
  std::vector<Eigen::Vector4d> before;
  for (const std::int32_t j : curled) before.push_back(pose.LocalRotation(j).coeffs());
  limiter.Apply(0.0, pose);
  for (std::size_t k = 0; k < curled.size(); ++k) {
    EXPECT_LT((pose.LocalRotation(curled[k]).coeffs() - before[k]).norm(), 1e-9)
        << skeleton.JointAt(curled[k]).name;
  }
}

}  // namespace
}  // namespace quorvel
