// The body solver's stages on a rig that already has the solver's axes, so that the pose
// shows each stage's values directly: the spine's twist split, the head's pitch offset, the
// arms' twist gains and range, the clavicles' damped follow, the knee hinge blend, the foot's
// rate and angle limits, the root placement, and degenerate keypoints.
#include "BodySolverScene.h"
#include "pipeline/solve/BodySolver.h"
#include "pipeline/solve/RotationHelpers.h"
#include "support/CaseLabel.h"
#include "support/SyntheticRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {
namespace {

using testing::BodySolverScene;
using testing::SyntheticRig;

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
constexpr double kFrameS = 1.0 / 30.0;

Eigen::Quaterniond About(const Eigen::Vector3d& axis, double angle_rad) {
  return Eigen::Quaterniond(Eigen::AngleAxisd(angle_rad, axis.normalized()));
}

Eigen::Vector3d Get(const BodyKeypointFrame& k, std::size_t slot) {
  return {k.keypoints[slot].x, k.keypoints[slot].y, k.keypoints[slot].z};
}

void Put(BodyKeypointFrame& k, std::size_t slot, const Eigen::Vector3d& p) {
  k.keypoints[slot] = {p.x(), p.y(), p.z(), true};
}

double AngleDeg(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b) {
  return a.angularDistance(b) / kDeg;
}

// The synthetic rig with the solver's axes (faces -Y, left at +X, T-pose).
Skeleton AxesRig() { return SolverAxes(SyntheticRig().Build()).skeleton(); }

class BodySolverStageTest : public ::testing::Test {
 protected:
  BodySolverStageTest() : scene_(AxesRig()) {}

  BodyKeypointFrame Rest() const {
    SkeletonPose rest(scene_.skeleton());
    return scene_.Keypoints(rest);
  }
  SkeletonPose RestPose() const { return SkeletonPose(scene_.skeleton()); }
  std::int32_t Joint(int id) const { return scene_.Joint(id); }
  Eigen::Quaterniond RestLocal(int id) const { return RestPose().LocalRotation(Joint(id)); }
  BodySolverConfig Scaled() const {
    BodySolverConfig settings;
    settings.root_vertical = RootVerticalMode::scaled;
    return settings;
  }

