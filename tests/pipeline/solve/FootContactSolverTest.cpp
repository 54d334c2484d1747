#include "pipeline/solve/FootContactSolver.h"
#include "support/CaseLabel.h"
#include "support/SyntheticRig.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace quorvel {
namespace {

constexpr double kDeg = 3.14159265358979323846 / 180.0;

class FootContactSolverTest : public ::testing::Test {
 protected:
  FootContactState Planted(double weight = 1.0) { return {true, weight, 0.0, 0.0}; }
  FootContactState Free(double weight = 0.0) { return {false, weight, 0.0, 0.0}; }

  // Moves the whole body horizontally by `xy` through the Hips' local translation.
  void ShiftBody(SkeletonPose& pose, const Eigen::Vector2d& xy) {
    const std::int32_t hips = skeleton_.JointIndex("mixamorig:Hips");
    Eigen::Vector3d t = pose.LocalTranslation(hips);
    t.head<2>() += xy;
    pose.SetLocal(hips, pose.LocalRotation(hips), t);
  }

  Eigen::Vector3d Ankle(SkeletonPose& pose, int leg) {
    return pose.GlobalPosition(solver_.Chain(leg).ankle);
  }

  Skeleton skeleton_ = testing::SyntheticRig().Build();
  LegIkConfig settings_;
  FootContactSolver solver_{skeleton_, settings_};
};

TEST_F(FootContactSolverTest, ChainsComeFromTheRestPose) {
  const LegChain& left = solver_.Chain(0);
  EXPECT_EQ(left.hip, skeleton_.JointIndex("mixamorig:LeftUpLeg"));
  EXPECT_EQ(left.toe_end, skeleton_.JointIndex("mixamorig:LeftToe_End"));
  SkeletonPose rest(skeleton_);
  EXPECT_NEAR(left.ground_height, 0.0, 1e-9);  // the rig's toe tips stand on the floor
  EXPECT_NEAR(FootLowestOffset(left, rest), left.ground_height - Ankle(rest, 0).z(), 1e-9);
  // The knee bends forward, towards the toes (the rig faces -Y).
  const Eigen::Vector3d pole = rest.GlobalRotation(left.hip) * left.knee_pole;
  EXPECT_LT(pole.y(), -0.99);
}

TEST_F(FootContactSolverTest, DisabledSolverChangesNothing) {
  LegIkConfig off = settings_;
  off.enabled = false;
  FootContactSolver solver(skeleton_, off);
  SkeletonPose pose(skeleton_);
  ShiftBody(pose, {0.0, 0.0});
  const SkeletonPose before = pose;
  solver.Update({Planted(), Planted()}, 0.0, pose);
  solver.Update({Planted(), Planted()}, 0.033, pose);
  for (std::size_t j = 0; j < skeleton_.JointCount(); ++j) {
    const auto i = static_cast<std::int32_t>(j);
    EXPECT_EQ(pose.LocalRotation(i).coeffs(), before.LocalRotation(i).coeffs());
    EXPECT_EQ(pose.LocalTranslation(i), before.LocalTranslation(i));
  }
  EXPECT_FALSE(solver.Lock(0).locked);
}

// A planted foot locks where it lands; the body then drifts 1 cm a frame: the foot stays on
// its anchor until the drift passes 0.12 m (0.05 m with both feet down), then the anchor
// follows at 0.5 m/s.
TEST_F(FootContactSolverTest, LockHoldsThenFollowsDrift) {
  SkeletonPose pose(skeleton_);
  solver_.Update({Planted(), Free()}, 0.0, pose);
  ASSERT_TRUE(solver_.Lock(0).locked);
  const Eigen::Vector2d landed = solver_.Lock(0).lock_position;
  EXPECT_NEAR((landed - Ankle(pose, 0).head<2>()).norm(), 0.0, 1e-9);
  const double dt = 0.1;
  for (int frame = 1; frame <= 10; ++frame) {
    SkeletonPose moved(skeleton_);
    ShiftBody(moved, {0.01 * frame, 0.0});
    solver_.Update({Planted(), Free()}, dt * frame, moved);
    // Drift up to 0.1 m: within the limit, the foot is held on its anchor.
    EXPECT_NEAR((solver_.Lock(0).lock_position - landed).norm(), 0.0, 1e-12) << frame;
    EXPECT_NEAR((Ankle(moved, 0).head<2>() - landed).norm(), 0.0, 1e-6) << frame;
  }
  // 0.2 m of drift: the anchor follows at most dt * 0.5 = 0.05 m per frame.
  SkeletonPose far(skeleton_);
  ShiftBody(far, {0.20, 0.0});
  solver_.Update({Planted(), Free()}, dt * 11, far);
  EXPECT_NEAR(solver_.Lock(0).lock_position.x() - landed.x(), 0.05, 1e-12);
  // Both feet down: the limit is 0.05 m, so the same drift moves the anchor again.
  SkeletonPose both(skeleton_);
  ShiftBody(both, {0.20, 0.0});
  solver_.Update({Planted(), Planted()}, dt * 12, both);
  EXPECT_NEAR(solver_.Lock(0).lock_position.x() - landed.x(), 0.10, 1e-12);
}

struct ReleaseCase {
  std::string label;
  double release_time_s;
  std::vector<double> expected_fraction;  // of the start offset left, frame by frame
};

void PrintTo(const ReleaseCase& c, std::ostream* os) { *os << c.label; }

class FootReleaseTable : public ::testing::TestWithParam<ReleaseCase> {};

// After contact ends the lock slides from the old lock position back to the ankle along the
// smooth step over release_time_s, and ends once the weight is below 0.001.
TEST_P(FootReleaseTable, LockSlidesBackToTheAnkle) {
  const Skeleton skeleton = testing::SyntheticRig().Build();
  LegIkConfig settings;
  settings.release_time_s = GetParam().release_time_s;
  FootContactSolver solver(skeleton, settings);
  const FootContactState planted{true, 1.0, 0.0, 0.0};
  SkeletonPose pose(skeleton);
  solver.Update({planted, planted}, 0.0, pose);
  const Eigen::Vector2d landed = solver.Lock(0).lock_position;
  const double step = 0.05;
  double t = 0.0;
  std::size_t frame = 0;
  for (double fraction : GetParam().expected_fraction) {
    t += step;
    SkeletonPose moved(skeleton);
    const std::int32_t hips = skeleton.JointIndex("mixamorig:Hips");
    moved.SetLocal(hips,
                   moved.LocalRotation(hips),
                   moved.LocalTranslation(hips) + Eigen::Vector3d(0.1, 0.0, 0.0));
    const Eigen::Vector2d ankle = moved.GlobalPosition(solver.Chain(0).ankle).head<2>();
    solver.Update({FootContactState{false, 0.5, 0.0, 0.0}, planted}, t, moved);
    const Eigen::Vector2d expected = ankle + fraction * (landed - ankle);
    EXPECT_NEAR((solver.Lock(0).lock_position - expected).norm(), 0.0, 1e-9) << frame;
    ++frame;
  }
  SkeletonPose moved(skeleton);
  solver.Update({FootContactState{false, 0.0005, 0.0, 0.0}, planted}, t + step, moved);
  EXPECT_FALSE(solver.Lock(0).locked);
}

double Smooth(double s) { return 1.0 - s * s * (3.0 - 2.0 * s); }

INSTANTIATE_TEST_SUITE_P(
    Release,
    FootReleaseTable,
    ::testing::ValuesIn(std::vector<ReleaseCase>{
        {"OverTwoTenths", 0.2, {1.0, Smooth(0.25), Smooth(0.5), Smooth(0.75), 0.0, 0.0}},
        {"Instant", 0.0, {1.0, 0.0, 0.0}},
    }),
    testing::CaseLabel());

// The pelvis is only ever lowered: straight legs already reach past 0.995 of their length, so
// it drops by the difference; raised 5 cm it drops 5 cm more; crouched it stays.
TEST_F(FootContactSolverTest, PelvisIsOnlyLowered) {
  const std::int32_t hips = skeleton_.JointIndex("mixamorig:Hips");
  const LegChain& chain = solver_.Chain(0);
  const double shortfall = 0.005 * (chain.thigh_length + chain.shin_length);
  SkeletonPose pose(skeleton_);
  solver_.Update({Planted(), Planted()}, 0.0, pose);
  EXPECT_NEAR(solver_.pelvis_offset(), -shortfall, 1e-6);
  // Raised 5 cm and allowed to pull the ankles 10 cm down: the feet go back to the floor and the
  // pelvis drops 5 cm more.
  LegIkConfig pulling = settings_;
  pulling.max_pull_down_m = 0.1;
  FootContactSolver solver(skeleton_, pulling);
  solver.Update({Planted(), Planted()}, 0.0, pose);
  SkeletonPose raised(skeleton_);
  raised.SetLocal(hips,
                  raised.LocalRotation(hips),
                  raised.LocalTranslation(hips) + Eigen::Vector3d(0.0, 0.0, 0.05));
  const double hip_z = raised.GlobalPosition(hips).z();
  solver.Update({Planted(), Planted()}, 0.033, raised);
  EXPECT_NEAR(solver.pelvis_offset(), -0.05 - shortfall, 1e-6);
  EXPECT_NEAR(raised.GlobalPosition(hips).z(), hip_z + solver.pelvis_offset(), 1e-12);
  SkeletonPose crouched(skeleton_);
  crouched.SetLocal(hips,
                    crouched.LocalRotation(hips),
                    crouched.LocalTranslation(hips) - Eigen::Vector3d(0.0, 0.0, 0.10));
  solver_.Update({Planted(), Planted()}, 0.066, crouched);
  EXPECT_EQ(solver_.pelvis_offset(), 0.0);
}

struct FadeCase {
  std::string label;
  double correction_m;
  double applied_fraction;
};

void PrintTo(const FadeCase& c, std::ostream* os) { *os << c.label; }

class FootFadeTable : public ::testing::TestWithParam<FadeCase> {};

// The hips lowered by `drop_m` and moved by `shift`, both legs bent by the IK so that the
// ankles stay where they stand at rest (shifted with the body by `shift`).
SkeletonPose Crouch(const Skeleton& skeleton,
                    const FootContactSolver& solver,
                    double drop_m,
                    const Eigen::Vector3d& shift) {
  SkeletonPose pose(skeleton);
  const std::int32_t hips = skeleton.JointIndex("mixamorig:Hips");
  std::array<Eigen::Vector3d, 2> ankles;
  for (int leg = 0; leg < 2; ++leg) ankles[leg] = pose.GlobalPosition(solver.Chain(leg).ankle);
  pose.SetLocal(hips,
                pose.LocalRotation(hips),
                pose.LocalTranslation(hips) + Eigen::Vector3d(0.0, 0.0, -drop_m) + shift);
  for (int leg = 0; leg < 2; ++leg) solver.SolveLeg(leg, ankles[leg] + shift, pose);
  return pose;
}

// A foot locked where it landed while the crouched body has since moved on: the ankle is
// pulled back to the lock in full, at half strength at 0.26 m, and not at all from 0.32 m.
TEST_P(FootFadeTable, LongCorrectionsFadeOut) {
  const Skeleton skeleton = testing::SyntheticRig().Build();
  LegIkConfig settings;
  settings.max_lock_drift_m = 10.0;  // keep the anchor where it landed
  FootContactSolver solver(skeleton, settings);
  const FootContactState planted{true, 1.0, 0.0, 0.0};
  const FootContactState free{false, 0.0, 0.0, 0.0};
  SkeletonPose pose = Crouch(skeleton, solver, 0.15, Eigen::Vector3d::Zero());
  solver.Update({planted, free}, 0.0, pose);
  ASSERT_NEAR(solver.Lock(0).correction_m, 0.0, 1e-9);
  SkeletonPose moved =
      Crouch(skeleton, solver, 0.15, Eigen::Vector3d(0.0, GetParam().correction_m, 0.0));
  solver.Update({planted, free}, 0.033, moved);
  EXPECT_EQ(solver.pelvis_offset(), 0.0);
  EXPECT_NEAR(
      solver.Lock(0).correction_m, GetParam().applied_fraction * GetParam().correction_m, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Fade,
                         FootFadeTable,
                         ::testing::ValuesIn(std::vector<FadeCase>{
                             {"Short", 0.1, 1.0},
                             {"Halfway", 0.26, 0.5},
                             {"Dropped", 0.32, 0.0},
                         }),
                         testing::CaseLabel());

// Tilts the left foot about the x axis by `deg` (toes down for positive angles: the rig faces
// -Y).
void TiltFoot(SkeletonPose& pose, const LegChain& chain, double deg) {
  const Eigen::Quaterniond turn(Eigen::AngleAxisd(deg * kDeg, Eigen::Vector3d::UnitX()));
  const std::int32_t parent = pose.skeleton().JointAt(chain.ankle).parent;
  const Eigen::Quaterniond global = turn * pose.GlobalRotation(chain.ankle);
  pose.SetLocal(chain.ankle,
                pose.GlobalRotation(parent).inverse() * global,
                pose.LocalTranslation(chain.ankle));
}

double FootTiltDeg(SkeletonPose& pose, const LegChain& chain) {
  const Eigen::Vector3d up = pose.GlobalRotation(chain.ankle) * chain.foot_up;
  return std::acos(std::clamp(up.z(), -1.0, 1.0)) / kDeg;
}

struct LevelCase {
  std::string label;
  double tilt_deg;
  double weight;
  double expected_tilt_deg;
};

void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.label; }

class FootLevelTable : public ::testing::TestWithParam<LevelCase> {};

// A raised planted foot (so levelling never meets the ground) is levelled by its
// weight, fading between 60 and 90 degrees of tilt.
TEST_P(FootLevelTable, PlantedFeetTurnTowardsLevel) {
  const Skeleton skeleton = testing::SyntheticRig().Build();
  LegIkConfig settings;
  FootContactSolver solver(skeleton, settings);
  SkeletonPose pose(skeleton);
  const std::int32_t hips = skeleton.JointIndex("mixamorig:Hips");
  pose.SetLocal(
      hips, pose.LocalRotation(hips), pose.LocalTranslation(hips) + Eigen::Vector3d(0.0, 0.0, 0.3));
  TiltFoot(pose, solver.Chain(0), GetParam().tilt_deg);
  const FootContactState free{false, 0.0, 0.0, 0.0};
  solver.Update({FootContactState{false, GetParam().weight, 0.0, 0.0}, free}, 0.0, pose);
  EXPECT_NEAR(FootTiltDeg(pose, solver.Chain(0)), GetParam().expected_tilt_deg, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Level,
                         FootLevelTable,
                         ::testing::ValuesIn(std::vector<LevelCase>{
                             {"FullWeight", 30, 1.0, 0},
                             {"HalfWeight", 30, 0.5, 15},
                             {"FadingAt75", 75, 1.0, 37.5},
                             {"NotAt90", 90, 1.0, 90},
                             {"TinyTiltLeftAlone", 0.0005, 1.0, 0.0005},
                         }),
                         testing::CaseLabel());

// A free foot 2 cm above the floor, tilted toes-down into it, is levelled just enough to bring
// its lowest point up to the ground.
TEST_F(FootContactSolverTest, FreeFootInTheGroundIsLevelledJustEnough) {
  SkeletonPose pose(skeleton_);
  const std::int32_t hips = skeleton_.JointIndex("mixamorig:Hips");
  pose.SetLocal(hips,
                pose.LocalRotation(hips),
                pose.LocalTranslation(hips) + Eigen::Vector3d(0.0, 0.0, 0.02));
  const LegChain& chain = solver_.Chain(0);
  TiltFoot(pose, chain, 20.0);
  ASSERT_LT(pose.GlobalPosition(chain.toe_end).z(), chain.ground_height - 0.001);
  solver_.Update({Free(), Free()}, 0.0, pose);
  const double lowest = Ankle(pose, 0).z() + FootLowestOffset(chain, pose);
  EXPECT_GT(lowest, chain.ground_height - 0.001);
  EXPECT_LT(lowest, chain.ground_height + 0.001);
  EXPECT_GT(FootTiltDeg(pose, chain), 1.0);  // not fully levelled
}

// The two-bone IK against the law of cosines: random reachable targets land exactly, the bones
// keep their lengths and the foot keeps its world rotation.
TEST_F(FootContactSolverTest, SolveLegReachesRandomTargets) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const LegChain& chain = solver_.Chain(1);
  for (int trial = 0; trial < 200; ++trial) {
    SkeletonPose pose(skeleton_);
    const Eigen::Vector3d hip = pose.GlobalPosition(chain.hip);
    Eigen::Vector3d direction(0.4 * unit(rng), 0.4 * unit(rng), -1.0);
    direction.normalize();
    const double length = chain.thigh_length + chain.shin_length;
    const double reach = length * (0.3 + 0.65 * (unit(rng) + 1.0) / 2.0);
    const Eigen::Vector3d target = hip + reach * direction;
    const Eigen::Quaterniond foot = pose.GlobalRotation(chain.ankle);
    solver_.SolveLeg(1, target, pose);
    EXPECT_LT((pose.GlobalPosition(chain.ankle) - target).norm(), 1e-9) << trial;
    EXPECT_NEAR((pose.GlobalPosition(chain.knee) - hip).norm(), chain.thigh_length, 1e-9);
    EXPECT_NEAR((pose.GlobalPosition(chain.ankle) - pose.GlobalPosition(chain.knee)).norm(),
                chain.shin_length,
                1e-9);
    EXPECT_LT(pose.GlobalRotation(chain.ankle).angularDistance(foot), 1e-9) << trial;
    // The knee bends forward (-Y), as the pole says.
    const Eigen::Vector3d knee = pose.GlobalPosition(chain.knee);
    const Eigen::Vector3d u = (target - hip).normalized();
    const Eigen::Vector3d across = (knee - hip) - (knee - hip).dot(u) * u;
    EXPECT_LT(across.y(), 0.0) << trial;
  }
}

struct SolveLegCase {
  std::string label;
  double target_fraction;  // distance of the target from the hip, in leg lengths
  double expected_fraction;
};

void PrintTo(const SolveLegCase& c, std::ostream* os) { *os << c.label; }

class SolveLegReachTable : public ::testing::TestWithParam<SolveLegCase> {};

// A rig whose shins are 0.6 of their thighs, so that the leg has a nearest reach.
Skeleton ShortShinRig() {
  const Skeleton base = testing::SyntheticRig().Build();
  Skeleton skeleton;
  for (std::size_t j = 0; j < base.JointCount(); ++j) {
    SkeletonJoint joint = base.JointAt(j);
    if (joint.name == "mixamorig:LeftFoot") joint.rest.topRightCorner<3, 1>() *= 0.6;
    skeleton.AddJoint(joint.name, joint.parent, joint.rest);
  }
  return skeleton;
}

TEST_P(SolveLegReachTable, ReachIsClampedToTheLegsRange) {
  const Skeleton skeleton = ShortShinRig();
  FootContactSolver solver(skeleton, LegIkConfig{});
  const LegChain& chain = solver.Chain(0);
  SkeletonPose pose(skeleton);
  const Eigen::Vector3d hip = pose.GlobalPosition(chain.hip);
  const double length = chain.thigh_length + chain.shin_length;
  const Eigen::Vector3d direction = Eigen::Vector3d(0.2, -0.3, -1.0).normalized();
  solver.SolveLeg(0, hip + GetParam().target_fraction * length * direction, pose);
  const double minimum = std::abs(chain.thigh_length - chain.shin_length) * 1.0001 + 1e-6;
  const double expected =
      GetParam().expected_fraction < 0 ? minimum : GetParam().expected_fraction * length;
  const Eigen::Vector3d ankle = pose.GlobalPosition(chain.ankle);
  EXPECT_NEAR((ankle - hip).norm(), expected, 1e-9);
  EXPECT_GT((ankle - hip).normalized().dot(direction), 1.0 - 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Reach,
                         SolveLegReachTable,
                         ::testing::ValuesIn(std::vector<SolveLegCase>{
                             {"BeyondReach", 1.2, 0.9999},
                             {"NearTheHip", 0.05, -1.0},
                         }),
                         testing::CaseLabel());

TEST_F(FootContactSolverTest, SolveLegAtItsTargetKeepsAForwardKneeAndFixesABackwardOne) {
  const LegChain& chain = solver_.Chain(0);
  // Bend the knee forward by IK, then ask for the same ankle position: nothing changes.
  SkeletonPose pose(skeleton_);
  const Eigen::Vector3d hip = pose.GlobalPosition(chain.hip);
  solver_.SolveLeg(0, hip + Eigen::Vector3d(0.0, 0.0, -0.7), pose);
  const SkeletonPose bent = pose;
  solver_.SolveLeg(0, pose.GlobalPosition(chain.ankle), pose);
  EXPECT_EQ(pose.LocalRotation(chain.hip).coeffs(), bent.LocalRotation(chain.hip).coeffs());
  EXPECT_EQ(pose.LocalRotation(chain.knee).coeffs(), bent.LocalRotation(chain.knee).coeffs());
  // A knee bent backwards: the thigh turned back and the shin forward by the same angle, so
  // the ankle stands under the hip again with the knee behind the line. The same request
  // re-solves it at 0.9999 of full extension.
  SkeletonPose flipped(skeleton_);
  const auto turn = [&](std::int32_t joint, double deg) {
    const std::int32_t parent = skeleton_.JointAt(joint).parent;
    const Eigen::Quaterniond global =
        Eigen::Quaterniond(Eigen::AngleAxisd(deg * kDeg, Eigen::Vector3d::UnitX())) *
        flipped.GlobalRotation(joint);
    flipped.SetLocal(
        joint, flipped.GlobalRotation(parent).inverse() * global, flipped.LocalTranslation(joint));
  };
  turn(chain.hip, 30.0);
  turn(chain.knee, -60.0);
  ASSERT_GT(flipped.GlobalPosition(chain.knee).y(), hip.y() + 0.1);
  solver_.SolveLeg(0, flipped.GlobalPosition(chain.ankle), flipped);
  EXPECT_NEAR((flipped.GlobalPosition(chain.ankle) - hip).norm(),
              0.9999 * (chain.thigh_length + chain.shin_length),
              1e-9);
}

}  // namespace
}  // namespace quorvel
