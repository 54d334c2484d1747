/*
 * Runs the whole skeleton fit and its parts, CutProblem, BlendWindows and RunWindows, on synthetic
 * motions whose true states are known. The fit shown here first finds a starting pose per frame,
 * or takes the given initial poses, and then refines windows of frames that are blended into one
 * result; setting the iteration counts to 0 or 1 lets a test look at one phase on its own. Bad
 * options are refused when the fitter is constructed and bad problems when Fit is called, both
 * compared by their full message. Progress values collected in a log show which phase ran, how its
 * share of the range is mapped and where a false answer stops the work.
 */
#include "pipeline/fitting/FitWindow.h"
#include "pipeline/fitting/SkeletonFitDriver.h"
#include "pipeline/fitting/SkeletonFitter.h"
#include "pipeline/fitting/SkeletonModel.h"
#include "skeleton/FindJoint.h"
#include "support/CaseLabel.h"
#include "support/SkeletonFitScene.h"
#include "support/SyntheticRig.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>

namespace quorvel {
namespace {

using testing::Motion;
using testing::SkeletonFitScene;
using testing::Thrown;

constexpr double kPi = 3.14159265358979323846;

// The static scene outlives the tests, which matters because problems point at its skeleton
// instead of owning one.
const SkeletonFitScene& Scene() {
  static const SkeletonFitScene scene;
  return scene;
}

// Every progress value, in order, from any thread.
struct ProgressLog {
  // Windows can be fitted on several threads that share one callback, so appending to `values`
  // needs the lock.
  std::mutex mutex;
  std::vector<double> values;
  // True lets the fit go on and false cancels it. Tests that cancel replace this with a threshold
  // on the progress value.
  std::function<bool(double)> answer = [](double) { return true; };

