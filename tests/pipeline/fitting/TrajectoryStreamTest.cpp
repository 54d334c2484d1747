/*
 * Checks the sliding-window fit, both through a Stream fed one frame at a time and through Fit
 * with streaming enabled. A pushed frame joins a window of held frames, and once enough newer
 * frames have arrived the stream solves that window and returns the frames that are due. The tests
 * pin down this schedule, compare one push with a direct SolveWindow call, and follow the bone
 * lengths learned from window to window. The rest cover progress, cancellation and empty input in
 * Fit.
 */
#include "TrajectoryTestScene.h"
#include "pipeline/fitting/TrajectoryFitter.h"
#include "support/CaseLabel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

namespace quorvel {
namespace {

using testing::FigureTake;
using testing::MeanErrorM;
using testing::StudioProjections;
using FrameInput = TrajectoryFitter::FrameInput;
using Options = TrajectoryFitter::Options;
using Problem = TrajectoryFitter::Problem;

// Sets one iteration per window for streaming, apart from options.iterations, which stays at its
// default here.
Options StreamOptions(size_t lag, size_t stride, size_t history) {
  Options options;
  options.streaming.enabled = true;
  options.streaming.lag = lag;
  options.streaming.stride = stride;
  options.streaming.history = history;
  options.streaming.iterations = 1;
  return options;
}

// Which frames each push returns, for a few stream shapes.
struct ScheduleCase {
  std::string label;
  size_t lag, stride, history;
  size_t pushes;
  // Returned frames of push p (1-based) as a function of p.
  std::vector<size_t> (*expected)(size_t push);
};

void PrintTo(const ScheduleCase& c, std::ostream* os) { *os << c.label; }

class StreamScheduleTest : public ::testing::TestWithParam<ScheduleCase> {};

TEST_P(StreamScheduleTest, ReturnsTheExpectedFramesAndHoldsFewFrames) {
  const ScheduleCase& c = GetParam();
  FigureTake take(c.pushes);
  TrajectoryFitter::Stream stream(take.problem, StreamOptions(c.lag, c.stride, c.history));
  // A stride of 0 behaves as 1, and the bound on held frames has to use the same value.
  const size_t s = std::max<size_t>(c.stride, 1);
  for (size_t p = 1; p <= c.pushes; ++p) {
    const auto out = stream.Push(take.Frame(p - 1));
    std::vector<size_t> frames;
    for (const auto& frame : out) {
      frames.push_back(frame.frame);
      EXPECT_EQ(frame.positions.size(), take.figure.Slots());
      // There is one error list per camera, and the take has three cameras.
      EXPECT_EQ(frame.reprojection_error_px.size(), 3u);
    }
    EXPECT_EQ(frames, c.expected(p)) << "push " << p;
    // The stream must forget old frames. With history 15, lag 3 and stride 1 it may hold 19,
    // however many are pushed.
    EXPECT_LE(stream.HeldFrames(), c.history + c.lag + s) << "push " << p;
  }
  EXPECT_EQ(stream.Pushed(), c.pushes);
}

// With lag L and stride 1, push p returns frame p - 1 - L, so a lag of 3 gives frame 0 at push 4.
// No case flushes the tail: the last frames within the lag are never returned by Push.
INSTANTIATE_TEST_SUITE_P(
    Shapes,
    StreamScheduleTest,
    ::testing::Values(
        ScheduleCase{
            "NoLagNoHistory", 0, 1, 0, 6, [](size_t p) { return std::vector<size_t>{p - 1}; }},
        ScheduleCase{
            "LiveDefaults",
            3,
            1,
            15,
            30,
            [](size_t p) { return p <= 3 ? std::vector<size_t>{} : std::vector<size_t>{p - 4}; }},
        ScheduleCase{"StrideTwo",
                     0,
                     2,
                     4,
                     9,
                     [](size_t p) {
                       // Frames come in pairs on even pushes: push 2 returns frames 0 and 1. Push
                       // 9 is odd, so frame 8 is still waiting when the test ends.
                       return p % 2 ? std::vector<size_t>{} : std::vector<size_t>{p - 2, p - 1};
                     }},
        ScheduleCase{
            "StrideZeroIsOne",
            2,
            0,
            3,
            8,
            [](size_t p) { return p <= 2 ? std::vector<size_t>{} : std::vector<size_t>{p - 3}; }}),
    testing::CaseLabel());

// Push n (n >= 19) solves frames n-19 .. n-1, the returned ones starting from what was
// returned, and returns frame n-4; the kept sparse analysis changes nothing.
TEST(StreamTest, EachPushSolvesTheWindowEndingAtTheNewestFrame) {
  FigureTake take(26);
  // Per-frame contact weights and anchor targets travel with the pushed frames.
  take.problem.contacts.push_back({6, std::vector<double>(26, 0.0)});
  take.problem.anchors.push_back({7, std::vector<Keypoint3D>(26), 0.005});
  for (size_t t = 0; t < 26; ++t) {
    take.problem.contacts[0].weights[t] = 0.5 + 0.02 * static_cast<double>(t);
    // Targets are set in every third frame and lie 2 cm off the truth in x, so ignoring or
    // misplacing them would change the solution.
    if (t % 3 == 0) {
      const auto& p = take.truth[t][7];
      take.problem.anchors[0].targets[t] = {p.x() + 0.02, p.y(), p.z(), true};
    }
  }
  const Options options = StreamOptions(3, 1, 15);
  TrajectoryFitter::Stream stream(take.problem, options);
  std::vector<std::vector<Keypoint3D>> returned;
  // Frame 25 is held back, because its push is the one compared in detail.
  for (size_t t = 0; t < 25; ++t) {
    FrameInput input = take.Frame(t);
    input.contact_weights.assign(take.figure.Slots(), 0.0);
    input.contact_weights[6] = take.problem.contacts[0].weights[t];
    input.anchor_targets.assign(take.figure.Slots(), Keypoint3D{});
    input.anchor_targets[7] = take.problem.anchors[0].targets[t];
    for (auto& frame : stream.Push(std::move(input))) returned.push_back(frame.positions);
  }
  // The first three of the 25 pushes return nothing because of the lag, which leaves frames 0 to
  // 21.
  ASSERT_EQ(returned.size(), 22u);
  FrameInput last = take.Frame(25);
  last.contact_weights.assign(take.figure.Slots(), 0.0);
  last.contact_weights[6] = take.problem.contacts[0].weights[25];
  const auto out = stream.Push(std::move(last));  // no anchor targets in this frame
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].frame, 22u);