  BodySolverScene scene_;
  const Eigen::Vector3d left_ = Eigen::Vector3d::UnitX();
  const Eigen::Vector3d forward_ = -Eigen::Vector3d::UnitY();
  const Eigen::Vector3d up_ = Eigen::Vector3d::UnitZ();
};

TEST_F(BodySolverStageTest, AxesRigHasIdentityChanges) {
  BodySolver solver(scene_.skeleton(), scene_.calibration(), Scaled());
  for (std::size_t j = 0; j < scene_.skeleton().JointCount(); ++j) {
    EXPECT_EQ(solver.axes().Change(static_cast<std::int32_t>(j)).coeffs(),
              Eigen::Quaterniond::Identity().coeffs());
  }
}

// ---- Torso, spine and head ----

// Shoulders turned 40 degrees against the hips: Spine, Spine1 and Spine2 take 10, 14 and 16
// degrees about their own (upright) axes.
TEST_F(BodySolverStageTest, TorsoTwistIsSplitOverTheSpine) {
  BodyKeypointFrame k = Rest();
  const Eigen::Vector3d neck = Get(k, 18);
  for (const std::size_t slot : {5, 6}) {
    Put(k, slot, neck + About(up_, 40.0 * kDeg) * (Get(k, slot) - neck));
  }
  BodySolver solver(scene_.skeleton(), scene_.calibration(), Scaled());
  SkeletonPose pose = RestPose();
  solver.Solve(k, pose, 1.0, 1.0, 0.0);
  const std::vector<std::pair<int, double>> expected = {{1, 10.0}, {2, 14.0}, {3, 16.0}};
  for (const auto& [id, degrees] : expected) {
    const Eigen::Quaterniond turn = RestLocal(id).conjugate() * pose.LocalRotation(Joint(id));
    const auto [angle, axis] = AngleAndAxis(turn);
    EXPECT_NEAR(angle / kDeg, degrees, 1e-9) << id;
    EXPECT_NEAR(axis.dot(Eigen::Vector3d::UnitY()), 1.0, 1e-9) << id;
  }
}

// Hips and neck valid, one shoulder missing: the Hips turn, the spine keeps its rotations.
TEST_F(BodySolverStageTest, MissingShoulderKeepsTheSpine) {
  BodyKeypointFrame k = Rest();
  // Lean the trunk forward by moving the neck.
  const Eigen::Vector3d hip = Get(k, 19);
  Put(k, 18, hip + About(left_, 20.0 * kDeg) * (Get(k, 18) - hip));
  k.keypoints[6].valid = false;
  BodySolver solver(scene_.skeleton(), scene_.calibration(), Scaled());
  SkeletonPose pose = RestPose();
  solver.Solve(k, pose, 1.0, 1.0, 0.0);
  EXPECT_NEAR(AngleDeg(pose.LocalRotation(Joint(0)), RestLocal(0)), 20.0, 1e-9);
  for (const int id : {1, 2, 3}) {
    EXPECT_EQ(pose.LocalRotation(Joint(id)).coeffs(), RestLocal(id).coeffs()) << id;
  }
}

// A head pitch offset of 10 degrees turns the Neck 10 degrees about the actor's left axis,
// raising the face.
TEST_F(BodySolverStageTest, HeadPitchOffsetRaisesTheFace) {
  BodySolver plain(scene_.skeleton(), scene_.calibration(), Scaled());
  BodySolverConfig settings = Scaled();
  settings.head_pitch_offset_deg = 10.0;
  BodySolver offset(scene_.skeleton(), scene_.calibration(), settings);
  SkeletonPose a = RestPose();
  SkeletonPose b = RestPose();
  plain.Solve(Rest(), a, 1.0, 1.0, 0.0);
  offset.Solve(Rest(), b, 1.0, 1.0, 0.0);
  const Eigen::Quaterniond turn =
      b.GlobalRotation(Joint(4)) * a.GlobalRotation(Joint(4)).conjugate();
  const auto [angle, axis] = AngleAndAxis(turn);
  EXPECT_NEAR(angle / kDeg, 10.0, 1e-6);
  EXPECT_NEAR(axis.dot(left_), -1.0, 1e-6);
  EXPECT_GT((turn * forward_).z(), 0.17);
}

// Without the neutral face the head follows head, neck and nose; the nose on the line
// through them gives no facing and leaves the Neck as it was.
TEST_F(BodySolverStageTest, NoseOnTheNeckLineLeavesTheNeck) {
  RetargetingData calibration = scene_.calibration();
  calibration.neutral_face_in_torso.reset();
  BodySolver solver(scene_.skeleton(), calibration, Scaled());
  BodyKeypointFrame k = Rest();
  const Eigen::Vector3d neck = Get(k, 18);
  Put(k, 0, neck + 0.5 * (Get(k, 17) - neck));
  SkeletonPose pose = RestPose();
  const Eigen::Quaterniond before(0.9, 0.1, 0.2, 0.3);
  pose.SetLocal(Joint(4), before.normalized(), pose.LocalTranslation(Joint(4)));
  const Eigen::Quaterniond kept = pose.LocalRotation(Joint(4));
  solver.Solve(k, pose, 1.0, 1.0, 0.0);
  EXPECT_EQ(pose.LocalRotation(Joint(4)).coeffs(), kept.coeffs());
}

// ---- Shoulders and arms ----

// An arm in the T-pose with the forearm bent 90 degrees about the upper arm, its bend normal
// at `twist_rad` from the upper arm's rest Z axis (down) about the upper arm (+X on the left,
// -X on the right).
BodyKeypointFrame BentArm(BodyKeypointFrame k, int side, double twist_rad) {
  const std::size_t elbow = side == 0 ? 7 : 8;
  const Eigen::Vector3d upper(side == 0 ? 1.0 : -1.0, 0.0, 0.0);
  const Eigen::Vector3d n = About(upper, twist_rad) * -Eigen::Vector3d::UnitZ();
  // The bend normal is sigma * (upper x lower), sigma +1 on the left and -1 on the right.
  const Eigen::Vector3d lower = side == 0 ? n.cross(upper) : upper.cross(n);
  const double forearm = (Get(k, elbow + 2) - Get(k, elbow)).norm();
  Put(k, elbow + 2, Get(k, elbow) + forearm * lower);
  return k;
}

BodyKeypointFrame BentLeftArm(BodyKeypointFrame k, double twist_rad) {
  return BentArm(std::move(k), 0, twist_rad);
}

struct TwistGainCase {
  std::string label;
  double elbow_weight;
  double gain;
};

void PrintTo(const TwistGainCase& c, std::ostream* os) { *os << c.label; }

class TwistGainTest : public BodySolverStageTest,
                      public ::testing::WithParamInterface<TwistGainCase> {};

// Elbow at 90 degrees: the twist moves 70 % of the way to its target per frame, times the
// lowest weight of the arm's keypoints.
TEST_P(TwistGainTest, TwistMovesItsShareOfTheWay) {
  const BodyKeypointFrame bent = BentLeftArm(Rest(), -1.0);
  BodySolver settled(scene_.skeleton(), scene_.calibration(), Scaled());
  SkeletonPose pose = RestPose();
  for (int f = 0; f < 40; ++f) settled.Solve(bent, pose, 1.0, 1.0, kFrameS);
  const double target = settled.arm_state(0).twist;
  EXPECT_NEAR(target, -1.0, 1e-9);

  BodyKeypointFrame k = bent;
  k.weights[7] = GetParam().elbow_weight;
  BodySolver solver(scene_.skeleton(), scene_.calibration(), Scaled());
  SkeletonPose first = RestPose();
  solver.Solve(k, first, 1.0, 1.0, 0.0);
  EXPECT_NEAR(solver.arm_state(0).twist, GetParam().gain * target, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Gains,
                         TwistGainTest,
                         ::testing::Values(TwistGainCase{"AllWeightsOne", 1.0, 0.7},
                                           TwistGainCase{"ElbowWeightHalf", 0.5, 0.35}),
                         testing::CaseLabel());

struct TwistRangeCase {
  std::string label;
  int side;
  double settled;  // the twist reached first
  double target;
  double expected;  // after one frame towards the target
};

void PrintTo(const TwistRangeCase& c, std::ostream* os) { *os << c.label; }

class TwistRangeTest : public BodySolverStageTest,
                       public ::testing::WithParamInterface<TwistRangeCase> {};

// Targets are unwrapped to the value nearest the current twist and the result is clamped to
// the side's range: on the left a twist of -3.0 with a target of +3.0 moves towards -3.283
// and stops at -pi; the right arm mirrors it at +pi, and stops at -80 degrees below.
TEST_P(TwistRangeTest, TwistUnwrapsAndStopsAtTheRange) {
  const TwistRangeCase& c = GetParam();
  BodySolver solver(scene_.skeleton(), scene_.calibration(), Scaled());
  SkeletonPose pose = RestPose();
  const BodyKeypointFrame settled = BentArm(Rest(), c.side, c.settled);
  for (int f = 0; f < 40; ++f) solver.Solve(settled, pose, 1.0, 1.0, kFrameS);
  EXPECT_NEAR(solver.arm_state(c.side).twist, c.settled, 1e-9);
  solver.Solve(BentArm(Rest(), c.side, c.target), pose, 1.0, 1.0, kFrameS);
  EXPECT_NEAR(solver.arm_state(c.side).twist, c.expected, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges,
    TwistRangeTest,
    ::testing::Values(TwistRangeCase{"LeftWrapsToMinusPi", 0, -3.0, 3.0, -kPi},
                      TwistRangeCase{"RightWrapsToPi", 1, 3.0, -3.0, kPi},
                      TwistRangeCase{"RightStopsAtMinusEighty", 1, -1.3, -2.0, -1.3962634015954636},
                      TwistRangeCase{"LeftStopsAtEighty", 0, 1.3, 2.0, 1.3962634015954636},
                      TwistRangeCase{"RightWithinRange", 1, -1.0, -1.2, -1.14}),
    testing::CaseLabel());

// A straight arm swings but keeps its twist.
TEST_F(BodySolverStageTest, StraightArmKeepsItsTwist) {
  BodySolver solver(scene_.skeleton(), scene_.calibration(), Scaled());
  SkeletonPose pose = RestPose();
  solver.Solve(BentLeftArm(Rest(), -1.0), pose, 1.0, 1.0, 0.0);
  const double twist = solver.arm_state(0).twist;
  BodyKeypointFrame k = Rest();
  const Eigen::Vector3d shoulder = Get(k, 5);
  for (const std::size_t slot : {7, 9}) {
    Put(k, slot, shoulder + About(forward_, 20.0 * kDeg) * (Get(k, slot) - shoulder));
  }
  solver.Solve(k, pose, 1.0, 1.0, kFrameS);
  EXPECT_EQ(solver.arm_state(0).twist, twist);
}

struct ClavicleCase {
  std::string label;
  double deviation_deg;
  double turn_deg;
};

void PrintTo(const ClavicleCase& c, std::ostream* os) { *os << c.label; }

class ClavicleTest : public BodySolverStageTest,
                     public ::testing::WithParamInterface<ClavicleCase> {};

// The clavicle turns by 80 % of the shoulder's deviation from its neutral direction, at most
// 35 degrees: the rest orientation under today's parent, turned.
TEST_P(ClavicleTest, FollowsADampedShareOfTheShoulder) {
  BodyKeypointFrame k = Rest();
  const Eigen::Vector3d neck = Get(k, 18);
  Put(k, 5, neck + About(forward_, GetParam().deviation_deg * kDeg) * (Get(k, 5) - neck));
  BodySolver solver(scene_.skeleton(), scene_.calibration(), Scaled());
  SkeletonPose pose = RestPose();
  solver.Solve(k, pose, 1.0, 1.0, 0.0);
  const std::int32_t clavicle = Joint(6);
  const std::int32_t parent = scene_.skeleton().JointAt(static_cast<std::size_t>(clavicle)).parent;
  const Eigen::Quaterniond turn =
      pose.GlobalRotation(clavicle) * (pose.GlobalRotation(parent) * RestLocal(6)).conjugate();
  EXPECT_NEAR(AngleAndAxis(turn).first / kDeg, GetParam().turn_deg, 1e-9);
  // The right shoulder is in its neutral place: back to its rest local rotation.
  EXPECT_LT(AngleDeg(pose.LocalRotation(Joint(10)), RestLocal(10)), 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Deviations,
                         ClavicleTest,
                         ::testing::Values(ClavicleCase{"Fifty", 50.0, 35.0},
                                           ClavicleCase{"Twenty", 20.0, 16.0},
                                           ClavicleCase{"Neutral", 0.0, 0.0}),
                         testing::CaseLabel());

// ---- Legs and feet ----

// The left leg with the thigh lifted `lift_deg` forward and the shin hanging straight down,
// the foot flat on the floor and turned `foot_turn_deg` about the vertical through the ankle.
BodyKeypointFrame SittingLeftLeg(BodyKeypointFrame k, double lift_deg, double foot_turn_deg) {
  const Eigen::Vector3d hip = Get(k, 11);
  const double thigh = (Get(k, 13) - hip).norm();
  const double shin = (Get(k, 15) - Get(k, 13)).norm();
  const Eigen::Vector3d knee =
      hip + thigh * (About(Eigen::Vector3d::UnitX(), -lift_deg * kDeg) * -Eigen::Vector3d::UnitZ());
  const Eigen::Vector3d ankle = knee - shin * Eigen::Vector3d::UnitZ();
  const Eigen::Vector3d forward =
      About(Eigen::Vector3d::UnitZ(), foot_turn_deg * kDeg) * -Eigen::Vector3d::UnitY();
  Put(k, 13, knee);
  Put(k, 15, ankle);
  Put(k, 24, Eigen::Vector3d(ankle.x(), ankle.y(), 0.0) - 0.05 * forward);
  Put(k, 20, Eigen::Vector3d(ankle.x(), ankle.y(), 0.0) + 0.2 * forward);
  return k;
}

// |n| = 0.275 with the foot in view: the hinge axis is halfway (smoothstep 0.5) between the
// foot's side axis and the leg's own axis.
TEST_F(BodySolverStageTest, HingeBlendsHalfwayAtAQuarterBend) {
  BodyKeypointFrame k = Rest();
  const Eigen::Vector3d hip = Get(k, 11);
  const double thigh = (Get(k, 13) - hip).norm();
  const double shin = (Get(k, 15) - Get(k, 13)).norm();
  const Eigen::Vector3d knee = hip - thigh * up_;
  // The shin swings back by asin(0.275) about the right axis.
  const Eigen::Vector3d ankle = knee + shin * (About(-left_, -std::asin(0.275)) * -up_);
  Put(k, 13, knee);
  Put(k, 15, ankle);
  // The foot turned 40 degrees, its heel straight below the knee.
  const Eigen::Vector3d foot_forward = About(up_, 40.0 * kDeg) * forward_;
  const Eigen::Vector3d heel(knee.x(), knee.y(), 0.02);
  Put(k, 24, heel);
  Put(k, 20, heel + 0.2 * foot_forward);
  BodySolver solver(scene_.skeleton(), scene_.calibration(), Scaled());
  SkeletonPose pose = RestPose();
  solver.Solve(k, pose, 1.0, 1.0, 0.0);
  const Eigen::Vector3d leg_axis = -left_;
  const Eigen::Vector3d foot_axis = foot_forward.cross(up_);
  const Eigen::Vector3d axis = solver.leg_state(0).bend_axis;
  EXPECT_NEAR(std::acos(axis.dot(leg_axis)) / kDeg, 20.0, 1e-6);
  EXPECT_NEAR(std::acos(axis.dot(foot_axis)) / kDeg, 20.0, 1e-6);
}

struct FootStepCase {
  std::string label;
  double foot_weight;  // toe and heel
  bool capped;
};

void PrintTo(const FootStepCase& c, std::ostream* os) { *os << c.label; }

class FootStepTest : public BodySolverStageTest,
                     public ::testing::WithParamInterface<FootStepCase> {};

// A target 30 degrees from last frame's foot rotation: with confidence 1 the foot turns 6
// degrees; with 0.1 the slerp asks for a tenth of the way (3 degrees) and gets it.
TEST_P(FootStepTest, FootTurnIsSmoothedAndRateLimited) {
  const auto frame = [&](double turn_deg) {
    BodyKeypointFrame k = SittingLeftLeg(Rest(), 60.0, turn_deg);
    k.weights[20] = GetParam().foot_weight;
    k.weights[24] = GetParam().foot_weight;
    return k;
  };
  BodySolver solver(scene_.skeleton(), scene_.calibration(), Scaled());
  SkeletonPose pose = RestPose();
  solver.Solve(frame(0.0), pose, 1.0, 1.0, 0.0);
  const Eigen::Quaterniond before = solver.leg_state(0).foot_rotation;
  // The unsmoothed target: the first frame of a fresh solver.
  BodySolver fresh(scene_.skeleton(), scene_.calibration(), Scaled());
  SkeletonPose other = RestPose();
  fresh.Solve(frame(30.0), other, 1.0, 1.0, 0.0);
  const Eigen::Quaterniond target = fresh.leg_state(0).foot_rotation;
  EXPECT_NEAR(AngleDeg(before, target), 30.0, 1e-6);

  solver.Solve(frame(30.0), pose, 1.0, 1.0, kFrameS);
  const Eigen::Quaterniond after = solver.leg_state(0).foot_rotation;
  const double step = AngleDeg(before, after);
  EXPECT_NEAR(step, GetParam().capped ? 6.0 : 3.0, 1e-6);
  EXPECT_NEAR(AngleDeg(after, target), 30.0 - step, 1e-6);
  EXPECT_EQ(pose.LocalRotation(Joint(16)).coeffs(), after.coeffs());
}

INSTANTIATE_TEST_SUITE_P(Confidences,
                         FootStepTest,
                         ::testing::Values(FootStepCase{"Full", 1.0, true},
                                           FootStepCase{"Tenth", 0.1, false}),
                         testing::CaseLabel());

// A foot that would turn 80 degrees from its rest local rotation stops at 60.
TEST_F(BodySolverStageTest, FootStopsSixtyDegreesFromRest) {
  BodySolver solver(scene_.skeleton(), scene_.calibration(), Scaled());
  SkeletonPose pose = RestPose();
  solver.Solve(SittingLeftLeg(Rest(), 60.0, 80.0), pose, 1.0, 1.0, 0.0);
  EXPECT_NEAR(AngleDeg(pose.LocalRotation(Joint(16)), RestLocal(16)), 60.0, 1e-9);
  // 40 degrees stays.
  BodySolver less(scene_.skeleton(), scene_.calibration(), Scaled());
  SkeletonPose other = RestPose();
  less.Solve(SittingLeftLeg(Rest(), 60.0, 40.0), other, 1.0, 1.0, 0.0);
  EXPECT_NEAR(AngleDeg(other.LocalRotation(Joint(16)), RestLocal(16)), 40.0, 1e-6);
}

// Toes along the shin: the foot is levelled as without foot keypoints, its rest down
// direction turned to world down.
TEST_F(BodySolverStageTest, ToesAlongTheShinLevelTheFoot) {
  BodyKeypointFrame k = SittingLeftLeg(Rest(), 60.0, 0.0);
  // The shin tilted 20 degrees, so that levelling shows; heel and toe on its line.
  const Eigen::Vector3d knee = Get(k, 13);
  const Eigen::Vector3d ankle = knee + About(left_, 20.0 * kDeg) * (Get(k, 15) - knee);
  const Eigen::Vector3d shin_up = (knee - ankle).normalized();
  Put(k, 15, ankle);
  Put(k, 24, ankle - 0.05 * shin_up);
  Put(k, 20, ankle + 0.3 * shin_up);
  BodySolver solver(scene_.skeleton(), scene_.calibration(), Scaled());
  SkeletonPose pose = RestPose();
  solver.Solve(k, pose, 1.0, 1.0, 0.0);
  SkeletonPose rest = RestPose();
  const std::int32_t foot = Joint(16);
  const Eigen::Vector3d rest_down = rest.GlobalRotation(foot).conjugate() * -up_;
  EXPECT_TRUE((pose.GlobalRotation(foot) * rest_down).isApprox(-up_, 1e-9));
}

// ---- Root ----

struct AnkleWarningCase {
  std::string label;
  double left_m;
  double right_m;
  RootVerticalMode vertical;
  std::string warning;
};

void PrintTo(const AnkleWarningCase& c, std::ostream* os) { *os << c.label; }

class AnkleWarningTest : public BodySolverStageTest,
                         public ::testing::WithParamInterface<AnkleWarningCase> {};

// Implausible calibrated ankle heights switch the foot anchoring off with one warning on the
// standard error stream at construction; the root height is then s * k19.z on every frame.
TEST_P(AnkleWarningTest, WarnsOnceAndPlacesTheRootByScale) {
  RetargetingData calibration = scene_.calibration();
  calibration.ankle_height = {GetParam().left_m, GetParam().right_m};
  calibration.uniform_scale = 1.1;
  BodySolverConfig settings;
  settings.root_vertical = GetParam().vertical;
  ::testing::internal::CaptureStderr();
  BodySolver solver(scene_.skeleton(), calibration, settings);
  SkeletonPose pose = RestPose();
  BodyKeypointFrame k = Rest();
  for (int f = 0; f < 3; ++f) {
    solver.Solve(k, pose, 1.0, 1.0, f == 0 ? 0.0 : kFrameS);
    EXPECT_DOUBLE_EQ(pose.GlobalPosition(Joint(0)).z(), 1.1 * Get(k, 19).z());
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), GetParam().warning);
  EXPECT_FALSE(solver.ankles_plausible());
}

INSTANTIATE_TEST_SUITE_P(
    Heights,
    AnkleWarningTest,
    ::testing::Values(
        AnkleWarningCase{"FootAnchored",
                         0.08,
                         0.13,
                         RootVerticalMode::foot_anchored,
                         "[BodySolver] calibration ankle heights (0.08, 0.13 m) look like feet "
                         "out of frame; using scaled root height\n"},
        AnkleWarningCase{"ExactlyTheLimit",
                         0.12,
                         0.05,
                         RootVerticalMode::foot_anchored,
                         "[BodySolver] calibration ankle heights (0.12, 0.05 m) look like feet "
                         "out of frame; using scaled root height\n"},
        AnkleWarningCase{"Scaled", 0.08, 0.13, RootVerticalMode::scaled, ""}),
    testing::CaseLabel());

struct HorizontalCase {
  std::string label;
  RootHorizontalMode mode;
  double scale;
  // Expected x, y from the hip centre h and the calibrated hip position H.
  std::function<Eigen::Vector2d(const Eigen::Vector2d&, const Eigen::Vector2d&)> expected;
};

void PrintTo(const HorizontalCase& c, std::ostream* os) { *os << c.label; }

class RootHorizontalTest : public BodySolverStageTest,
                           public ::testing::WithParamInterface<HorizontalCase> {};

TEST_P(RootHorizontalTest, PlacesTheRootByMode) {
  RetargetingData calibration = scene_.calibration();
  calibration.uniform_scale = GetParam().scale;
  calibration.actor_hip_position = Eigen::Vector3d(0.3, -0.2, 0.9);
  BodySolverConfig settings = Scaled();
  settings.root_horizontal = GetParam().mode;
  BodySolver solver(scene_.skeleton(), calibration, settings);
  BodyKeypointFrame k = Rest();
  const Eigen::Vector3d shift(0.7, 0.4, 0.0);
  for (Keypoint3D& p : k.keypoints) {
    p.x += shift.x();
    p.y += shift.y();
  }
  SkeletonPose pose = RestPose();
  solver.Solve(k, pose, 1.0, 1.0, 0.0);
  const Eigen::Vector2d expected =
      GetParam().expected(Get(k, 19).head<2>(), Eigen::Vector2d(0.3, -0.2));
  EXPECT_LT((pose.GlobalPosition(Joint(0)).head<2>() - expected).norm(), 1e-12);
  EXPECT_DOUBLE_EQ(pose.GlobalPosition(Joint(0)).z(), GetParam().scale * Get(k, 19).z());
}

INSTANTIATE_TEST_SUITE_P(
    Modes,
    RootHorizontalTest,
    ::testing::Values(
        HorizontalCase{"Actor",
                       RootHorizontalMode::actor,
                       1.3,
                       [](const Eigen::Vector2d& h, const Eigen::Vector2d&) { return h; }},
        HorizontalCase{"ScaledFromOrigin",
                       RootHorizontalMode::scaled_from_origin,
                       1.3,
                       [](const Eigen::Vector2d& h, const Eigen::Vector2d&) {
                         return Eigen::Vector2d(1.3 * h);
                       }},
        HorizontalCase{"ScaledFromOriginAtScaleOneIsActor",
                       RootHorizontalMode::scaled_from_origin,
                       1.0,
                       [](const Eigen::Vector2d& h, const Eigen::Vector2d&) { return h; }},
        HorizontalCase{"ScaledFromCalibration",
                       RootHorizontalMode::scaled_from_calibration,
                       1.3,
                       [](const Eigen::Vector2d& h, const Eigen::Vector2d& c) {
                         return Eigen::Vector2d((h - c) * 1.3 + c);
                       }}),
    testing::CaseLabel());

// The calibrated hip position stays put in "scaled_from_calibration", whatever the scale.
TEST_F(BodySolverStageTest, CalibratedHipPositionIsAFixedPoint) {
  for (const double scale : {0.7, 1.0, 1.6}) {
    RetargetingData calibration = scene_.calibration();
    calibration.uniform_scale = scale;
    BodySolverConfig settings = Scaled();
    settings.root_horizontal = RootHorizontalMode::scaled_from_calibration;
    BodySolver solver(scene_.skeleton(), calibration, settings);
    SkeletonPose pose = RestPose();
    solver.Solve(Rest(), pose, 1.0, 1.0, 0.0);
    EXPECT_EQ(pose.GlobalPosition(Joint(0)).head<2>(), calibration.actor_hip_position.head<2>());
  }
}

// Without the hip centre the Hips keep last frame's translation.
TEST_F(BodySolverStageTest, MissingHipCentreKeepsTheRoot) {
  BodySolver solver(scene_.skeleton(), scene_.calibration(), BodySolverConfig());
  SkeletonPose pose = RestPose();
  solver.Solve(Rest(), pose, 1.0, 1.0, 0.0);
  const Eigen::Vector3d before = pose.LocalTranslation(Joint(0));
  BodyKeypointFrame k = Rest();
  for (Keypoint3D& p : k.keypoints) p.x += 0.5;
  k.keypoints[19].valid = false;
  solver.Solve(k, pose, 1.0, 1.0, kFrameS);
  EXPECT_EQ(pose.LocalTranslation(Joint(0)), before);
}

// Upper body raised 0.1 m over planted feet: the anchoring offset follows at most 0.4 m/s, so
// the 0.1 m takes at least 0.25 s; then with both weights at 0.5 or below the offset blends
// towards the held value, which stays.
TEST_F(BodySolverStageTest, FootAnchoringIsRateLimitedAndHeld) {
  BodySolver solver(scene_.skeleton(), scene_.calibration(), BodySolverConfig());
  ASSERT_TRUE(solver.ankles_plausible());
  SkeletonPose pose = RestPose();
  solver.Solve(Rest(), pose, 1.0, 1.0, 0.0);
  EXPECT_NEAR(solver.root_offset(), 0.0, 1e-9);
  BodyKeypointFrame raised = Rest();
  for (std::size_t slot = 0; slot < kBodyKeypointCount; ++slot) {
    const bool leg = slot == 13 || slot == 14 || slot == 15 || slot == 16 || slot >= 20;
    if (!leg) raised.keypoints[slot].z += 0.1;
  }
  std::vector<double> offsets;
  for (int f = 1; f <= 30; ++f) {
    const double previous = solver.root_offset();
    solver.Solve(raised, pose, 1.0, 1.0, kFrameS);
    EXPECT_LE(std::abs(solver.root_offset() - previous), 0.4 * kFrameS + 1e-12);
    offsets.push_back(solver.root_offset());
  }
  const double final_offset = offsets.back();
  EXPECT_LT(final_offset, -0.09);
  std::size_t reached = 0;
  while (std::abs(offsets[reached] - final_offset) > 1e-9) ++reached;
  EXPECT_GE(static_cast<double>(reached + 1) * kFrameS, 0.25 * std::abs(final_offset) / 0.1 - 1e-9);
  // The feet sit at their rest heights again.
  SkeletonPose rest = RestPose();
  EXPECT_NEAR(pose.GlobalPosition(Joint(16)).z(), rest.GlobalPosition(Joint(16)).z(), 1e-9);

  const double held = solver.held_root_offset();
  EXPECT_NEAR(held, final_offset, 1e-12);
  for (int f = 0; f < 5; ++f) solver.Solve(Rest(), pose, 0.5, 0.3, kFrameS);
  EXPECT_EQ(solver.held_root_offset(), held);
}

// Both feet planted at their calibrated ankle heights, the left knee lifted so that its foot
// needs the root lower: the offset leans to the foot that needs the root higher (e^3 times
// its share). Alone, the left foot sets the offset; a right leg left unposed takes no part
// even with its ankle in view.
TEST_F(BodySolverStageTest, PlantedFeetLeanToTheFootThatNeedsTheRootHigher) {
  BodyKeypointFrame bent = SittingLeftLeg(Rest(), 40.0, 0.0);
  Put(bent, 15, Eigen::Vector3d(Get(bent, 15).x(), Get(bent, 15).y(), Get(Rest(), 15).z()));
  const auto offset = [&](const BodyKeypointFrame& k) {
    BodySolver solver(scene_.skeleton(), scene_.calibration(), BodySolverConfig());
    SkeletonPose pose = RestPose();
    solver.Solve(k, pose, 1.0, 1.0, 0.0);
    return std::pair<double, bool>(solver.root_offset(), solver.leg_solved(1));
  };
  // The right leg unposed: its knee on its hip.
  BodyKeypointFrame left_only = bent;
  Put(left_only, 14, Get(left_only, 12));
  const auto [m_left, right_posed] = offset(left_only);
  EXPECT_FALSE(right_posed);
  EXPECT_LT(m_left, -0.04);
  // Both: the right foot needs no change, the left m_left; shares 1/2 and e^3/2.
  const auto [both, right_in] = offset(bent);
  EXPECT_TRUE(right_in);
  EXPECT_NEAR(both, m_left / (1.0 + std::exp(3.0)), 1e-9);
}

// ---- Missing joints ----

// The synthetic rig with one joint renamed, or one standard id taken out of its name table.
Skeleton Without(const std::string& joint, int id) {
  const Skeleton rig = SyntheticRig().Build();
  Skeleton copy;
  for (std::size_t j = 0; j < rig.JointCount(); ++j) {
    const SkeletonJoint& k = rig.JointAt(j);
    copy.AddJoint(k.name == "mixamorig:" + joint ? "mixamorig:Other" : k.name, k.parent, k.rest);
  }
  StandardJointNames names = BuildStandardJointNames("mixamorig:");
  names.erase(id);
  copy.SetStandardJointNames(names);
  return copy;
}

struct MissingJointCase {
  std::string label;
  std::string joint;
  int id;
  bool construction_throws;
  std::string message;  // empty: std::out_of_range
};

void PrintTo(const MissingJointCase& c, std::ostream* os) { *os << c.label; }

class MissingJointTest : public ::testing::TestWithParam<MissingJointCase> {};

// The constructor needs Hips, Neck, Head and the feet; a stage that reaches a missing joint
// throws, and what the earlier stages wrote stays in the pose.
TEST_P(MissingJointTest, ThrowsTheLookUpError) {
  const Skeleton skeleton = Without(GetParam().joint, GetParam().id);
  const BodySolverScene scene(SyntheticRig().Build());
  SkeletonPose rest(scene.skeleton());
  BodyKeypointFrame k = scene.Keypoints(rest);
  // Lean the trunk so that the torso stage changes the Hips.
  const Eigen::Vector3d hip = Get(k, 19);
  Put(k, 18, hip + About(Eigen::Vector3d::UnitX(), 0.3) * (Get(k, 18) - hip));
  const auto check = [&](const std::function<void()>& call) {
    if (GetParam().message.empty()) {
      EXPECT_THROW(call(), std::out_of_range);
      return;
    }
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), GetParam().message);
    }
  };
  if (GetParam().construction_throws) {
    check([&] { BodySolver solver(skeleton, scene.calibration(), BodySolverConfig()); });
    return;
  }
  BodySolver solver(skeleton, scene.calibration(), BodySolverConfig());
  SkeletonPose pose(skeleton);
  check([&] { solver.Solve(k, pose, 1.0, 1.0, 0.0); });
  const std::int32_t hips = skeleton.JointIndex("mixamorig:Hips");
  EXPECT_GT(pose.LocalRotation(hips).angularDistance(rest.LocalRotation(hips)), 0.29);
}