  std::function<bool(double)> Callback() {
    // The callback captures `this`, so the log must stay alive and in place while a fit uses it.
    // `answer` is called with the lock held and so runs on one thread at a time; it must not lock
    // the mutex again.
    return [this](double x) {
      std::lock_guard<std::mutex> lock(mutex);
      values.push_back(x);
      return answer(x);
    };
  }
};

// A neutral slot is attached to no joint, written as -1, and has a zero offset. Results that carry
// no fitted body are expected to hold such slots.
void ExpectNeutral(const SlotTable& slots) {
  for (const KeypointSlot& slot : slots) {
    EXPECT_EQ(slot.anchor_joint, -1);
    EXPECT_EQ(slot.frame_joint, -1);
    EXPECT_TRUE(slot.offset.isZero());
  }
}

// A problem without frames and one with frames but a null skeleton are both answered with an empty
// result, not with an exception. Neither counts as cancelled.
TEST(SkeletonFitter, EmptyProblemsGiveTheFreshResult) {
  const SkeletonFitter fitter{SkeletonFitter::Options()};
  SkeletonFitter::Problem no_frames;
  no_frames.skeleton = &Scene().skeleton();
  SkeletonFitter::Problem no_skeleton =
      Scene().MakeProblem(Scene().MakeMotion(Motion::kRest, 3), 0, 0, 1);
  no_skeleton.skeleton = nullptr;
  for (const SkeletonFitter::Problem* problem : {&no_frames, &no_skeleton}) {
    const SkeletonFitter::Result result = fitter.Fit(*problem, nullptr);
    EXPECT_TRUE(result.root_positions.empty());
    EXPECT_TRUE(result.joint_rotations.empty());
    EXPECT_TRUE(result.observed.empty());
    EXPECT_TRUE(result.segment_scales.empty());
    EXPECT_TRUE(result.cost_history.empty());
    EXPECT_FALSE(result.cancelled);
    ExpectNeutral(result.slots);
  }
}

// The window [3, 7) is half open, so frames 3 to 6 are kept and become window frames 0 to 3. A
// per-frame list is cut if it has at least 7 entries; a shorter one is emptied as a whole instead
// of being cut to a partial list.
TEST(CutProblem, CutsListsThatReachTheWindowEndAndEmptiesShorterOnes) {
  SkeletonFitter::Problem problem =
      Scene().MakeProblem(Scene().MakeMotion(Motion::kWalk, 10), 0, 0, 1);
  problem.reference_roots.resize(7);  // reaches the end of [3, 7) exactly
  for (std::size_t f = 0; f < 7; ++f)
    problem.reference_roots[f] = Eigen::Vector3d(static_cast<double>(f), 0, 0);
  problem.reference_rotations.assign(6, {});  // one short of the end
  problem.keypoint_sigma_m.assign(10, {});
  // A single marked value shows that the cut starts at the right frame: entry [3][4] has to turn
  // up at [0][4].
  problem.keypoint_sigma_m[3][4] = 0.5;
  // The first contact covers all ten frames and is cut to four weights. The second ends at frame
  // 4, so its weights are emptied, yet the entry itself stays and keeps its slot.
  problem.contacts = {{20, std::vector<double>(10, 0.5)}, {21, std::vector<double>(5, 0.5)}};
  // Floor terms, segment scales and slots do not depend on the frame, so the window takes them
  // over unchanged.
  problem.floor_terms = {{24, 0.01}};
  problem.segment_scales.assign(9, 1.1);
  const SkeletonFitter::Problem window = CutProblem(problem, {3, 7});
  EXPECT_EQ(window.skeleton, problem.skeleton);
  ASSERT_EQ(window.keypoints.size(), 4u);
  EXPECT_EQ(window.keypoints[0][5].x, problem.keypoints[3][5].x);
  ASSERT_EQ(window.reference_roots.size(), 4u);
  EXPECT_EQ(window.reference_roots[0].x(), 3.0);
  EXPECT_TRUE(window.reference_rotations.empty());
  EXPECT_TRUE(window.initial_rotations.empty());
  ASSERT_EQ(window.keypoint_sigma_m.size(), 4u);
  EXPECT_EQ(window.keypoint_sigma_m[0][4], 0.5);
  ASSERT_EQ(window.contacts.size(), 2u);
  EXPECT_EQ(window.contacts[0].weights.size(), 4u);
  EXPECT_EQ(window.contacts[1].slot, 21);
  EXPECT_TRUE(window.contacts[1].weights.empty());
  EXPECT_EQ(window.floor_terms.size(), 1u);
  EXPECT_EQ(window.segment_scales, problem.segment_scales);
  EXPECT_EQ(window.slots[7].offset, problem.slots[7].offset);
}

TEST(SkeletonFitter, ModelErrorsLeaveTheFit) {
  // The keypoints come from the usual rig and only the skeleton is exchanged for one whose Hips
  // joint is not the root. Constructing the fitter still works; the error surfaces from Fit with
  // its text intact.
  const Skeleton skeleton = testing::SyntheticRig().ArmatureRoot().Build();
  SkeletonFitter::Problem problem =
      Scene().MakeProblem(Scene().MakeMotion(Motion::kRest, 2), 0, 0, 1);
  problem.skeleton = &skeleton;
  const SkeletonFitter fitter{SkeletonFitter::Options()};
  EXPECT_EQ(Thrown([&] { fitter.Fit(problem, nullptr); }),
            "SkeletonFitter: Hips must be the root joint");
}

struct BadOptionCase {
  std::string label;
  // Applied to default options, so a case spoils one value and the expected message can only come
  // from that one.
  std::function<void(SkeletonFitter::Options&)> change;
  std::string message;
};

void PrintTo(const BadOptionCase& c, std::ostream* os) { *os << c.label; }

class SkeletonFitterBadOptions : public ::testing::TestWithParam<BadOptionCase> {};

TEST_P(SkeletonFitterBadOptions, AreRefusedUpFront) {
  SkeletonFitter::Options options;
  GetParam().change(options);
  // Nothing but construction happens here: a wrong option has to fail before there is a problem to
  // fit.
  EXPECT_EQ(Thrown([&] { SkeletonFitter fitter(options); }), GetParam().message);
}

// Two rules show in the messages. The keypoint, floor and lambda values must be finite and above
// 0, while the rest sigma only has to be finite, because 0 is a legal way to switch that term off.
// For the per-slot and per-joint arrays one bad entry is enough.
INSTANTIATE_TEST_SUITE_P(
    Options,
    SkeletonFitterBadOptions,
    ::testing::Values(
        BadOptionCase{
            "KeypointSigmaZero",
            [](auto& o) { o.sigma_keypoint_m = 0.0; },
            "skeleton fitter option sigma_keypoint_m must be a finite value above 0, not 0.000000"},
        BadOptionCase{
            "SlotFactorNegative",
            [](auto& o) { o.keypoint_sigma_scale[17] = -1.0; },
            "skeleton fitter option keypoint_sigma_scale must be a finite value above 0, not "
            "-1.000000"},
        BadOptionCase{
            "FloorSigmaNaN",
            [](auto& o) { o.sigma_floor_m = std::nan(""); },
            "skeleton fitter option sigma_floor_m must be a finite value above 0, not nan"},
        BadOptionCase{"RestSigmaInfinite",
                      [](auto& o) { o.sigma_rest_deg[2] = INFINITY; },
                      "skeleton fitter option sigma_rest_deg must be finite, not inf"},
        BadOptionCase{"LambdaZero",
                      [](auto& o) { o.initial_lambda = 0.0; },
                      "skeleton fitter option initial_lambda must be a finite value above 0, not "
                      "0.000000"}),
    testing::CaseLabel());

// Counterpart of the refused cases above: for these options 0 turns a term off and must pass the
// constructor, although 0 is an error for a value such as `initial_lambda`.
TEST(SkeletonFitter, OptionsThatSwitchTermsOffAreAccepted) {
  SkeletonFitter::Options options;
  options.sigma_rest_deg.fill(0.0);
  options.sigma_twist_deg.fill(0.0);
  options.max_angle_deg.fill(0.0);
  options.sigma_spine_extension_deg = 0.0;
  options.sigma_pelvis_follow_deg = 0.0;
  options.sigma_axis_acc_deg = 0.0;
  options.rot_acc_cauchy_scale = 0.0;
  EXPECT_NO_THROW(SkeletonFitter fitter(options));
}

struct BadProblemCase {
  std::string label;
  // Applied to a valid walk of 4 frames, so the numbers in the messages can be read against 4
  // frames and 65 joints.
  std::function<void(SkeletonFitter::Problem&)> change;
  std::string message;
};

void PrintTo(const BadProblemCase& c, std::ostream* os) { *os << c.label; }

class SkeletonFitterBadProblems : public ::testing::TestWithParam<BadProblemCase> {};

TEST_P(SkeletonFitterBadProblems, AreRefusedBeforeReadingOutOfBounds) {
  SkeletonFitter::Problem problem =
      Scene().MakeProblem(Scene().MakeMotion(Motion::kWalk, 4), 0.0, 0.0, 1);
  GetParam().change(problem);
  const SkeletonFitter fitter{SkeletonFitter::Options()};
  EXPECT_EQ(Thrown([&] { fitter.Fit(problem, nullptr); }), GetParam().message);
}

// Identity rotations are enough, because the cases are about list lengths and not about the poses.
std::vector<Eigen::Quaterniond> Rotations(std::size_t count) {
  return std::vector<Eigen::Quaterniond>(count, Eigen::Quaterniond::Identity());
}

// The cases go from list lengths through the lengths inside one frame to slot and joint indices.
// Each of these values is used as a size or an index later on, so it has to be refused before the
// solve starts.
INSTANTIATE_TEST_SUITE_P(
    Problems,
    SkeletonFitterBadProblems,
    ::testing::Values(
        BadProblemCase{"ShortSigmaList",
                       [](auto& p) { p.keypoint_sigma_m.resize(3); },
                       "skeleton fit: keypoint_sigma_m holds 3 entries for 4 frames"},
        BadProblemCase{"ShortReferenceList",
                       [](auto& p) { p.reference_rotations.assign(2, Rotations(65)); },
                       "skeleton fit: reference_rotations holds 2 entries for 4 frames"},
        BadProblemCase{
            "ShortReferenceFrame",
            [](auto& p) {
              // The list has the right 4 frames and only frame 2 is short, so the check has to
              // look inside the frames and not just count them.
              p.reference_rotations.assign(4, Rotations(65));
              p.reference_rotations[2].resize(20);
            },
            "skeleton fit: a frame of reference_rotations holds 20 rotations for 65 joints"},
        BadProblemCase{
            "ShortInitialFrame",
            [](auto& p) {
              p.initial_rotations.assign(4, Rotations(65));
              // Starting poses need roots as well as rotations. Giving valid roots leaves the 64
              // rotations in the last frame as the one mistake.
              p.reference_roots.assign(4, Eigen::Vector3d::Zero());
              p.initial_rotations[3].resize(64);
            },
            "skeleton fit: a frame of initial_rotations holds 64 rotations for 65 joints"},
        BadProblemCase{"WrongScaleCount",
                       [](auto& p) {
                         p.segment_scales = {1.0, 1.0};
                       },
                       "skeleton fit: 2 segment scales for 9 segment groups"},
        BadProblemCase{"FloorSlotBeyondTheBody",
                       [](auto& p) {
                         // Body slots are numbered 0 to 25, so 26 is the first index past the end.
                         p.floor_terms = {{26, 0.0}};
                       },
                       "skeleton fit: floor term slot 26 is not a body keypoint slot"},
        BadProblemCase{"NegativeContactSlot",
                       [](auto& p) {
                         // The four weights match the four frames, which leaves the slot number as
                         // the only error.
                         p.contacts = {{-1, {1, 1, 1, 1}}};
                       },
                       "skeleton fit: contact slot -1 is not a body keypoint slot"},
        BadProblemCase{"ObservedSlotNotAttached",
                       [](auto& p) { p.slots[9] = KeypointSlot(); },
                       "skeleton fit: keypoint slot 9 is attached to joint -1, not one of the 65 "
                       "skeleton joints"},
        BadProblemCase{"FloorSlotJointBeyondTheSkeleton",
                       [](auto& p) {
                         // Slot 24 is made invalid in every frame, so no keypoint needs its
                         // attachment. The floor term alone makes the slot used, and that is
                         // enough for its joints to be checked.
                         for (BodyKeypoints& k : p.keypoints) k[24].valid = false;
                         // The joints are numbered 0 to 64, so 65 is one past the last.
                         p.slots[24].frame_joint = 65;
                         p.floor_terms = {{24, 0.0}};
                       },
                       "skeleton fit: keypoint slot 24 is attached to joint 65, not one of the 65 "
                       "skeleton joints"}),
    testing::CaseLabel());

TEST(SkeletonFitter, UnobservedSlotsNeedNoAttachment) {
  SkeletonFitter::Problem problem =
      Scene().MakeProblem(Scene().MakeMotion(Motion::kRest, 2), 0.0, 0.0, 1);
  for (BodyKeypoints& k : problem.keypoints) k[0].valid = false;
  // A detached slot is an error when it is observed, as in ObservedSlotNotAttached above. Here
  // slot 0 has no valid keypoint in either frame, so the same empty slot is accepted.
  problem.slots[0] = KeypointSlot();
  SkeletonFitter::Options options;
  // Two iterations, not zero, so the window solve also has to cope with the detached slot.
  options.iterations = 2;
  EXPECT_NO_THROW(SkeletonFitter(options).Fit(problem, nullptr));
}

// Options whose window phase keeps the starting states: the per-frame solve is what shows.
SkeletonFitter::Options NoWindowIterations() {
  SkeletonFitter::Options options;
  options.iterations = 0;
  return options;
}

Eigen::Vector3d Root(const SkeletonFitter::Result& result, std::size_t frame) {
  return result.root_positions[frame];
}

// Compares coefficients exactly, so q and -q count as different although they are the same
// rotation. That suits its callers, which expect copied rotations and not merely equal poses.
// Lists of different length are unequal.
bool SameRotations(const std::vector<Eigen::Quaterniond>& a,
                   const std::vector<Eigen::Quaterniond>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].coeffs() != b[i].coeffs()) return false;
  }
  return true;
}

