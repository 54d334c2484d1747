// The actor lanes on known truth: a rig's actor standing still calibrates its lane and the
// lane then solves the rig's motion; the statuses the lanes show, a lane without an actor
// model, the lane records a stopped step gets, and the lane settings the solve node reads.
#include "../solve/BodySolverScene.h"
#include "pipeline/nodes/ActorLanesNode.h"
#include "pipeline/nodes/AnimateNode.h"
#include "pipeline/records/PipelineContext.h"
#include "pipeline/solve/ActorModel.h"
#include "support/CaseLabel.h"
#include "support/LogCapture.h"
#include "support/SyntheticRig.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel {
namespace {

constexpr std::int64_t kFrameMs = 33;

// Returns the unsigned angle, 0 to 180 degrees. Using atan2 needs no normalised inputs and stays
// accurate for nearly parallel vectors, where acos loses precision.
double AngleDeg(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
  return std::atan2(a.cross(b).norm(), a.dot(b)) * 180.0 / EIGEN_PI;
}

// A rig, its actor model and truth poses; lane records made from the truth with a little
// noise, as the reconstruction would hand them over.
class LaneScene {
 public:
  // The model's skeleton is built from `scene_`, so `scene_` must stay declared before `model_`:
  // members are initialised in declaration order. The fixed seed makes the noise repeatable.
  LaneScene()
      : scene_(testing::SyntheticRig().Build()),
        model_("actor", "Actor", std::make_shared<const Skeleton>(scene_.skeleton())),
        rng_(7) {}

  const testing::BodySolverScene& scene() const { return scene_; }
  // Points into this scene, so the scene has to outlive any use of the pointer by a node or
  // context.
  const ActorModel* model() const { return &model_; }

  // Every call draws fresh noise from the shared generator, so two records of the same pose differ
  // slightly. Inside a braced list the calls run left to right, which keeps the draws in a fixed
  // order.
  ActorLane Record(SkeletonPose& truth, std::int64_t ts_ms) {
    const BodyKeypointFrame exact = scene_.Keypoints(truth);
    ActorLane lane;
    lane.status = 1;
    lane.ts_ms = ts_ms;
    ReconstructedBody body;
    for (std::size_t k = 0; k < kBodyKeypointCount; ++k) {
      body.slots[k] = exact.keypoints[k];
      body.slots[k].x += noise_(rng_);
      body.slots[k].y += noise_(rng_);
      body.slots[k].z += noise_(rng_);
    }
    body.confidences.fill(1.0f);
    lane.body.push_back(body);
    return lane;
  }