  // A frame pushed without a target list must act like one whose target is not valid.
  take.problem.anchors[0].targets[25] = {};
  // The range is half open: frames 7 to 25, which is 19 frames, or 15 of history, 1 to return and
  // 3 of lag.
  Problem window = TrajectoryFitter::SliceProblem(take.problem, {7, 26});
  for (size_t j = 7; j < 22; ++j) {
    for (size_t k = 0; k < take.figure.Slots(); ++k) {
      // Frames 7 to 21 were already returned, so the stream starts them from its own results.
      // Frames 22 to 25 still start from the raw input.
      if (returned[j][k].valid) window.initial_positions[j - 7][k] = returned[j][k];
    }
  }
  Options solve = options;
  // SolveWindow is called directly here, so the streaming iteration count has to be copied into
  // the general one.
  solve.iterations = options.streaming.iterations;
  const auto expected = TrajectoryFitter::SolveWindow(window, solve, {});
  for (size_t k = 0; k < take.figure.Slots(); ++k) {
    // Frame 22 sits at index 22 - 7 = 15 of the window. The comparison is exact, so any difference
    // in input, order or start values between the two paths is caught.
    EXPECT_EQ(out[0].positions[k].x, expected.positions[15][k].x) << "slot " << k;
    EXPECT_EQ(out[0].positions[k].z, expected.positions[15][k].z) << "slot " << k;
    EXPECT_EQ(out[0].positions[k].valid, expected.positions[15][k].valid);
  }
  EXPECT_EQ(stream.CostHistory().back(), expected.cost_history.back());
  // One cost is recorded for each push that solved: 26 pushes less the first three.
  EXPECT_EQ(stream.CostHistory().size(), 23u);
}