// Eight valid slots make a frame observed and seven do not. An unobserved frame copies the start
// of the last observed frame before it; leading frames, which have none, copy the first observed
// one. So frames 0 and 1 take frame 2, and frame 5 takes frame 4 and not frame 6.
TEST(SkeletonFitter, UnobservedFramesTakeTheirNeighboursStart) {
  const std::vector<State> truth = Scene().MakeMotion(Motion::kWalk, 8);
  SkeletonFitter::Problem problem = Scene().MakeProblem(truth, 0.0, 0.0, 1);
  // Frames 0 and 1 and 5 hold seven valid slots, frame 2 exactly eight.
  const auto keep = [&](std::size_t frame, std::size_t count) {
    // Clears the slots from `count` upwards. The problem was made without dropouts, so exactly
    // `count` slots stay valid.
    for (std::size_t k = count; k < kBodyKeypointCount; ++k)
      problem.keypoints[frame][k].valid = false;
  };
  keep(0, 7);
  keep(1, 7);
  keep(2, 8);
  keep(5, 7);
  const SkeletonFitter::Result result = SkeletonFitter(NoWindowIterations()).Fit(problem, nullptr);
  EXPECT_EQ(result.observed,
            (std::vector<bool>{false, false, true, true, true, false, true, true}));
  EXPECT_EQ(Root(result, 0), Root(result, 2));
  EXPECT_EQ(Root(result, 1), Root(result, 2));
  EXPECT_EQ(Root(result, 5), Root(result, 4));
  // Two observed frames must differ; otherwise the equalities above would also hold if every frame
  // had the same root.
  EXPECT_NE(Root(result, 3), Root(result, 2));
  EXPECT_TRUE(SameRotations(result.joint_rotations[5], result.joint_rotations[4]));
}