 private:
  testing::BodySolverScene scene_;
  ActorModel model_;
  std::mt19937 rng_;
  std::normal_distribution<double> noise_{0.0, 0.002};
};

struct StepResult {
  FrameContext frame;
  bool stop = false;
};

// Runs one frame through the node. The context points at locals of this function, so only the
// frame and the stop flag, both held in the result, outlive the call. The frame set and the frame
// carry the same timestamp.
StepResult Step(ActorLanesNode& node, std::vector<ActorLane> lanes, std::int64_t ts_ms) {
  StepResult result;
  FrameSet set;
  set.ts_ms = ts_ms;
  result.frame.ts_ms = ts_ms;
  result.frame.lanes = std::move(lanes);
  PipelineContext context;
  context.frame_set = &set;
  context.frame = &result.frame;
  node.Process(context);
  result.stop = context.stop;
  return result;
}

// Lane 0 holds the rig's actor with its model; lane 1 the same body without a model: it
// collects and reports like lane 0 but never calibrates, and the phase never captures.
TEST(ActorLanesNodeTest, StandingActorCalibratesThenTheLaneSolvesItsMotion) {
  LaneScene scene;
  ActorLanesNode node(PipelineConfig{}, {ActorLaneOptions{}, ActorLaneOptions{}}, false);
  // One model for two lanes: lane 1 is left without one.
  node.SetActorModels({scene.model()});
  testing::LogCapture log;

  SkeletonPose rest(scene.scene().skeleton());
  // Stays -1 until lane 0 has its calibration, which also ends the loop; if 200 frames are not
  // enough, the assertion after the loop fails.
  int completed_at = -1;
  int accepted = 0;
  std::int64_t ts_ms = 0;
  for (int f = 0; f < 200 && completed_at < 0; ++f, ts_ms += kFrameMs) {
    SCOPED_TRACE("frame " + std::to_string(f));
    const StepResult step =
        Step(node, {scene.Record(rest, ts_ms), scene.Record(rest, ts_ms)}, ts_ms);
    EXPECT_FALSE(step.stop);
    ASSERT_EQ(step.frame.lanes.size(), 2u);
    for (const ActorLane& lane : step.frame.lanes) {
      // Holds for the completing step as well: the calibration appears in the session first, and
      // the lane shows a pose only from a later step.
      EXPECT_EQ(lane.status, ActorLane::kCalibrating) << "completing shows 1 in its own step";
      ASSERT_TRUE(lane.calibration.has_value());
      EXPECT_FALSE(lane.pose.has_value());
    }
    const LaneCalibration& calibration = *step.frame.lanes[0].calibration;
    // Status 0 marks a frame whose sample counted. Collecting fills the first 0.6 of the progress
    // over 30 such frames, so 15 accepted frames show 0.3.
    if (calibration.status == 0) ++accepted;
    if (accepted < 30) {
      EXPECT_NEAR(calibration.progress, 0.6 * accepted / 30.0, 1e-6);
    }
    if (node.LaneSession(0).retargeting) completed_at = f;
  }
  // Frames count from 0, so 30 accepted samples cannot be reached before frame 29.
  ASSERT_GE(completed_at, 29);
  EXPECT_GE(accepted, 30);
  EXPECT_FALSE(node.LaneSession(1).retargeting.has_value());
  EXPECT_FALSE(node.LaneSession(0).profile_comparison.has_value()) << "the model has no profile";
  EXPECT_FALSE(node.AllLanesCapturing());
  EXPECT_EQ(log.Count("warning|[MocapPipeline] Calibration failed, resetting..."), 0);

  // The motion: both arms raised sideways and forward, one knee bent, the body turning.
  const testing::BodySolverScene& s = scene.scene();
  std::vector<double> errors;
  for (int f = 0; f < 60; ++f, ts_ms += kFrameMs) {
    SCOPED_TRACE("motion frame " + std::to_string(f));
    // Swings between 0 and 1 over nearly one full period in 60 frames. It starts at 0.5, so the
    // first motion frame already differs from the rest pose the lane was calibrated on.
    const double a = 0.5 + 0.5 * std::sin(f * 0.1);
    testing::WorldPose world;
    world.root = s.RestPosition(0);
    // The turns are in world space, so each one is multiplied onto its parent's: the forearm at 8
    // builds on the upper arm at 7, which builds on the root. Leaving out the parent would detach
    // the limb from the body's turn.
    world.turns[0] = Eigen::AngleAxisd(0.4 * a, Eigen::Vector3d::UnitZ());
    world.turns[7] = world.turns[0] * Eigen::AngleAxisd(1.1 * a, s.Forward());
    world.turns[8] = world.turns[7] * Eigen::AngleAxisd(0.8 * a, Eigen::Vector3d::UnitZ());
    world.turns[11] = world.turns[0] * Eigen::AngleAxisd(-0.9 * a, s.Left());
    world.turns[15] = world.turns[0] * Eigen::AngleAxisd(0.9 * a, s.Left());
    SkeletonPose truth = s.Pose(world);
    const StepResult step =
        Step(node, {scene.Record(truth, ts_ms), scene.Record(truth, ts_ms)}, ts_ms);
    ASSERT_EQ(step.frame.lanes.size(), 2u);
    const ActorLane& lane = step.frame.lanes[0];
    EXPECT_EQ(lane.status, ActorLane::kPosed);
    EXPECT_EQ(step.frame.lanes[1].status, ActorLane::kCalibrating);
    EXPECT_FALSE(step.frame.lanes[1].pose.has_value());
    ASSERT_TRUE(lane.pose.has_value());
    // A copy, because `bone` takes a mutable reference and the lane is const here.
    SkeletonPose pose = *lane.pose;
    const auto bone = [&](SkeletonPose& p, int from, int to) {
      // Converting to Vector3d evaluates the difference before returning; an Eigen expression
      // returned as it is could refer to operands that are gone.
      return Eigen::Vector3d(p.GlobalPosition(s.Joint(to)) - p.GlobalPosition(s.Joint(from)));
    };
    for (const int first : {7, 11, 14, 18}) {  // upper arms and forearms, thighs and shanks
      errors.push_back(AngleDeg(bone(pose, first, first + 1), bone(truth, first, first + 1)));
      errors.push_back(
          AngleDeg(bone(pose, first + 1, first + 2), bone(truth, first + 1, first + 2)));
    }
  }
  std::sort(errors.begin(), errors.end());
  // Eight bones over 60 frames give 480 errors, so the sorted vector is read at index 240 here and
  // at 456 for the 95th percentile. Only the median is held to a limit; the percentile is just
  // printed.
  const double median = errors[errors.size() / 2];
  const double p95 = errors[errors.size() * 95 / 100];
  std::cout << "limb direction error: median " << median << " deg, 95th percentile " << p95
            << " deg\n";
  EXPECT_LE(median, 15.0);
  // Exactly one message over all the motion frames: the solver is set up once and kept between
  // steps.
  EXPECT_EQ(log.Count("info|[MocapPipeline] BoneSolver initialized, starting animation..."), 1);

  // The actor steps out of the tracker's sight: a record with the actor but no keypoints shows
  // no pose; a step stopped before the lanes shows the last status without a pose.
  ActorLane gone;
  gone.status = 1;
  const StepResult step = Step(node, {gone, gone}, ts_ms);
  EXPECT_EQ(step.frame.lanes[0].status, ActorLane::kUnposed);
  EXPECT_FALSE(step.frame.lanes[0].pose.has_value());
  // Leaves the two sessions in different states, posed and empty, so that the fill-in below has
  // one of each to carry over.
  Step(node, {scene.Record(rest, ts_ms + kFrameMs), ActorLane{}}, ts_ms + kFrameMs);
  EXPECT_EQ(node.LaneSession(0).status, ActorLane::kPosed);
  EXPECT_EQ(node.LaneSession(1).status, ActorLane::kEmpty);
  FrameContext stopped;
  stopped.ts_ms = 12345;
  node.FillMissingLanes(stopped);
  ASSERT_EQ(stopped.lanes.size(), 2u);
  // The session still says posed, but a filled-in record has no pose to show, so it is lowered to
  // unposed; empty stays empty. The time comes from the frame, not from the lane's last step.
  EXPECT_EQ(stopped.lanes[0].status, ActorLane::kUnposed);
  EXPECT_EQ(stopped.lanes[0].ts_ms, 12345);
  EXPECT_FALSE(stopped.lanes[0].pose.has_value());
  EXPECT_EQ(stopped.lanes[1].status, ActorLane::kEmpty);
}

TEST(ActorLanesNodeTest, LanesWithoutActorsStayEmptyAndBadIndicesThrow) {
  ActorLanesNode node(PipelineConfig{}, {ActorLaneOptions{}, ActorLaneOptions{}}, true);
  FrameSet set;  // no cameras: the streaming fit leaves the lanes alone
  FrameContext frame;
  PipelineContext context;
  context.frame_set = &set;
  context.frame = &frame;
  // Deliberately outside the two lanes, so the check below can tell that the node put back the
  // caller's value after going through its own lanes.
  context.lane = 5;
  node.Process(context);
  ASSERT_EQ(frame.lanes.size(), 2u);
  for (const ActorLane& lane : frame.lanes) {
    EXPECT_EQ(lane.status, ActorLane::kEmpty);
    ASSERT_TRUE(lane.calibration.has_value());
    EXPECT_EQ(lane.calibration->status, 1) << "no keypoints";
  }
  EXPECT_EQ(context.lane, 5u) << "restored";
  // Index 2 is one past the last lane.
  EXPECT_THROW(node.LaneSession(2), std::out_of_range);
  // With no lanes there is none that is not capturing, so the answer is true.
  EXPECT_TRUE(ActorLanesNode(PipelineConfig{}, {}, true).AllLanesCapturing());
}

struct ArmFilterCase {
  const char* label;
  OneEuroConfig arm_limb;
  bool arm_filter;
};

void PrintTo(const ArmFilterCase& c, std::ostream* os) { *os << c.label; }

class AnimateSettingsTest : public ::testing::TestWithParam<ArmFilterCase> {};

// The solve node builds its arm filter only for arm settings that differ from the body's.
TEST_P(AnimateSettingsTest, ArmFilterOnlyWhenArmSmoothingDiffers) {
  LaneScene scene;
  PipelineConfig config;
  config.smoothing.arm_limb = GetParam().arm_limb;
  // Keeps the extremity settings equal, so the limb settings alone decide whether the arm filter
  // exists.
  config.smoothing.arm_extremity = config.smoothing.body_extremity;
  AnimateNode node(AnimateSettingsFrom(config));
  MocapSessionState session{ActorLaneOptions{}};
  // Handing the session a finished calibration lets the solve node run at once, without the
  // collecting frames.
  session.retargeting = scene.scene().calibration();
  SkeletonPose rest(scene.scene().skeleton());
  FrameSet set;
  FrameContext frame;
  frame.lanes = {scene.Record(rest, 1000)};
  PipelineContext context;
  context.frame_set = &set;
  context.frame = &frame;
  context.session = &session;
  context.actor_model = scene.model();
  node.Process(context);
  ASSERT_TRUE(node.Built());
  EXPECT_EQ(node.HasArmFilter(), GetParam().arm_filter);
  // The first step has no earlier timestamp to subtract; the second is 1050 - 1000 = 50 ms,
  // checked below as 0.05 s.
  EXPECT_EQ(node.LastDt(), 0.0) << "the first step";
  frame.lanes = {scene.Record(rest, 1050)};
  node.Process(context);
  EXPECT_NEAR(node.LastDt(), 0.05, 1e-12);
}

const OneEuroConfig kBodyLimb = SmoothingConfig{}.body_limb;

// The NaN case guards the way settings are compared: NaN equals nothing, so it must count as
// different, whereas a test for a difference above some tolerance would be false for it and miss
// the change.
INSTANTIATE_TEST_SUITE_P(
    Smoothing,
    AnimateSettingsTest,
    ::testing::Values(ArmFilterCase{"SameAsBody", kBodyLimb, false},
                      ArmFilterCase{
                          "OtherCutoff", {kBodyLimb.min_cutoff + 0.1, kBodyLimb.beta}, true},
                      ArmFilterCase{"NanBeta", {kBodyLimb.min_cutoff, std::nan("")}, true}),
    testing::CaseLabel());

struct LegLockCase {
  const char* label;
  double left_ankle_m;
  bool enabled;
  bool locking;
};

void PrintTo(const LegLockCase& c, std::ostream* os) { *os << c.label; }

class LegLockingTest : public ::testing::TestWithParam<LegLockCase> {};

TEST_P(LegLockingTest, LegLockingNeedsBothAnklesBelowTwelveCentimetres) {
  LaneScene scene;
  PipelineConfig config;
  config.leg_ik.enabled = GetParam().enabled;
  AnimateNode node(AnimateSettingsFrom(config));
  MocapSessionState session{ActorLaneOptions{}};
  session.retargeting = scene.scene().calibration();
  // Only the left ankle varies; the right stays at 0.08, below the limit, so the left one and the
  // switch decide the result.
  session.retargeting->ankle_height[0] = GetParam().left_ankle_m;
  session.retargeting->ankle_height[1] = 0.08;
  SkeletonPose rest(scene.scene().skeleton());
  FrameSet set;
  FrameContext frame;
  frame.lanes = {scene.Record(rest, 0)};
  PipelineContext context;
  context.frame_set = &set;
  context.frame = &frame;
  context.session = &session;
  context.actor_model = scene.model();
  node.Process(context);
  // Without this check, a node that built nothing could pass the cases that expect no locking.
  ASSERT_TRUE(node.Built());
  EXPECT_EQ(node.LegLockingEnabled(), GetParam().locking);
}

// The limit is strict: 0.12 itself already prevents locking. The last case has ankles low enough,
// so only the switch can turn locking off.
INSTANTIATE_TEST_SUITE_P(Ankles,
                         LegLockingTest,
                         ::testing::Values(LegLockCase{"LowAnkles", 0.08, true, true},
                                           LegLockCase{
                                               "AnkleAtTwelveCentimetres", 0.12, true, false},
                                           LegLockCase{"SwitchedOff", 0.08, false, false}),
                         testing::CaseLabel());

// Each step lacks exactly one input: first the model with a body present, then the body with a
// model present. Both use the same node, so the first refusal must not leave it half built for the
// second.
TEST(AnimateNodeTest, WithoutBodyOrActorModelNothingIsBuilt) {
  LaneScene scene;
  AnimateNode node(AnimateSettingsFrom(PipelineConfig{}));
  MocapSessionState session{ActorLaneOptions{}};
  session.retargeting = scene.scene().calibration();
  SkeletonPose rest(scene.scene().skeleton());
  FrameSet set;
  FrameContext frame;
  frame.lanes = {scene.Record(rest, 0)};
  PipelineContext context;
  context.frame_set = &set;
  context.frame = &frame;
  context.session = &session;
  node.Process(context);  // no actor model
  EXPECT_FALSE(node.Built());
  EXPECT_FALSE(frame.lanes[0].pose.has_value());
  frame.lanes = {ActorLane{}};
  context.actor_model = scene.model();
  node.Process(context);  // no body
  EXPECT_FALSE(node.Built());
  EXPECT_FALSE(frame.lanes[0].pose.has_value());
}

}  // namespace
}  // namespace quorvel