INSTANTIATE_TEST_SUITE_P(
    Joints,
    MissingJointTest,
    ::testing::Values(
        MissingJointCase{"Neck", "Neck", -1, true, "Joint not found: mixamorig:Neck"},
        MissingJointCase{"LeftFootId", "", 16, true, ""},
        MissingJointCase{
            "LeftThigh", "LeftUpLeg", -1, false, "Joint not found: mixamorig:LeftUpLeg"},
        MissingJointCase{"LeftHandId", "", 9, false, ""}),
    testing::CaseLabel());

// A pose of another skeleton (one joint more or fewer) is refused before anything is read or
// written: the solver would otherwise index past one of the two.
TEST_F(BodySolverStageTest, PoseOfAnotherJointCountIsRefused) {
  BodySolver solver(scene_.skeleton(), scene_.calibration(), Scaled());
  const BodyKeypointFrame k = Rest();
  Skeleton longer = AxesRig();
  longer.AddJoint("Prop", 0, Eigen::Matrix4d::Identity());
  Skeleton shorter;
  for (std::size_t j = 0; j + 1 < scene_.skeleton().JointCount(); ++j) {
    const SkeletonJoint& joint = scene_.skeleton().JointAt(j);
    shorter.AddJoint(joint.name, joint.parent, joint.rest);
  }
  for (const Skeleton* other : {&longer, &shorter}) {
    SkeletonPose pose(*other);
    try {
      solver.Solve(k, pose, 1.0, 1.0, 0.0);
      ADD_FAILURE() << "no exception for " << other->JointCount() << " joints";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()),
                "body solver: pose has " + std::to_string(other->JointCount()) +
                    " joints, skeleton has " + std::to_string(scene_.skeleton().JointCount()));
    }
  }
}