TEST(SkeletonFitter, WithoutObservationsEveryFrameStaysAtRest) {
  SkeletonFitter::Problem problem =
      Scene().MakeProblem(Scene().MakeMotion(Motion::kWalk, 3), 0.0, 0.0, 1);
  for (BodyKeypoints& k : problem.keypoints) {
    // Three valid slots per frame are below the eight an observed frame needs. With no observed
    // neighbour to copy from, the rest state has to come back exactly.
    for (std::size_t s = 3; s < kBodyKeypointCount; ++s) k[s].valid = false;
  }
  const SkeletonFitter::Result result = SkeletonFitter(NoWindowIterations()).Fit(problem, nullptr);
  const State rest = Scene().RestState();
  for (std::size_t f = 0; f < 3; ++f) {
    EXPECT_EQ(result.root_positions[f], rest.root);
    EXPECT_TRUE(SameRotations(result.joint_rotations[f], Scene().JointRotations(rest)));
  }
}

TEST(SkeletonFitter, FirstObservedFrameStartsOnTheHipCentreFacingTheHips) {
  // A body turned by 100 degrees about the vertical and moved; no per-frame iterations, so the
  // start itself comes back.
  State turned = testing::TurnedState(Scene().RestState(), 100.0 * kPi / 180.0);
  // The shift is horizontal and adds to the turn, so position and heading are both away from rest
  // and neither can pass by staying there.
  turned.root += Eigen::Vector3d(1.0, 2.0, 0.0);
  SkeletonFitter::Problem problem = Scene().MakeProblem({turned}, 0.0, 0.0, 1);
  SkeletonFitter::Options options = NoWindowIterations();
  options.init_iterations = 0;
  const BodyKeypoints& k = problem.keypoints[0];
  const SkeletonFitter::Result result = SkeletonFitter(options).Fit(problem, nullptr);
  // Slot 19 is the hip centre, and the root is expected right on it when no iteration moves it
  // afterwards.
  EXPECT_LT((Root(result, 0) - Eigen::Vector3d(k[19].x, k[19].y, k[19].z)).norm(), 1e-12);
  const std::int32_t hips = FindJoint(Scene().skeleton(), "Hips");
  // Results list rotations by skeleton joint, so the pelvis is looked up through the index of
  // Hips, while a State keeps it at position 0.
  const Eigen::Quaterniond& pelvis = result.joint_rotations[0][static_cast<std::size_t>(hips)];
  // isApprox compares the coefficients, so the quaternion must also have the expected sign; its
  // negative would fail here.
  EXPECT_TRUE(pelvis.isApprox(turned.rotations[0], 1e-12)) << pelvis.coeffs().transpose();

  // Without the hip centre the root stays at rest; without a hip there is no turn.
  problem.keypoints[0][19].valid = false;
  // Only two slots are cleared, so the frame still has far more than eight valid ones and counts
  // as observed. What changes is the start that can be derived from it.
  problem.keypoints[0][12].valid = false;
  const SkeletonFitter::Result plain = SkeletonFitter(options).Fit(problem, nullptr);
  EXPECT_EQ(Root(plain, 0), Scene().RestState().root);
  EXPECT_TRUE(plain.joint_rotations[0][static_cast<std::size_t>(hips)].isApprox(
      Scene().RestState().rotations[0]));
}

