/*
 * Fits short synthetic motions with FitWindow and compares the result with the states that
 * produced the keypoints. A test generates true states from a shared scene, turns them into a
 * problem, starts the fit from a disturbed or an exact copy of the truth, and reads states,
 * scales, offsets, cost history and the cancel flag from the result. The first tests pin down the
 * control flow: iteration count, progress calls, cancelling, tolerance, a non-finite cost and
 * badly shaped starts. The two parameterized suites then look at the solution itself, first at
 * which body-shape unknowns may move, then at how close a noisy fit comes to the truth.
 */
#include "pipeline/fitting/FitWindow.h"
#include "pipeline/fitting/SkeletonModel.h"
#include "support/CaseLabel.h"
#include "support/SkeletonFitScene.h"
#include "support/SyntheticRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>

namespace quorvel {
namespace {

using testing::Motion;
using testing::SkeletonFitScene;

// Built on the first call and shared by the tests here. Problems hold a pointer to its skeleton,
// so it has to outlive them, which the static storage ensures; it is const, so one test cannot
// change it for the next.
const SkeletonFitScene& Scene() {
  static const SkeletonFitScene scene;
  return scene;
}

// Starting states: the truth with every joint turned by up to `spread_rad` and the root moved.
std::vector<State> Perturbed(const std::vector<State>& truth,
                             double spread_rad,
                             std::uint32_t seed) {
  // The generator is seeded by the caller, so a test gets the same disturbed start on every run.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::vector<State> states = truth;
  for (State& s : states) {
    // The root moves by up to 0.05 along each axis, whatever `spread_rad` is.
    s.root += Eigen::Vector3d(unit(rng), unit(rng), unit(rng)) * 0.05;
    for (Eigen::Quaterniond& q : s.rotations) {
      const Eigen::Vector3d v(unit(rng), unit(rng), unit(rng));
      // The components of v lie in [-1, 1], so its norm is at most sqrt(3) and the division caps
      // the angle at `spread_rad`. With a spread of 0.2, v = (1, 1, 1) turns by the full 0.2 and v
      // = (1, 0, 0) by about 0.115. Multiplying on the right applies the turn in the joint's own
      // frame.
      q = q * Eigen::Quaterniond(
                  Eigen::AngleAxisd(spread_rad * v.norm() / std::sqrt(3.0), v.normalized()));
    }
  }
  return states;
}

struct KeypointErrors {
  double mean = 0.0;
  double worst = 0.0;
};

// Distances between the keypoints of the fitted and of the true states.
KeypointErrors CompareKeypoints(const SkeletonFitScene& scene,
                                const std::vector<State>& fitted,
                                const std::vector<State>& truth) {
  KeypointErrors errors;
  // The loop runs over `truth` and indexes `fitted` alike, so `fitted` needs at least as many
  // states. An empty `truth` leaves both errors at 0.
  for (std::size_t t = 0; t < truth.size(); ++t) {
    const BodyKeypoints a = scene.Keypoints(fitted[t]);
    const BodyKeypoints b = scene.Keypoints(truth[t]);
    for (std::size_t k = 0; k < kBodyKeypointCount; ++k) {
      const double d = Eigen::Vector3d(a[k].x - b[k].x, a[k].y - b[k].y, a[k].z - b[k].z).norm();
      // Each distance is divided by the total number of frame and slot pairs as it is added, so
      // the sum is already the mean when the loops end.
      errors.mean += d / static_cast<double>(truth.size() * kBodyKeypointCount);
      errors.worst = std::max(errors.worst, d);
    }
  }
  return errors;
}

TEST(FitWindow, NoIterationsKeepsTheStart) {
  const std::vector<State> truth = Scene().MakeMotion(Motion::kWalk, 6);
  const SkeletonFitter::Problem problem = Scene().MakeProblem(truth, 0.01, 0.0, 1);
  SkeletonFitter::Options options;
  options.iterations = 0;
  const std::vector<State> start = Perturbed(truth, 0.2, 2);
  Fitted result;
  FitWindow(result, problem, options, start, nullptr);
  ASSERT_EQ(result.states.size(), start.size());
  for (std::size_t t = 0; t < start.size(); ++t) {
    // Compared exactly, without a tolerance: with no iterations the starting states have to come
    // back bit for bit.
    EXPECT_EQ(result.states[t].root, start[t].root);
    EXPECT_EQ(result.states[t].rotations[3].coeffs(), start[t].rotations[3].coeffs());
  }
  EXPECT_EQ(result.scales, std::vector<double>(SkeletonModel::kSegmentCount, 1.0));
  EXPECT_EQ(result.offsets[5].offset, problem.slots[5].offset);
  // The cost of the start is recorded even when no iteration runs.
  EXPECT_EQ(result.cost_history.size(), 1u);
  EXPECT_FALSE(result.cancelled);
}

TEST(FitWindow, CancelledAtTheFirstProgressCall) {
  const std::vector<State> truth = Scene().MakeMotion(Motion::kWalk, 6);
  const SkeletonFitter::Problem problem = Scene().MakeProblem(truth, 0.01, 0.0, 1);
  const std::vector<State> start = Perturbed(truth, 0.2, 2);
  std::vector<double> calls;
  Fitted result;
  FitWindow(result, problem, SkeletonFitter::Options(), start, [&](double x) {
    // The first call comes with 0.0, before a step is taken. Answering false there ends the fit,
    // so the log holds one value, the history holds the starting cost alone and the states are
    // those of the start.
    calls.push_back(x);
    return false;
  });
  EXPECT_TRUE(result.cancelled);
  EXPECT_EQ(calls, std::vector<double>{0.0});
  EXPECT_EQ(result.cost_history.size(), 1u);
  EXPECT_EQ(result.states[2].root, start[2].root);
}

TEST(FitWindow, ProgressRunsOverTheIterations) {
  const std::vector<State> truth = Scene().MakeMotion(Motion::kWalk, 6);
  const SkeletonFitter::Problem problem = Scene().MakeProblem(truth, 0.01, 0.0, 1);
  SkeletonFitter::Options options;
  options.iterations = 4;
  // A zero tolerance keeps small improvements from ending the fit early, so all four iterations
  // run and the counts below are exact.
  options.tolerance = 0.0;
  std::vector<double> calls;
  Fitted result;
  FitWindow(result, problem, options, Perturbed(truth, 0.3, 2), [&](double x) {
    calls.push_back(x);
    return true;
  });
  // Iteration i reports i / 4 before it runs, so 1.0 is not reported. The history is one longer
  // than this list because it also holds the starting cost.
  EXPECT_EQ(calls, (std::vector<double>{0.0, 0.25, 0.5, 0.75}));
  EXPECT_EQ(result.cost_history.size(), 5u);
  for (std::size_t i = 1; i < result.cost_history.size(); ++i) {
    EXPECT_LT(result.cost_history[i], result.cost_history[i - 1]);
  }
}

TEST(FitWindow, NonFiniteCostRejectsEveryTry) {
  const std::vector<State> truth = Scene().MakeMotion(Motion::kRest, 4);
  SkeletonFitter::Problem problem = Scene().MakeProblem(truth, 0.01, 0.0, 1);
  // One NaN coordinate makes the whole cost NaN. Comparisons with NaN are false, so no try can
  // count as an improvement; the history stays at the starting cost and the states stay at the
  // start.
  problem.keypoints[1][9].x = std::numeric_limits<double>::quiet_NaN();
  const std::vector<State> start = Perturbed(truth, 0.2, 2);
  Fitted result;
  FitWindow(result, problem, SkeletonFitter::Options(), start, nullptr);
  ASSERT_EQ(result.cost_history.size(), 1u);
  EXPECT_TRUE(std::isnan(result.cost_history[0]));
  EXPECT_EQ(result.states[1].root, start[1].root);
}

TEST(FitWindow, ALargeToleranceStopsAfterTheFirstAcceptedStep) {
  const std::vector<State> truth = Scene().MakeMotion(Motion::kWalk, 6);
  const SkeletonFitter::Problem problem = Scene().MakeProblem(truth, 0.01, 0.0, 1);
  SkeletonFitter::Options options;
  options.tolerance = 1.0;
  Fitted result;
  FitWindow(result, problem, options, Perturbed(truth, 0.3, 2), nullptr);
  // Two entries are the starting cost and the cost after one accepted step, although the options
  // allow more iterations.
  EXPECT_EQ(result.cost_history.size(), 2u);
}

TEST(FitWindow, RejectsStartingStatesOfTheWrongShape) {
  const std::vector<State> truth = Scene().MakeMotion(Motion::kRest, 3);
  const SkeletonFitter::Problem problem = Scene().MakeProblem(truth, 0.0, 0.0, 1);
  Fitted result;
  std::vector<State> short_list(truth.begin(), truth.begin() + 2);
  EXPECT_THROW(FitWindow(result, problem, SkeletonFitter::Options(), short_list, nullptr),
               std::invalid_argument);
  std::vector<State> few_joints = truth;
  // The number of states is right here and only the middle one lacks a joint, so a check of the
  // list length or of the first state alone would miss it.
  few_joints[1].rotations.pop_back();
  EXPECT_THROW(FitWindow(result, problem, SkeletonFitter::Options(), few_joints, nullptr),
               std::invalid_argument);
}

struct ShapeCase {
  std::string label;
  int offset_mode;
  bool fit_scales;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the label in messages
// instead of the raw bytes of the struct.
void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.label; }

class FitWindowShape : public ::testing::TestWithParam<ShapeCase> {};

// Keypoints of a body with 8 % longer legs than the rig, fitted with the rig.
TEST_P(FitWindowShape, FreesOnlyWhatTheOptionsSolve) {
  const ShapeCase& c = GetParam();
  const SkeletonFitScene long_legs(testing::SyntheticRig().Proportions(1.0, 1.0, 1.08).Build());
  const std::vector<State> truth = long_legs.MakeMotion(Motion::kSquat, 20);
  SkeletonFitter::Problem problem = long_legs.MakeProblem(truth, 0.0, 0.0, 3);
  // The keypoints stay those of the long-legged body, but the skeleton and slots become those of
  // the plain rig. The mismatch has to be taken up by whichever of scales and offsets the case
  // frees.
  problem.skeleton = &Scene().skeleton();
  problem.slots = Scene().slots();
  SkeletonFitter::Options options;
  options.offset_mode = c.offset_mode;
  options.fit_segment_scales = c.fit_scales;
  Fitted result;
  // Starting from the true states leaves body shape as the main thing to solve for.
  FitWindow(result, problem, options, truth, nullptr);
  double frozen_moved = 0.0;  // largest move of a frozen offset
  double free_moved = 0.0;    // largest move of a freed offset
  for (std::size_t k = 0; k < kBodyKeypointCount; ++k) {
    const double moved = (result.offsets[k].offset - problem.slots[k].offset).norm();
    if (OffsetModeFreesSlot(c.offset_mode, k)) {
      free_moved = std::max(free_moved, moved);
    } else {
      frozen_moved = std::max(frozen_moved, moved);
    }
    EXPECT_EQ(result.offsets[k].anchor_joint, problem.slots[k].anchor_joint);
  }
  EXPECT_LT(frozen_moved, 1e-6);
  // Mode 0 makes no demand on `free_moved`, which stays 0 when no slot is freed.
  if (c.offset_mode > 0) {
    EXPECT_GT(free_moved, 1e-4);
  }
  if (c.fit_scales) {
    // The true factor is 1.08. The bound asks for a clear part of it, not for full recovery.
    EXPECT_GT(result.scales[0], 1.03);  // thigh
    EXPECT_GT(result.scales[1], 1.03);  // shin
  } else {
    for (const double s : result.scales) EXPECT_NEAR(s, 1.0, 1e-6);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes,
                         FitWindowShape,
                         ::testing::Values(ShapeCase{"ScalesOnly", 0, true},
                                           ShapeCase{"OffsetsOnly", 1, false},
                                           ShapeCase{"Both", 2, true},
                                           ShapeCase{"Neither", 0, false}),
                         testing::CaseLabel());

struct RecoveryCase {
  std::string label;
  Motion motion;
  std::size_t frames;
  bool shared;  // shared unknowns (dense path) or none (sparse path for short windows)
};

void PrintTo(const RecoveryCase& c, std::ostream* os) { *os << c.label; }

class FitWindowRecovery : public ::testing::TestWithParam<RecoveryCase> {};

TEST_P(FitWindowRecovery, ComesBackToTheTrueMotion) {
  const RecoveryCase& c = GetParam();
  const std::vector<State> truth = Scene().MakeMotion(c.motion, c.frames);
  const SkeletonFitter::Problem problem = Scene().MakeProblem(truth, 0.01, 0.1, 5);
  SkeletonFitter::Options options;
  // Shared cases keep the default options, so they rely on those defaults leaving offsets or
  // scales free.
  if (!c.shared) {
    options.offset_mode = 0;
    options.fit_segment_scales = false;
  }
  Fitted result;
  FitWindow(result, problem, options, Perturbed(truth, 0.25, 6), nullptr);
  EXPECT_LT(result.cost_history.back(), 0.05 * result.cost_history.front());
  // Keypoints carry 1 cm of noise per coordinate and one in ten is missing.
  const KeypointErrors errors = CompareKeypoints(Scene(), result.states, truth);
  // Noise of 1 cm on three coordinates is about 1.7 cm per point (0.01 * sqrt(3)), so a mean below
  // 1 cm shows that the fit smooths the noise instead of following it.
  EXPECT_LT(errors.mean, 0.01);
  EXPECT_LT(errors.worst, 0.04);
}

// The walk runs with and without shared unknowns over the same 30 frames, so those two cases
// differ only in what is solved.
INSTANTIATE_TEST_SUITE_P(Motions,
                         FitWindowRecovery,
                         ::testing::Values(RecoveryCase{"WalkShared", Motion::kWalk, 30, true},
                                           RecoveryCase{"WalkSparse", Motion::kWalk, 30, false},
                                           RecoveryCase{"SquatShared", Motion::kSquat, 30, true},
                                           RecoveryCase{
                                               "ArmRaiseSparse", Motion::kArmRaise, 45, false}),
                         testing::CaseLabel());

}  // namespace
}  // namespace quorvel