// Two slots joined by one bone, seen by two cameras; without iterations a window's bone length
// is the median distance of its starting positions.
Problem TwoSlotProblem() {
  Problem problem;
  problem.keypoint_count = 2;
  problem.cameras = StudioProjections(2);
  problem.bones = {{0, 1}};
  problem.acc_sigma.assign(2, 0.01);
  problem.pixel_sigma_scale.assign(2, 1.0);
  return problem;
}

FrameInput TwoSlotFrame(double length, double score = 0.9) {
  FrameInput input;
  input.observations.assign(2, std::vector<TrajectoryFitter::Observation>(2, {640, 360, score}));
  // The two slots differ only in x, so their distance is exactly the given length.
  input.positions = {{0, 0, 1, true}, {length, 0, 1, true}};
  return input;
}

// With no lag and no history each push solves a window of one frame, so every pushed length gives
// one sample.
Options NoIterations() {
  Options options = StreamOptions(0, 1, 0);
  options.iterations = 0;
  options.streaming.iterations = 0;
  return options;
}

TEST(StreamBoneLengthTest, LearnsTheMedianOfWellSeenWindows) {
  TrajectoryFitter::Stream stream(TwoSlotProblem(), NoIterations());
  for (double length : {0.30, 0.50, 0.40, 0.35}) stream.Push(TwoSlotFrame(length));
  ASSERT_EQ(stream.BoneLengths().size(), 1u);
  // Sorted, the samples are 0.30, 0.35, 0.40 and 0.50. With an even count the upper of the two
  // middle values is taken, not their mean.
  EXPECT_NEAR(stream.BoneLengths()[0], 0.40, 1e-12);  // upper median of four
  // Seen by one camera only: the window teaches nothing, though its cost is recorded.
  auto weak = TwoSlotFrame(0.9);
  // A score this low no longer counts as seen, which leaves slot 1 with a single camera.
  weak.observations[1][1].score = 0.2;
  stream.Push(weak);
  EXPECT_NEAR(stream.BoneLengths()[0], 0.40, 1e-12);
  EXPECT_EQ(stream.CostHistory().size(), 5u);
}

TEST(StreamBoneLengthTest, AWindowWithoutALengthChangesNothing) {
  Problem problem = TwoSlotProblem();
  // The given length holds until a window yields a usable one.
  problem.bone_lengths = {0.25};
  TrajectoryFitter::Stream stream(problem, NoIterations());
  auto lost = TwoSlotFrame(0.4);
  lost.positions[1].valid = false;  // the bone gets fitted length 0
  stream.Push(lost);
  // A fitted length of 0 means that nothing was measured. Storing it would pull the bone towards
  // zero length in later windows.
  EXPECT_EQ(stream.BoneLengths(), std::vector<double>{0.25});
  EXPECT_EQ(stream.CostHistory().size(), 1u);
  stream.Push(TwoSlotFrame(0.4));
  EXPECT_NEAR(stream.BoneLengths()[0], 0.4, 1e-12);
}

TEST(StreamBoneLengthTest, HistoriesKeepSixHundredWindows) {
  TrajectoryFitter::Stream stream(TwoSlotProblem(), NoIterations());
  for (int i = 0; i < 301; ++i) stream.Push(TwoSlotFrame(1.0));
  // In sorted order the upper median of 600 entries is index 300, and the 301 ones fill indices 0
  // to 300.
  for (int i = 0; i < 299; ++i) stream.Push(TwoSlotFrame(2.0));
  // 600 entries, 301 of them 1.0: the upper median is 2.0 only once the first one is dropped.
  EXPECT_NEAR(stream.BoneLengths()[0], 1.0, 1e-12);
  // Now 300 ones and 300 twos remain, so index 300 holds 2.0. If the oldest entry had been kept,
  // there would still be 301 ones and the result would be 1.0.
  stream.Push(TwoSlotFrame(2.0));
  EXPECT_NEAR(stream.BoneLengths()[0], 2.0, 1e-12);
}