TEST(SkeletonFitter, InitialPosesSkipThePerFrameSolve) {
  std::vector<State> truth = Scene().MakeMotion(Motion::kSquat, 5);
  SkeletonFitter::Problem problem = Scene().MakeProblem(truth, 0.0, 0.0, 1);
  // Frame 1 has no valid keypoint at all. It is still reported as observed below, because given
  // starting poses replace the per-frame solve and its count of valid slots.
  for (std::size_t k = 0; k < kBodyKeypointCount; ++k) problem.keypoints[1][k].valid = false;
  for (const State& s : truth) {
    problem.initial_rotations.push_back(Scene().JointRotations(s));
    problem.reference_roots.push_back(s.root);
  }
  SkeletonFitter::Options options = NoWindowIterations();
  options.iterations = 2;
  options.tolerance = 0.0;
  ProgressLog log;
  SkeletonFitter::Options none = options;
  none.iterations = 0;
  const SkeletonFitter::Result start = SkeletonFitter(none).Fit(problem, log.Callback());
  EXPECT_EQ(start.observed, std::vector<bool>(5, true));
  for (std::size_t f = 0; f < 5; ++f) EXPECT_EQ(start.root_positions[f], truth[f].root);
  // With neither a per-frame solve nor an iteration there is nothing to report. The log is also
  // still empty for the second fit, whose two iterations report 0/2 and 1/2.
  EXPECT_TRUE(log.values.empty());

  SkeletonFitter(options).Fit(problem, log.Callback());
  // One window: the forwarder maps its fraction straight through when there is no per-frame
  // share.
  EXPECT_EQ(log.values, (std::vector<double>{0.0, 0.5}));
}