// The solver keeps its own copy of the calibration: when the lane replaces its calibration
// record (a new standing calibration) while the solver is still posing with the old one, the
// solver reads neither the new values half-way nor freed memory.
TEST_F(BodySolverStageTest, ReplacedCalibrationRecordDoesNotReachTheSolver) {
  BodyKeypointFrame k = Rest();
  const Eigen::Vector3d hip = Get(k, 19);
  Put(k, 18, hip + About(left_, 20.0 * kDeg) * (Get(k, 18) - hip));
  BodySolver expected_solver(scene_.skeleton(), scene_.calibration(), Scaled());
  SkeletonPose expected = RestPose();
  expected_solver.Solve(k, expected, 1.0, 1.0, 0.0);

  RetargetingData lane_record = scene_.calibration();
  BodySolver solver(scene_.skeleton(), lane_record, Scaled());
  RetargetingData recalibrated = scene_.calibration();
  recalibrated.uniform_scale = 2.0;
  recalibrated.ankle_height = {0.3, 0.3};
  recalibrated.actor_hip_position += Eigen::Vector3d(0.5, 0.5, 0.2);
  recalibrated.neutral_shoulder_dir = {up_, up_};
  lane_record = recalibrated;
  SkeletonPose pose = RestPose();
  solver.Solve(k, pose, 1.0, 1.0, 0.0);
  for (std::size_t j = 0; j < scene_.skeleton().JointCount(); ++j) {
    const auto joint = static_cast<std::int32_t>(j);
    EXPECT_LT(AngleDeg(pose.LocalRotation(joint), expected.LocalRotation(joint)), 1e-9) << j;
    EXPECT_LT((pose.GlobalPosition(joint) - expected.GlobalPosition(joint)).norm(), 1e-12) << j;
  }
}

