/*
 * Checks that fitting a long take in overlapping windows equals solving the windows one at a time
 * and merging them by hand. The expected side plans the windows, slices the problem, solves each
 * slice and compares the cross-faded result with what Fit returns. When bone lengths are fitted
 * there are two passes: the second restarts from the first pass's positions with the averaged
 * lengths held fixed. The progress callback also controls the run, since returning false cancels
 * it.
 */
#include "TrajectoryTestScene.h"
#include "pipeline/fitting/TrajectoryFitter.h"
#include "pipeline/fitting/WindowMerge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

namespace quorvel {
namespace {

using testing::FigureTake;
using testing::MeanErrorM;
using Options = TrajectoryFitter::Options;
using Problem = TrajectoryFitter::Problem;
using Result = TrajectoryFitter::Result;

// Two windows [0, 40) and [30, 70) sharing ten frames.
Options TwoWindowOptions(bool fit_bone_lengths) {
  // A window of 40 frames with an overlap of 10 advances by 30, so a take of 70 frames splits into
  // exactly two. The flag also selects the number of passes, two when lengths are fitted and one
  // otherwise.
  Options options;
  options.window = {40, 10};
  options.fit_bone_lengths = fit_bone_lengths;
  options.iterations = 6;
  return options;
}

// Equality is exact on purpose: frames covered by one window have to be passed through without any
// blending arithmetic. The size assertion leaves only this helper, and the calling test carries
// on.
void ExpectSamePositions(const std::vector<Keypoint3D>& a, const std::vector<Keypoint3D>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t k = 0; k < a.size(); ++k) {
    EXPECT_EQ(a[k].valid, b[k].valid) << "slot " << k;
    EXPECT_EQ(a[k].x, b[k].x) << "slot " << k;
    EXPECT_EQ(a[k].y, b[k].y) << "slot " << k;
    EXPECT_EQ(a[k].z, b[k].z) << "slot " << k;
  }
}

// Equal values, or both NaN (no error computed).
void ExpectSameError(double a, double b, size_t frame) {
  // NaN never compares equal to itself, so a plain EXPECT_EQ would fail on two frames that both
  // have no error.
  if (std::isnan(a) || std::isnan(b)) {
    EXPECT_TRUE(std::isnan(a) && std::isnan(b)) << "frame " << frame;
  } else {
    EXPECT_EQ(a, b) << "frame " << frame;
  }
}

// The merged result of two windows against the window results themselves.
void ExpectCrossFade(const Result& merged,
                     const std::vector<FrameRange>& plan,
                     const std::vector<Result>& windows) {
  ASSERT_EQ(merged.positions.size(), plan.back().end);
  for (size_t j = 0; j < merged.positions.size(); ++j) {
    // With the plan [0, 40) and [30, 70), frames 0 to 29 belong to the first window alone, 30 to
    // 39 to both and 40 to 69 to the second alone. Window results count from their own start, so
    // frame 45 is entry 15 of the second window.
    const bool in_first = j < plan[0].end;
    const bool in_second = j >= plan[1].start;
    if (in_first && !in_second) {
      ExpectSamePositions(merged.positions[j], windows[0].positions[j]);
      ExpectSameError(
          merged.reprojection_error_px[j][1][2], windows[0].reprojection_error_px[j][1][2], j);
      continue;
    }
    if (!in_first) {
      ExpectSamePositions(merged.positions[j], windows[1].positions[j - plan[1].start]);
      continue;
    }
    // Dividing by the sum of the weights keeps the result an average whatever they add up to.
    // Weights of 0.25 and 0.75 give a quarter of the first window's value plus three quarters of
    // the second's. One coordinate of slot 4 stands for the frame.
    const double m0 = CrossFadeWeight(plan, 0, j);
    const double m1 = CrossFadeWeight(plan, 1, j);
    const auto& p0 = windows[0].positions[j][4];
    const auto& p1 = windows[1].positions[j - plan[1].start][4];
    EXPECT_NEAR(merged.positions[j][4].y, (m0 * p0.y + m1 * p1.y) / (m0 + m1), 1e-12);
    // Errors are not blended: the whole frame comes from the window with the larger say, and the
    // second window wins at exactly 0.5. Blending could also spread a NaN from one window into the
    // other's value.
    const auto& errors = (m1 >= 0.5 ? windows[1].reprojection_error_px[j - plan[1].start]
                                    : windows[0].reprojection_error_px[j]);
    ExpectSameError(merged.reprojection_error_px[j][0][4], errors[0][4], j);
  }
  EXPECT_EQ(merged.cost_history,
            MergeCostHistories({&windows[0].cost_history, &windows[1].cost_history}));
}

TEST(BatchFitTest, OneWindowIsTheWindowSolveWithTheCallersCallback) {
  // Thirty frames are expected to fit in a single window under the default options, so no merging
  // is involved.
  FigureTake take(30, {2.0, 0.1, 0.05, 80, 4});
  const Options options;
  std::vector<double> fit_calls, solve_calls;
  const auto fitted = TrajectoryFitter(options).Fit(take.problem, [&](double f) {
    fit_calls.push_back(f);
    return true;
  });
  const auto solved = TrajectoryFitter::SolveWindow(take.problem, options, [&](double f) {
    solve_calls.push_back(f);
    return true;
  });
  // Equal sequences mean that the fractions reach the caller unscaled, in the same order and
  // number as from a direct solve.
  EXPECT_EQ(fit_calls, solve_calls);
  EXPECT_EQ(fitted.cost_history, solved.cost_history);
  EXPECT_EQ(fitted.bone_lengths, solved.bone_lengths);
  for (size_t t = 0; t < 30; ++t) ExpectSamePositions(fitted.positions[t], solved.positions[t]);
}

TEST(BatchFitTest, AnEmptyTakeGivesAnEmptyResult) {
  // The problem is well formed, with three keypoints, one bone and matching sigma arrays, but it
  // has no frames. Even the bone lengths must then come back empty, although a bone is listed.
  Problem problem;
  problem.keypoint_count = 3;
  problem.bones = {{0, 1}};
  problem.acc_sigma.assign(3, 0.01);
  problem.pixel_sigma_scale.assign(3, 1.0);
  const auto result = TrajectoryFitter(Options{}).Fit(problem, {});
  EXPECT_TRUE(result.positions.empty());
  EXPECT_TRUE(result.bone_lengths.empty());
  EXPECT_TRUE(result.cost_history.empty());
  EXPECT_TRUE(result.reprojection_error_px.empty());
  EXPECT_FALSE(result.cancelled);
}

TEST(BatchFitTest, OnePassCrossFadesTheWindowsAndAveragesTheirLengths) {
  FigureTake take(70, {2.0, 0.1, 0.05, 80, 6});
  const Options options = TwoWindowOptions(false);
  const auto plan = PlanWindows(70, options.window);
  ASSERT_EQ(plan.size(), 2u);
  std::vector<Result> windows;
  // The expected windows are solved one after another with the same options and no callback, so
  // reporting progress must not alter the numbers.
  for (const auto& range : plan) {
    windows.push_back(TrajectoryFitter::SolveWindow(
        TrajectoryFitter::SliceProblem(take.problem, range), options, {}));
  }
  // The callback may be called from more than one thread when several windows are solved, so the
  // list is guarded.
  std::mutex mutex;
  std::vector<double> fractions;
  const auto merged = TrajectoryFitter(options).Fit(take.problem, [&](double f) {
    std::lock_guard<std::mutex> lock(mutex);
    fractions.push_back(f);
    return true;
  });
  EXPECT_FALSE(merged.cancelled);
  ExpectCrossFade(merged, plan, windows);
  for (size_t b = 0; b < merged.bone_lengths.size(); ++b) {
    // Each length is weighted by the frames of its window, 40 and 40. Overlapping frames count
    // twice, which is why the divisor is 80 and not 70. Lengths of 0.40 and 0.42 average to 0.41.
    EXPECT_NEAR(merged.bone_lengths[b],
                (40 * windows[0].bone_lengths[b] + 40 * windows[1].bone_lengths[b]) / 80,
                1e-12);
  }
  // Without this the range check below would pass on an empty list. The order of the fractions is
  // not checked.
  ASSERT_FALSE(fractions.empty());
  for (double f : fractions) {
    EXPECT_GE(f, 0.0);
    EXPECT_LE(f, 1.0);
  }
}

TEST(BatchFitTest, TwoPassesRefitEveryWindowWithTheAveragedLengths) {
  FigureTake take(70, {2.0, 0.1, 0.05, 80, 7});
  const Options options = TwoWindowOptions(true);
  const auto plan = PlanWindows(70, options.window);
  // The passes worked out window by window.
  std::vector<Result> first;
  for (const auto& range : plan) {
    first.push_back(TrajectoryFitter::SolveWindow(
        TrajectoryFitter::SliceProblem(take.problem, range), options, {}));
  }
  std::vector<double> averaged(first[0].bone_lengths.size());
  for (size_t b = 0; b < averaged.size(); ++b) {
    averaged[b] = (40 * first[0].bone_lengths[b] + 40 * first[1].bone_lengths[b]) / 80;
  }
  // The second pass differs from the first only in holding the bone lengths fixed.
  Options fixed = options;
  fixed.fit_bone_lengths = false;
  std::vector<Result> second;
  for (size_t i = 0; i < plan.size(); ++i) {
    Problem slice = TrajectoryFitter::SliceProblem(take.problem, plan[i]);
    // The slice brings the take's original starting positions, so they are replaced by the first
    // pass's result for the same window before solving again.
    slice.initial_positions = first[i].positions;
    slice.bone_lengths = averaged;
    second.push_back(TrajectoryFitter::SolveWindow(slice, fixed, {}));
    // With fitting switched off the lengths must come back exactly as given. Both windows then
    // agree, which is why the merged lengths below can be compared without a tolerance.
    EXPECT_EQ(second.back().bone_lengths, averaged);
  }
  std::mutex mutex;
  double highest = 0.0;
  const auto merged = TrajectoryFitter(options).Fit(take.problem, [&](double f) {
    std::lock_guard<std::mutex> lock(mutex);
    highest = std::max(highest, f);
    return true;
  });
  ExpectCrossFade(merged, plan, second);
  EXPECT_EQ(merged.bone_lengths, averaged);
  // Progress that stopped at one half after the first pass would fail this bound.
  EXPECT_GT(highest, 0.6);
  EXPECT_LE(highest, 1.0);
  for (size_t b = 0; b < averaged.size(); ++b) {
    // The figure's length table is offset by one: bone b is described by entry b + 1.
    EXPECT_NEAR(averaged[b], take.figure.length[b + 1], 0.01) << "bone " << b;
  }
}

TEST(BatchFitTest, CancellingInTheFirstPassSkipsTheSecond) {
  FigureTake take(70);
  int calls = 0;
  const auto result = TrajectoryFitter(TwoWindowOptions(true)).Fit(take.problem, [&](double) {
    ++calls;
    return false;
  });
  // There are two windows but only one call: the first false has to silence the other window and
  // keep the second pass from starting.
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(result.cancelled);
  // Every window stopped before its first step: the starting positions come back.
  for (size_t t = 0; t < 70; ++t) {
    for (size_t k = 0; k < take.figure.Slots(); ++k) {
      const auto& start = take.problem.initial_positions[t][k];
      ASSERT_EQ(result.positions[t][k].valid, start.valid);
      // A small tolerance is needed because frames 30 to 39 are still cross-faded, and averaging
      // two equal values can round.
      EXPECT_NEAR(result.positions[t][k].x, start.x, 1e-12);
    }
  }
  // Both windows stopped before a step, and their histories merge into a single entry, not one per
  // window.
  EXPECT_EQ(result.cost_history.size(), 1u);
}

TEST(BatchFitTest, WindowsWithoutACallbackFitQuietly) {
  FigureTake take(70, {2.0, 0.05, 0.05, 100, 9});
  const auto result = TrajectoryFitter(TwoWindowOptions(true)).Fit(take.problem, {});
  EXPECT_FALSE(result.cancelled);
  // The fit must cut the mean error to below 70 percent of the starting one, so a start of 0.05
  // would have to end under 0.035.
  EXPECT_LT(MeanErrorM(result.positions, take.truth),
            0.7 * MeanErrorM(take.problem.initial_positions, take.truth));
}

}  // namespace
}  // namespace quorvel