TEST(SkeletonFitter, PerFrameSolveReportsEveryFiftyFramesAndCanBeCancelled) {
  const std::vector<State> truth = Scene().MakeMotion(Motion::kWalk, 120);
  const SkeletonFitter::Problem problem = Scene().MakeProblem(truth, 0.0, 0.0, 1);
  SkeletonFitter::Options options = NoWindowIterations();
  options.init_iterations = 1;
  ProgressLog log;
  // The per-frame phase covers the first 0.3 of the range and reports at frame 0 and then at frame
  // 50 as 0.3 * 50 / 120 = 0.125. The first value passes and the second is refused; the 1e-12
  // keeps rounding from letting 0.125 through.
  log.answer = [](double x) { return x < 0.3 * 50.0 / 120.0 - 1e-12; };
  const SkeletonFitter::Result result = SkeletonFitter(options).Fit(problem, log.Callback());
  EXPECT_EQ(log.values, (std::vector<double>{0.0, 0.3 * 50.0 / 120.0}));
  EXPECT_TRUE(result.cancelled);
  // Which frames are observed is already known when the solve is cancelled, so that list is
  // complete, while poses, costs and slots stay as in a fresh result.
  EXPECT_EQ(result.observed.size(), 120u);
  EXPECT_TRUE(result.root_positions.empty());
  EXPECT_TRUE(result.joint_rotations.empty());
  EXPECT_TRUE(result.cost_history.empty());
  ExpectNeutral(result.slots);
}

TEST(SkeletonFitter, OneWindowIsOnePassWithTheForwarder) {
  const std::vector<State> truth = Scene().MakeMotion(Motion::kWalk, 10);
  const SkeletonFitter::Problem problem = Scene().MakeProblem(truth, 0.005, 0.0, 1);
  SkeletonFitter::Options options;
  options.iterations = 4;
  options.tolerance = 0.0;
  options.init_iterations = 2;
  ProgressLog log;
  const SkeletonFitter::Result result = SkeletonFitter(options).Fit(problem, log.Callback());
  // One report from the per-frame phase plus one for each of the four iterations. The window phase
  // maps its fraction into [0.3, 1], giving 0.3, 0.475, 0.65 and 0.825.
  ASSERT_EQ(log.values.size(), 5u);
  EXPECT_EQ(log.values[0], 0.0);  // the per-frame solve's report for frame 0
  for (int i = 0; i < 4; ++i)
    EXPECT_NEAR(log.values[static_cast<std::size_t>(i) + 1], 0.3 + 0.7 * i / 4.0, 1e-12);
  EXPECT_EQ(result.cost_history.size(), 5u);
  EXPECT_FALSE(result.cancelled);
  ASSERT_EQ(result.segment_scales.size(), 9u);
  EXPECT_EQ(result.segment_scales.count("shoulder_width"), 1u);
  ASSERT_EQ(result.joint_scales.size(), Scene().skeleton().JointCount());
  // A joint's scale stretches its offset from its parent, so the shin scale sits on the foot joint
  // at the lower end of the shin. The finger joint belongs to no segment group and keeps exactly
  // 1.0.
  const auto shin = static_cast<std::size_t>(FindJoint(Scene().skeleton(), "LeftFoot"));
  EXPECT_EQ(result.joint_scales[shin], result.segment_scales.at("shin"));
  EXPECT_EQ(
      result
          .joint_scales[static_cast<std::size_t>(FindJoint(Scene().skeleton(), "LeftHandIndex2"))],
      1.0);
}