// ---- Degenerate keypoints ----

struct DegenerateCase {
  std::string label;
  std::function<void(BodyKeypointFrame&)> damage;
  std::vector<int> kept;  // standard ids whose local rotations must not change
  bool neutral_face = true;
  bool left_leg_posed = true;
};

void PrintTo(const DegenerateCase& c, std::ostream* os) { *os << c.label; }

class DegenerateTest : public BodySolverStageTest,
                       public ::testing::WithParamInterface<DegenerateCase> {};

// Coincident keypoints: the stage's joints keep their previous rotations exactly and nothing
// in the pose is NaN.
TEST_P(DegenerateTest, StageKeepsItsJoints) {
  RetargetingData calibration = scene_.calibration();
  if (!GetParam().neutral_face) calibration.neutral_face_in_torso.reset();
  BodySolver solver(scene_.skeleton(), calibration, BodySolverConfig());
  SkeletonPose pose = RestPose();
  // A first frame away from rest, then a different one with the damage.
  BodyKeypointFrame first = SittingLeftLeg(BentLeftArm(Rest(), -0.8), 50.0, 10.0);
  solver.Solve(first, pose, 1.0, 1.0, 0.0);
  const SkeletonPose before = pose;
  BodyKeypointFrame k = SittingLeftLeg(BentLeftArm(Rest(), -0.4), 30.0, 5.0);
  const Eigen::Vector3d neck = Get(k, 18);
  for (const std::size_t slot : {0, 1, 2, 3, 4, 5, 6, 17}) {
    Put(k, slot, neck + About(up_, 15.0 * kDeg) * (Get(k, slot) - neck));
  }
  GetParam().damage(k);
  solver.Solve(k, pose, 1.0, 1.0, kFrameS);
  for (const int id : GetParam().kept) {
    EXPECT_EQ(pose.LocalRotation(Joint(id)).coeffs(), before.LocalRotation(Joint(id)).coeffs())
        << id;
  }
  for (std::size_t j = 0; j < pose.JointCount(); ++j) {
    const std::int32_t i = static_cast<std::int32_t>(j);
    EXPECT_FALSE(pose.LocalRotation(i).coeffs().hasNaN()) << j;
    EXPECT_FALSE(pose.GlobalPosition(i).hasNaN()) << j;
  }
  EXPECT_EQ(solver.leg_solved(0), GetParam().left_leg_posed);
}