TEST(StreamTest, FramesWithoutAnchorTargetsHaveNone) {
  Problem problem = TwoSlotProblem();
  // The target list stays empty because a stream receives its targets with each frame. The small
  // sigma makes the anchor dominate the other terms.
  problem.anchors.push_back({0, {}, 1e-4});
  Options options = StreamOptions(0, 1, 0);
  TrajectoryFitter::Stream stream(problem, options);
  auto anchored = TwoSlotFrame(0.4);
  // The slot starts at y = 0, so reaching 0.2 can only be the work of the anchor.
  anchored.anchor_targets = {{0.0, 0.2, 1.0, true}, {}};
  const auto first = stream.Push(anchored);
  const auto second = stream.Push(TwoSlotFrame(0.4));  // empty targets: no anchor
  EXPECT_NEAR(first[0].positions[0].y, 0.2, 5e-3);
  // The target of the first frame must not carry over into a frame that has none.
  EXPECT_LT(std::abs(second[0].positions[0].y), 0.05);
}

TEST(StreamingFitTest, ReturnsEveryFrameAndReportsProgressUpToTheLastPush) {
  FigureTake take(40, {2.0, 0.1, 0.05, 100, 12});
  Options options = StreamOptions(3, 1, 15);
  options.streaming.iterations = 2;
  std::vector<double> fractions;
  const auto result = TrajectoryFitter(options).Fit(take.problem, [&](double f) {
    fractions.push_back(f);
    return true;
  });
  // Progress is reported for the pushes that return frames: 40 pushes less 3 for the lag. The
  // final window then delivers the last three frames without another report, so the fraction ends
  // below 1.
  ASSERT_EQ(fractions.size(), 37u);
  EXPECT_DOUBLE_EQ(fractions.back(), 37.0 / 40.0);
  EXPECT_FALSE(result.cancelled);
  ASSERT_EQ(result.positions.size(), 40u);
  for (size_t t = 0; t < 40; ++t) {
    for (size_t k = 0; k < take.figure.Slots(); ++k) {
      EXPECT_EQ(result.positions[t][k].valid, take.problem.initial_positions[t][k].valid);
    }
  }
  EXPECT_EQ(result.cost_history.size(), 38u);  // 37 pushes that solved, one final window
  ASSERT_EQ(result.bone_lengths.size(), take.problem.bones.size());
  for (size_t i = 0; i < result.bone_lengths.size(); ++i) {
    // Bone i ends at slot i + 1, as bone 2 joins slots 1 and 3, and the figure stores its lengths
    // by that slot.
    EXPECT_NEAR(result.bone_lengths[i], take.figure.length[i + 1], 0.02) << "bone " << i;
  }
  // The fit has to remove at least 30 percent of the mean error of the starting positions.
  EXPECT_LT(MeanErrorM(result.positions, take.truth),
            0.7 * MeanErrorM(take.problem.initial_positions, take.truth));
}

TEST(StreamingFitTest, ACancelledFitSkipsTheFinalWindow) {
  FigureTake take(20);
  const Options options = StreamOptions(3, 1, 15);
  // The callback returns false on its fifth call. By then frames 0 to 4 have been returned, and
  // they stay in the result.
  int calls = 0;
  const auto result =
      TrajectoryFitter(options).Fit(take.problem, [&](double) { return ++calls < 5; });
  EXPECT_TRUE(result.cancelled);
  EXPECT_EQ(calls, 5);
  for (size_t t = 0; t < 20; ++t) {
    const bool returned = t < 5;
    EXPECT_EQ(result.positions[t][0].valid, returned) << "frame " << t;
    // The result keeps its full length after a cancel. Frames that were not reached are marked by
    // invalid positions and NaN errors.
    EXPECT_EQ(std::isnan(result.reprojection_error_px[t][0][0]), !returned) << "frame " << t;
  }
}

// The two-slot problem has bones and cameras but no frames, so no window is solved and the given
// lengths are passed through.
TEST(StreamingFitTest, AnEmptyProblemKeepsTheGivenBoneLengths) {
  Problem problem = TwoSlotProblem();
  problem.bone_lengths = {0.3};
  const auto result = TrajectoryFitter(StreamOptions(3, 1, 15)).Fit(problem, {});
  EXPECT_TRUE(result.positions.empty());
  EXPECT_TRUE(result.reprojection_error_px.empty());
  EXPECT_TRUE(result.cost_history.empty());
  EXPECT_EQ(result.bone_lengths, std::vector<double>{0.3});
  EXPECT_FALSE(result.cancelled);
}

}  // namespace
}  // namespace quorvel