TEST(BlendWindows, CrossFadesRootsAndAlignsQuaternionSigns) {
  // Both windows hold ten frames and share frames 6 to 9. The roots are set to x = 0 in the first
  // and x = 1 in the second, so the blended x is directly the weight of the later window.
  const std::vector<FrameRange> plan = {{0, 10}, {6, 16}};
  std::vector<Fitted> windows(2);
  const Eigen::Quaterniond q(Eigen::AngleAxisd(0.4, Eigen::Vector3d(1, 2, 0).normalized()));
  Eigen::Quaterniond minus_q = q;
  // The same rotation with all coefficients negated. A blend has to treat the two windows as
  // agreeing instead of averaging opposite coefficients.
  minus_q.coeffs() = -q.coeffs();
  for (std::size_t i = 0; i < 2; ++i) {
    for (std::size_t f = plan[i].start; f < plan[i].end; ++f) {
      State s;
      s.root = Eigen::Vector3d(static_cast<double>(i), 0.0, 0.0);
      s.rotations = {i == 0 ? q : minus_q};
      windows[i].states.push_back(s);
    }
  }
  Fitted merged;
  BlendWindows(plan, windows, merged);
  ASSERT_EQ(merged.states.size(), 16u);
  for (std::size_t f = 0; f < 16; ++f) {
    // Over the four shared frames the later window rises as (k + 0.5) / 4.
    const double later = f < 6 ? 0.0 : f >= 10 ? 1.0 : (static_cast<double>(f - 6) + 0.5) / 4.0;
    // Shared frames 6, 7, 8 and 9 give 0.125, 0.375, 0.625 and 0.875. The half-frame shift keeps
    // the weights symmetric and lets both windows take part in every shared frame.
    EXPECT_NEAR(merged.states[f].root.x(), later, 1e-12) << f;
    const Eigen::Quaterniond& got = merged.states[f].rotations[0];
    // The absolute value accepts q or -q, since either is a correct result. The norm is checked
    // separately because a weighted sum of quaternions need not have unit length.
    EXPECT_NEAR(std::abs(got.coeffs().dot(q.coeffs())), 1.0, 1e-12) << f;
    EXPECT_NEAR(got.norm(), 1.0, 1e-12);
  }
}

// Keypoints of a body whose legs are 6 % longer than the rig's, fitted in three windows.
struct LongLegs {
  // Members are initialised in the order they are declared, and `truth` is made from `scene`, so
  // `scene` has to come first.
  SkeletonFitScene scene{testing::SyntheticRig().Proportions(1.0, 1.0, 1.06).Build()};
  std::vector<State> truth = scene.MakeMotion(Motion::kWalk, 100);
  SkeletonFitter::Problem problem;

  LongLegs() {
    problem = scene.MakeProblem(truth, 0.005, 0.05, 3);
    // Done after MakeProblem, which returns a whole problem and would overwrite it. The keypoints
    // keep the longer legs while the skeleton and slots are those of the plain rig, so the thigh
    // and shin scales have something to find.
    problem.skeleton = &Scene().skeleton();
    problem.slots = Scene().slots();
  }
};

