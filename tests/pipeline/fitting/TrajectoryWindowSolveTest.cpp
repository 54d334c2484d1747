/*
 * Checks the cost of one fitting window term by term, and then the solver that minimises it. The
 * cost cases start from a bare problem in which no term contributes, let a setup function switch
 * on one term, and compare the total with a value worked out by hand. The solver tests mostly run
 * on the noisy stick figure and check how the solve starts, stops, reports progress and marks
 * missing data, then how close it comes to the known truth. Both halves use FlattenStart to turn
 * the keypoints into the vector and active mask that the cost and median functions take.
 */
#include "TrajectoryTestScene.h"
#include "pipeline/fitting/TrajectoryFitter.h"
#include "support/CaseLabel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>

namespace quorvel {
namespace {

using testing::FigureTake;
using testing::FlattenStart;
using testing::MeanErrorM;
using testing::SceneNoise;
using Problem = TrajectoryFitter::Problem;
using Options = TrajectoryFitter::Options;

// A problem of `frames` frames and `slots` slots at the given positions (all valid), seen by
// one camera whose pixel coordinates are the point's x / z and y / z, with no observations.
Problem BareProblem(size_t frames, size_t slots, size_t cameras = 1) {
  Problem problem;
  problem.keypoint_count = slots;
  Eigen::Matrix<double, 3, 4> P = Eigen::Matrix<double, 3, 4>::Zero();
  // With an identity projection the depth is z itself, so the default point (0, 0, 1) lies in
  // front of the camera and lands on pixel (0, 0). Expected pixel errors can then be read straight
  // off the coordinates.
  P(0, 0) = P(1, 1) = P(2, 2) = 1.0;
  problem.cameras.assign(cameras, P);
  problem.observations.assign(frames,
                              std::vector<std::vector<TrajectoryFitter::Observation>>(
                                  cameras, std::vector<TrajectoryFitter::Observation>(slots)));
  problem.initial_positions.assign(frames, std::vector<Keypoint3D>(slots, {0.0, 0.0, 1.0, true}));
  // A case may move a point by a metre or more without a visible acceleration cost: a second
  // difference of 2 gives 0.5 * (2 / 1e9)^2 = 2e-18, far below the 1e-12 tolerance of the
  // comparison.
  problem.acc_sigma.assign(slots, 1e9);  // no acceleration cost unless a case sets one
  problem.pixel_sigma_scale.assign(slots, 1.0);
  return problem;
}

// Evaluates the cost at the starting positions without solving. The mask comes from the valid
// flags, and the bone lengths are passed separately, so a case that adds bones must also fill
// `lengths`, one entry per bone.
double CostOf(const Problem& problem, const Options& options, const std::vector<double>& lengths) {
  std::vector<std::uint8_t> active;
  const Eigen::VectorXd x = FlattenStart(problem, &active);
  return TrajectoryFitter::WindowCost(
      {problem, options, active, problem.initial_positions.size(), problem.keypoint_count},
      x,
      lengths);
}

// One cost term at a time, against its value worked out by hand.
struct CostCase {
  std::string label;
  // Edits a fresh problem of three frames and two slots, default options and an empty length list.
  // Three frames are the fewest that give a second difference.
  std::function<void(Problem&, Options&, std::vector<double>&)> setup;
  double expected;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the label in place of the
// raw bytes of the struct.
void PrintTo(const CostCase& c, std::ostream* os) { *os << c.label; }

class WindowCostTest : public ::testing::TestWithParam<CostCase> {};

TEST_P(WindowCostTest, MatchesTheTermWorkedOutByHand) {
  Problem problem = BareProblem(3, 2);
  Options options;
  std::vector<double> lengths;
  GetParam().setup(problem, options, lengths);
  EXPECT_NEAR(CostOf(problem, options, lengths), GetParam().expected, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    Terms,
    WindowCostTest,
    ::
        testing::
            Values(CostCase{"Nothing", [](Problem&, Options&, std::vector<double>&) {}, 0.0},
                   CostCase{"FloorAtZero",
                            [](Problem& p, Options&, std::vector<double>&) {
                              p.floor_keypoints = {1};
                              // The floor term is one-sided: height 0 is still free, and so are
                              // the other two frames, which stay at z = 1.
                              p.initial_positions[1][1].z = 0.0;
                            },
                            0.0},
                   CostCase{"FloorBelow",
                            [](Problem& p, Options&, std::vector<double>&) {
                              p.floor_keypoints = {1};
                              // 1 cm under the floor at a sigma of 5 mm is a residual of 2, so the
                              // cost is 0.5 * 2 * 2 = 2.
                              p.initial_positions[1][1].z = -0.01;
                            },
                            0.5 * (0.01 / 0.005) * (0.01 / 0.005)},
                   CostCase{"FloorInactiveSlot",
                            [](Problem& p, Options&, std::vector<double>&) {
                              p.floor_keypoints = {1};
                              // An invalid slot is left out of the active mask, and FlattenStart
                              // leaves its coordinates at zero, so the height given here does not
                              // even reach the vector.
                              p.initial_positions[1][1] = {0.0, 0.0, -0.01, false};
                            },
                            0.0},
                   CostCase{"AccelerationQuadratic",
                            [](Problem& p, Options&, std::vector<double>&) {
                              p.acc_sigma.assign(2, 0.1);
                              // The acceleration is the plain second difference per frame, not
                              // divided by the frame time: 0 - 2 * 0.02 + 0 = -0.04. Over a sigma
                              // of 0.1 that is 0.4, squared 0.16, for a cost of 0.08.
                              p.initial_positions[1][0].x = 0.02;  // a = (-0.04, 0, 0)
                            },
                            0.5 * 0.16},
                   CostCase{"AccelerationCauchy",
                            [](Problem& p, Options& o, std::vector<double>&) {
                              p.acc_sigma.assign(2, 0.1);
                              p.initial_positions[1][0].x = 0.02;
                              // A scale c turns the squared residual r^2 into c^2 * log(1 + r^2 /
                              // c^2). With c^2 = 0.25 and r^2 = 0.16 the cost is about 0.062,
                              // against 0.08 for the same motion in the quadratic case.
                              o.acc_cauchy_scale = 0.5;
                            },
                            0.5 * 0.25 * std::log1p(0.16 / 0.25)},
                   CostCase{"AccelerationNeedsThreeActiveFrames",
                            [](Problem& p, Options&, std::vector<double>&) {
                              p.acc_sigma.assign(2, 0.1);
                              p.initial_positions[1][0].x = 0.02;
                              // The only triple of frames now lacks its last member, so the term
                              // is dropped as a whole rather than computed from the two that
                              // remain.
                              p.initial_positions[2][0].valid = false;
                            },
                            0.0},
                   CostCase{"Anchor",
                            [](Problem& p, Options&, std::vector<double>&) {
                              p.anchors.push_back({1, std::vector<Keypoint3D>(3), 0.02});
                              // Only frame 2 has a valid target. It lies 0.03 from the slot, which
                              // is 1.5 sigmas, so the cost is 0.5 * 2.25 = 1.125. The far target
                              // of frame 0 is marked invalid and must add nothing.
                              p.anchors[0].targets[2] = {0.0, 0.03, 1.0, true};
                              p.anchors[0].targets[0] = {5.0, 5.0, 5.0, false};
                            },
                            0.03 * 0.03 / (2 * 0.02 * 0.02)},
                   CostCase{"ContactStep",
                            [](Problem& p, Options&, std::vector<double>&) {
                              // A step is weighted by the product of the contact values at its two
                              // ends: 0.5 * 0.8 = 0.4 for the first and 0.8 * 0 = 0 for the
                              // second. Both steps move 6 mm, but only the first costs anything:
                              // 0.5 * 0.4 * 2 * 2 = 0.8.
                              p.contacts.push_back({0, {0.5, 0.8, 0.0}});
                              p.initial_positions[1][0].y = 0.006;  // steps 0 -> 1 and 1 -> 2
                            },
                            0.5 * 0.4 * (0.006 / 0.003) * (0.006 / 0.003)},
                   CostCase{"Bone",
                            [](Problem& p, Options&, std::vector<double>& l) {
                              p.bones = {{0, 1}};
                              l = {0.02};
                              // With both slots otherwise at the same point, the x offset of slot
                              // 1 is the bone length. Being 0.03 too long counts as 3 sigmas, so
                              // the expected 4.5 fixes the default bone sigma at 1 cm.
                              p.initial_positions[0][1].x = 0.05;  // frame 0 too long by 0.03
                              p.initial_positions[1][1].x = 0.02;  // frame 1 right
                              // A bone with an inactive end is skipped in that frame; otherwise
                              // its missing end would count as a wrong length.
                              p.initial_positions[2][1].valid = false;
                            },
                            0.5 * 3.0 * 3.0},
                   CostCase{
                       "ReprojectionCauchy",
                       [](Problem& p, Options&, std::vector<double>&) {
                         p.initial_positions[0][0] = {0.3, 0.4, 1.0, true};
                         // The score acts as its square, outside the logarithm: 0.5^2 = 0.25. The
                         // residual is 4 px / 2 px = 2, and the default Cauchy scale of 3 gives
                         // the factor 9 / 2 = 4.5 and the ratio 4 / 9.
                         p.observations[0][0][0] = {0.3 + 4.0, 0.4, 0.5};  // 4 px off, sigma 2 px
                       },
                       0.25 * 4.5 * std::log1p(4.0 / 9.0)},
                   CostCase{"ReprojectionPixelSigmaScale",
                            [](Problem& p, Options& o, std::vector<double>&) {
                              o.cauchy_scale = 0.0;  // quadratic
                              // The scale multiplies the pixel sigma of this slot, 2 px * 2 = 4
                              // px, so 8 px off is a residual of 2.
                              p.pixel_sigma_scale[0] = 2.0;
                              p.observations[0][0][0] = {0.0, 8.0, 1.0};  // 8 px off, sigma 4 px
                            },
                            0.5 * 4.0},
                   CostCase{"ReprojectionBelowMinScore",
                            [](Problem& p, Options&, std::vector<double>&) {
                              // The largest double below 0.35, so the observation misses the
                              // default minimum score by the smallest possible amount.
                              p.observations[0][0][0] = {4.0, 0.0, std::nextafter(0.35, 0.0)};
                            },
                            0.0},
                   CostCase{"ReprojectionBehindCamera",
                            [](Problem& p, Options&, std::vector<double>&) {
                              // A point with negative depth gets no reprojection cost although it
                              // has a full-score observation. What is left is the tiny
                              // acceleration cost of z running -1, 1, 1, whose second difference
                              // is -2.
                              p.initial_positions[0][0].z = -1.0;
                              p.observations[0][0][0] = {4.0, 0.0, 1.0};
                            },
                            0.5 * std::pow(2.0 / 1e9, 2)}),
    testing::CaseLabel());

TEST(WindowSolveTest, AnEmptyWindowGivesAnEmptyResult) {
  // Zero frames must come back as empty lists, not as a starting cost or a cancelled solve.
  const auto result = TrajectoryFitter::SolveWindow(BareProblem(0, 3), Options{}, {});
  EXPECT_TRUE(result.positions.empty());
  EXPECT_TRUE(result.bone_lengths.empty());
  EXPECT_TRUE(result.cost_history.empty());
  EXPECT_TRUE(result.reprojection_error_px.empty());
  EXPECT_FALSE(result.cancelled);
}

TEST(WindowSolveTest, NoIterationsReturnsTheStartWithMedianLengths) {
  FigureTake scene(12);
  Options options;
  options.iterations = 0;
  const auto result = TrajectoryFitter::SolveWindow(scene.problem, options, {});
  // The history opens with the cost of the starting positions, so it has one entry even when no
  // iteration runs.
  ASSERT_EQ(result.cost_history.size(), 1u);
  for (size_t t = 0; t < 12; ++t) {
    for (size_t k = 0; k < scene.figure.Slots(); ++k) {
      const auto& start = scene.problem.initial_positions[t][k];
      const auto& got = result.positions[t][k];
      ASSERT_EQ(got.valid, start.valid);
      EXPECT_EQ(got.x, start.x);
      EXPECT_EQ(got.z, start.z);
    }
  }
  std::vector<std::uint8_t> active;
  const Eigen::VectorXd x = FlattenStart(scene.problem, &active);
  EXPECT_EQ(result.bone_lengths,
            TrajectoryFitter::MedianBoneLengths(
                {scene.problem, options, active, 12, scene.figure.Slots()}, x));
  // A negative count behaves like zero.
  options.iterations = -3;
  EXPECT_EQ(TrajectoryFitter::SolveWindow(scene.problem, options, {}).cost_history.size(), 1u);
}

TEST(WindowSolveTest, InvalidSlotsStayInvalidWithNanErrors) {
  FigureTake scene(10);
  // Slot 7 is missing throughout and slot 3 in one frame, though both still have observations. The
  // solve must not bring back a slot that has no starting position.
  for (auto& frame : scene.problem.initial_positions) frame[7].valid = false;
  scene.problem.initial_positions[4][3].valid = false;
  // An observation just below the minimum score and one exactly at it.
  scene.problem.observations[5][0][2].score = std::nextafter(0.35, 0.0);
  scene.problem.observations[5][1][2].score = 0.35;
  const auto result = TrajectoryFitter::SolveWindow(scene.problem, Options{}, {});
  ASSERT_EQ(result.reprojection_error_px.size(), 10u);
  for (size_t t = 0; t < 10; ++t) {
    EXPECT_FALSE(result.positions[t][7].valid);
    ASSERT_EQ(result.reprojection_error_px[t].size(), 3u);
    // NaN marks an error that was not measured, so it cannot be mistaken for a perfect 0.
    for (size_t c = 0; c < 3; ++c) EXPECT_TRUE(std::isnan(result.reprojection_error_px[t][c][7]));
  }
  EXPECT_FALSE(result.positions[4][3].valid);
  EXPECT_TRUE(result.positions[5][3].valid);
  EXPECT_TRUE(std::isnan(result.reprojection_error_px[4][0][3]));
  EXPECT_TRUE(std::isnan(result.reprojection_error_px[5][0][2]));
  // The minimum score is inclusive: an observation at exactly 0.35 is used and gets an error,
  // while the one just below it in camera 0 gets NaN.
  EXPECT_FALSE(std::isnan(result.reprojection_error_px[5][1][2]));
  EXPECT_LT(result.reprojection_error_px[5][1][2], 10.0);
}

TEST(WindowSolveTest, ReportsPlainPixelDistances) {
  FigureTake scene(4);
  Options options;
  // Without iterations the positions stay at the start, so the error can be recomputed here. It is
  // the raw distance in pixels, neither divided by the sigma nor weighted by the score of 0.9.
  options.iterations = 0;
  const auto result = TrajectoryFitter::SolveWindow(scene.problem, options, {});
  const auto& p = result.positions[2][1];
  const auto& obs = scene.problem.observations[2][1][1];
  const Eigen::Vector2d uv = testing::Project(scene.problem.cameras[1], {p.x, p.y, p.z});
  EXPECT_NEAR(
      result.reprojection_error_px[2][1][1], (uv - Eigen::Vector2d(obs.x, obs.y)).norm(), 1e-9);
}

TEST(MedianBoneLengthsTest, TakesTheUpperMedianAndAveragesMeasuredPairs) {
  Problem problem = BareProblem(4, 6);
  problem.bones = {{0, 1}, {2, 3}, {4, 5}};
  problem.symmetric_bones = {{0, 1}, {1, 2}};
  // Sorted, these are 0.30, 0.31, 0.40, 0.42. For an even count the upper of the two middle values
  // is taken, 0.40, not their mean 0.355.
  const double first[] = {0.40, 0.30, 0.42, 0.31};
  for (size_t t = 0; t < 4; ++t) {
    problem.initial_positions[t][1].x = first[t];
    problem.initial_positions[t][3].x = 0.38;
    problem.initial_positions[t][5].valid = false;  // bone 2 never measured
  }
  std::vector<std::uint8_t> active;
  const Eigen::VectorXd x = FlattenStart(problem, &active);
  Options options;
  // The symmetric pairs are changed twice after this point, so the expectations below rely on the
  // context referring to `problem` rather than holding a copy.
  const TrajectoryFitter::CostContext context{problem, options, active, 4, 6};
  problem.symmetric_bones.clear();
  auto lengths = TrajectoryFitter::MedianBoneLengths(context, x);
  EXPECT_NEAR(lengths[0], 0.40, 1e-12);
  EXPECT_NEAR(lengths[1], 0.38, 1e-12);
  EXPECT_EQ(lengths[2], 0.0);
  problem.symmetric_bones = {{0, 1}, {1, 2}};
  lengths = TrajectoryFitter::MedianBoneLengths(context, x);
  EXPECT_NEAR(lengths[0], 0.39, 1e-12);
  // Averaging with the unmeasured bone's 0 would halve this length to 0.195, so a pair counts only
  // when both of its bones were measured.
  EXPECT_NEAR(lengths[1], 0.39, 1e-12);  // its pair with the unmeasured bone stays apart
  EXPECT_EQ(lengths[2], 0.0);
}

TEST(WindowSolveTest, FittedLengthsReplaceGivenOnesOnlyWhenAsked) {
  FigureTake scene(15);
  scene.problem.bone_lengths.assign(scene.problem.bones.size(), 0.3);
  Options options;
  options.iterations = 3;
  const auto fitted = TrajectoryFitter::SolveWindow(scene.problem, options, {});
  // More than the starting entry means at least one step was accepted, so the fitted positions
  // really differ from the start.
  ASSERT_GT(fitted.cost_history.size(), 1u);
  // The reported lengths are the medians of the fitted positions.
  Problem refit = scene.problem;
  refit.initial_positions = fitted.positions;
  std::vector<std::uint8_t> active;
  const Eigen::VectorXd x = FlattenStart(refit, &active);
  EXPECT_EQ(
      fitted.bone_lengths,
      TrajectoryFitter::MedianBoneLengths({refit, options, active, 15, scene.figure.Slots()}, x));
  // The last bone is truly 0.3 long, so this is an exact comparison on purpose: a median of noisy
  // positions lands near 0.3 but not on it.
  for (double length : fitted.bone_lengths) EXPECT_NE(length, 0.3);
  options.fit_bone_lengths = false;
  const auto fixed = TrajectoryFitter::SolveWindow(scene.problem, options, {});
  EXPECT_EQ(fixed.bone_lengths, scene.problem.bone_lengths);
}

TEST(WindowSolveTest, AnIterationWithEveryTryRejectedEndsTheSolveWithoutAnEntry) {
  // Only anchors, every slot at its target: the cost is 0 and no step can lower it.
  Problem problem = BareProblem(5, 2, 0);
  // The starting positions are also constant over time, so the acceleration term is zero as well,
  // and there are no cameras to add a reprojection cost.
  problem.anchors.push_back({0, std::vector<Keypoint3D>(5, {0.0, 0.0, 1.0, true}), 0.01});
  int calls = 0;
  const auto result = TrajectoryFitter::SolveWindow(problem, Options{}, [&](double) {
    ++calls;
    return true;
  });
  // The single call is the one before the first iteration. A failed iteration neither reports
  // progress nor adds to the history.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(result.cost_history, std::vector<double>{0.0});
  EXPECT_FALSE(result.cancelled);
}

TEST(WindowSolveTest, ProgressFalseAtTheStartKeepsTheStartingPositions) {
  FigureTake scene(10);
  std::vector<double> fractions;
  const auto result = TrajectoryFitter::SolveWindow(scene.problem, Options{}, [&](double f) {
    fractions.push_back(f);
    return false;
  });
  EXPECT_TRUE(result.cancelled);
  EXPECT_EQ(fractions, std::vector<double>{0.0});
  // Cancelling before the first iteration still returns a complete result: the starting cost, the
  // starting positions and their pixel errors.
  EXPECT_EQ(result.cost_history.size(), 1u);
  EXPECT_EQ(result.positions[3][2].x, scene.problem.initial_positions[3][2].x);
  EXPECT_EQ(result.reprojection_error_px.size(), 10u);
}

TEST(WindowSolveTest, ProgressCountsIterationsAndCancelsLater) {
  FigureTake scene(10);
  Options options;
  // Keeps a small improvement from ending the solve early, so that the progress callback decides
  // when it stops.
  options.tolerance = 0.0;
  options.iterations = 4;
  std::vector<double> fractions;
  const auto result = TrajectoryFitter::SolveWindow(scene.problem, options, [&](double f) {
    fractions.push_back(f);
    // The size is checked after the push, so the third call is the first to return false. By then
    // two of four iterations are done, which gives the fractions 0, 0.25, 0.5 and a history of the
    // start plus two entries.
    return fractions.size() < 3;
  });
  EXPECT_EQ(fractions, (std::vector<double>{0.0, 0.25, 0.5}));
  EXPECT_TRUE(result.cancelled);
  EXPECT_EQ(result.cost_history.size(), 3u);
}

// Every accepted step lowers the cost. Refitting the bone lengths after a step may raise it
// again, which ends the solve, so only the last entry may rise.
TEST(WindowSolveTest, CostHistoryFallsAndStopsAtTheTolerance) {
  FigureTake scene(20);
  for (bool fit_bone_lengths : {false, true}) {
    Options options;
    options.fit_bone_lengths = fit_bone_lengths;
    const auto result = TrajectoryFitter::SolveWindow(scene.problem, options, {});
    const size_t n = result.cost_history.size();
    ASSERT_GE(n, 2u);
    EXPECT_LT(n, 16u);
    // With n = 6, the first five entries must fall when lengths are refitted, and all six when
    // they are fixed.
    const size_t falling = fit_bone_lengths ? n - 1 : n;
    for (size_t i = 1; i < falling; ++i) {
      EXPECT_LT(result.cost_history[i], result.cost_history[i - 1]) << "iteration " << i;
    }
  }
}

// Known truth: a moving figure seen by three cameras with pixel noise, dropouts and outliers.
struct AccuracyCase {
  std::string label;
  size_t frames;  // up to 128 the sparse path, beyond the banded one
  SceneNoise noise;
};

void PrintTo(const AccuracyCase& c, std::ostream* os) { *os << c.label; }

class WindowAccuracyTest : public ::testing::TestWithParam<AccuracyCase> {};

TEST_P(WindowAccuracyTest, BeatsPerFrameTriangulationAndKeepsBonesSteady) {
  const AccuracyCase& c = GetParam();
  FigureTake scene(c.frames, c.noise);
  const double start_error = MeanErrorM(scene.problem.initial_positions, scene.truth);
  const auto result = TrajectoryFitter::SolveWindow(scene.problem, Options{}, {});
  size_t counted = 0;
  const double error = MeanErrorM(result.positions, scene.truth, &counted);
  RecordProperty("triangulation_mm", std::to_string(start_error * 1000));
  RecordProperty("fit_mm", std::to_string(error * 1000));
  // The relative bound asks for a real gain over triangulation, and the absolute one of 12 mm
  // keeps a poor start from making that gain too easy.
  EXPECT_LT(error, 0.6 * start_error) << "triangulation " << start_error << " fit " << error;
  EXPECT_LT(error, 0.012);
  // Bone lengths of the fitted frames stay near the truth (std below 1 cm).
  for (size_t i = 0; i < scene.problem.bones.size(); ++i) {
    const auto [a, b] = scene.problem.bones[i];
    double sum = 0, sum2 = 0;
    size_t n = 0;
    for (const auto& frame : result.positions) {
      if (!frame[a].valid || !frame[b].valid) continue;
      const double l = (Eigen::Vector3d(frame[a].x, frame[a].y, frame[a].z) -
                        Eigen::Vector3d(frame[b].x, frame[b].y, frame[b].z))
                           .norm();
      sum += l;
      sum2 += l * l;
      ++n;
    }
    ASSERT_GT(n, 0u);
    const double mean = sum / static_cast<double>(n);
    // The variance is the mean of the squares minus the square of the mean. For a nearly constant
    // length rounding can make it slightly negative, and the clamp keeps the square root from
    // returning NaN.
    EXPECT_LT(std::sqrt(std::max(0.0, sum2 / static_cast<double>(n) - mean * mean)), 0.01)
        << "bone " << i;
    // Each bone is stored as parent and child, and the figure lists lengths by child slot, hence
    // the index `b` and not `i`.
    EXPECT_NEAR(result.bone_lengths[i], scene.figure.length[b], 0.015) << "bone " << i;
  }
}

// The noise values are, in order, pixel sigma, dropout share, outlier share, outlier distance in
// pixels and seed. At a dropout of 0.2 a slot is seen by at least two of three cameras with
// probability 0.512 + 0.384 = 0.896, so about a tenth of the starting keypoints are invalid.
INSTANTIATE_TEST_SUITE_P(Scenes,
                         WindowAccuracyTest,
                         ::testing::Values(AccuracyCase{"Clean", 30, {2.0, 0.0, 0.0, 80, 1}},
                                           AccuracyCase{"Dropouts", 40, {3.0, 0.2, 0.0, 80, 2}},
                                           AccuracyCase{"Outliers", 40, {2.0, 0.05, 0.08, 120, 3}},
                                           AccuracyCase{
                                               "LongBanded", 140, {2.0, 0.1, 0.03, 100, 4}}),
                         testing::CaseLabel());

// The Cauchy loss keeps outliers from pulling the fit: a nearly quadratic loss does worse.
TEST(WindowSolveTest, RobustLossResistsOutliers) {
  FigureTake scene(40, {2.0, 0.0, 0.15, 150, 8});
  const auto robust = TrajectoryFitter::SolveWindow(scene.problem, Options{}, {});
  Options quadratic;
  // An outlier 150 px away is 75 sigmas. At the default scale of 3 its Cauchy weight is 1 / (1 +
  // 25^2), about 0.0016; at a scale of 1e6 it is practically 1, the same as for a good
  // observation.
  quadratic.cauchy_scale = 1e6;
  const auto plain = TrajectoryFitter::SolveWindow(scene.problem, quadratic, {});
  const double robust_error = MeanErrorM(robust.positions, scene.truth);
  const double plain_error = MeanErrorM(plain.positions, scene.truth);
  EXPECT_LT(robust_error, 0.5 * plain_error) << robust_error << " vs " << plain_error;
}

TEST(WindowSolveTest, FloorAnchorsAndContactsShapeTheFit) {
  FigureTake scene(20, {2.0, 0.0, 0.0, 80, 5});
  // Push a foot through the floor in the observations' starting positions and pin slot 0 to
  // a fixed target; hold slot 6 still throughout.
  const Keypoint3D target{0.5, 0.5, 1.0, true};
  // The target is more than half a metre from the true pelvis in the first frame, so the
  // observations pull against it. The 1 mm sigma lets the anchor win to within the 1 cm checked
  // below.
  scene.problem.anchors.push_back({0, std::vector<Keypoint3D>(20, target), 0.001});
  scene.problem.contacts.push_back({6, std::vector<double>(20, 1.0)});
  Options options;
  // The observations show this foot swinging and walking on. A step sigma of 0.1 mm makes standing
  // still cheaper than following them, and the check allows 2 mm per frame.
  options.sigma_contact_step_m = 1e-4;
  const auto result = TrajectoryFitter::SolveWindow(scene.problem, options, {});
  for (size_t t = 0; t < 20; ++t) {
    const auto& p = result.positions[t][0];
    EXPECT_NEAR(p.x, 0.5, 0.01);
    EXPECT_NEAR(p.y, 0.5, 0.01);
    if (t > 0) {
      const auto& a = result.positions[t - 1][6];
      const auto& b = result.positions[t][6];
      EXPECT_LT(std::hypot(a.x - b.x, a.y - b.y, a.z - b.z), 0.002) << "frame " << t;
    }
  }
}

}  // namespace
}  // namespace quorvel