// Moves keypoint `to` onto keypoint `from`.
std::function<void(BodyKeypointFrame&)> Onto(std::size_t to, std::size_t from) {
  return [to, from](BodyKeypointFrame& k) { Put(k, to, Get(k, from)); };
}

INSTANTIATE_TEST_SUITE_P(
    Keypoints,
    DegenerateTest,
    ::testing::Values(DegenerateCase{"ElbowOnWrist", Onto(9, 7), {7, 8}},
                      DegenerateCase{"ShoulderOnElbow", Onto(7, 5), {7, 8}},
                      DegenerateCase{"HipOnKnee", Onto(13, 11), {14, 15, 16}, true, false},
                      DegenerateCase{"KneeOnAnkle", Onto(15, 13), {14, 15, 16}, true, false},
                      DegenerateCase{"BothHipsAtOnePoint",
                                     [](BodyKeypointFrame& k) {
                                       const Eigen::Vector3d mid = 0.5 * (Get(k, 11) + Get(k, 12));
                                       Put(k, 11, mid);
                                       Put(k, 12, mid);
                                     },
                                     {0, 1, 2, 3, 6, 10}},
                      DegenerateCase{"NeckOnHipCentre", Onto(18, 19), {0, 1, 2, 3, 6, 10}},
                      DegenerateCase{"HeadOnNeck", Onto(17, 18), {4}, false}),
    testing::CaseLabel());

}  // namespace
}  // namespace quorvel