TEST(RunWindows, SecondPassHoldsTheFrameWeightedMeanBody) {
  const LongLegs legs;
  SkeletonFitter::Options options;
  options.iterations = 6;
  options.threads = 3;
  // Neighbouring windows share ten frames, 30 to 39 and 62 to 71. Shared frames count in both
  // windows, which is why the lengths add up to 120 for a motion of 100 frames.
  const std::vector<FrameRange> plan = {{0, 40}, {30, 72}, {62, 100}};
  ProgressLog log;
  const Fitted merged = RunWindows(legs.problem, options, legs.truth, plan, log.Callback());

  // Pass 1 on its own, window by window, gives the scales and offsets that are averaged.
  std::vector<double> mean(SkeletonModel::kSegmentCount, 0.0);
  Eigen::Vector3d shoulder = Eigen::Vector3d::Zero();
  // Repeats the first pass by hand with the same options and the same slice of starting states, so
  // its averages can be compared with what RunWindows returns.
  for (const FrameRange& range : plan) {
    Fitted window;
    FitWindow(window,
              CutProblem(legs.problem, range),
              options,
              std::vector<State>(legs.truth.begin() + static_cast<std::ptrdiff_t>(range.start),
                                 legs.truth.begin() + static_cast<std::ptrdiff_t>(range.end)),
              nullptr);
    // Windows weigh by their length: 40 + 42 + 38 = 120 frames in all.
    const double w = static_cast<double>(range.end - range.start) / 120.0;
    // The three windows weigh 0.333, 0.35 and 0.317, so a longer window has more say in the common
    // body than a shorter one.
    for (std::size_t g = 0; g < mean.size(); ++g) mean[g] += w * window.scales[g];
    shoulder += w * window.offsets[5].offset;
  }
  ASSERT_EQ(merged.scales.size(), mean.size());
  for (std::size_t g = 0; g < mean.size(); ++g) EXPECT_NEAR(merged.scales[g], mean[g], 1e-9) << g;
  // A tolerance of 1e-9 leaves no room for another solve: the second pass has to keep the averaged
  // scales and offsets fixed and may change only the poses.
  EXPECT_LT((merged.offsets[5].offset - shoulder).norm(), 1e-9);
  // The true leg factor is 1.06, so 1.02 asks for a clear part of it. Without this line the
  // comparison would also pass if every scale had stayed at 1.
  EXPECT_GT(merged.scales[0], 1.02);  // the thighs came out longer
  EXPECT_EQ(merged.offsets[5].anchor_joint, legs.problem.slots[5].anchor_joint);
  EXPECT_EQ(merged.states.size(), 100u);
  EXPECT_FALSE(merged.cancelled);

  // Pass 1 reports into [0, 0.6], pass 2 into [0.6, 1].
  ASSERT_FALSE(log.values.empty());
  EXPECT_LE(*std::max_element(log.values.begin(), log.values.end()), 1.0);
  // The largest value is checked, not the last one, because reports can arrive from several
  // threads. A value above 0.6 shows that the second pass ran.
  EXPECT_GT(*std::max_element(log.values.begin(), log.values.end()), 0.6);
}

TEST(RunWindows, CancellingInPassOneSkipsPassTwo) {
  const LongLegs legs;
  SkeletonFitter::Options options;
  options.iterations = 6;
  options.threads = 2;
  const std::vector<FrameRange> plan = {{0, 55}, {45, 100}};
  ProgressLog log;
  // The threshold of 0.2 lies inside the [0, 0.6] share of the first pass, so the refusal falls
  // there.
  log.answer = [](double x) { return x < 0.2; };
  const Fitted merged = RunWindows(legs.problem, options, legs.truth, plan, log.Callback());
  EXPECT_TRUE(merged.cancelled);
  // Cancelling does not drop the poses: the windows are still blended, and the result has a state
  // for each of the 100 frames.
  EXPECT_EQ(merged.states.size(), 100u);
  for (const double x : log.values) EXPECT_LE(x, 0.6);
}

TEST(SkeletonFitter, StreamingCommitsStrideFramesPerWindow) {
  const std::vector<State> truth = Scene().MakeMotion(Motion::kWalk, 8);
  const SkeletonFitter::Problem problem = Scene().MakeProblem(truth, 0.005, 0.0, 1);
  SkeletonFitter::Options options;
  options.streaming.enabled = true;
  options.streaming.lag = 1;
  // Two frames are committed per window, so 8 frames need 4 windows, and the progress and the cost
  // history are counted in windows here, not in iterations.
  options.streaming.stride = 2;
  options.streaming.history = 3;
  options.streaming.iterations = 2;
  options.init_iterations = 2;
  ProgressLog log;
  const SkeletonFitter::Result result = SkeletonFitter(options).Fit(problem, log.Callback());
  // The per-frame report of frame 0, then one per window: frames 0-1, 2-3, 4-5 and 6-7.
  const std::vector<double> expected = {
      0.0, 0.3 + 0.7 * 0.25, 0.3 + 0.7 * 0.5, 0.3 + 0.7 * 0.75, 1.0};
  // Each window reports after it is done, so the last value is 1.0, unlike the iteration reports
  // above, which stop short of it. The values are 0, 0.475, 0.65, 0.825 and 1.
  ASSERT_EQ(log.values.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(log.values[i], expected[i], 1e-12);
  EXPECT_EQ(result.cost_history.size(), 4u);
  EXPECT_EQ(result.segment_scales.at("thigh"), 1.0);  // streaming windows solve no shape

  log.values.clear();
  // 0 and 0.475 pass and 0.65 is refused. That report follows the second window, so two windows
  // have left their cost in the history by then.
  log.answer = [](double x) { return x < 0.5; };
  const SkeletonFitter::Result cancelled = SkeletonFitter(options).Fit(problem, log.Callback());
  EXPECT_TRUE(cancelled.cancelled);
  EXPECT_EQ(cancelled.cost_history.size(), 2u);
}

}  // namespace
}  // namespace quorvel
