/*
 * Checks two steps on plain in-memory data: deriving a frame rate from a keypoint track's times,
 * and giving unobserved frames of an animation the pose of an observed one. Each step has a case
 * type, a parameterized suite and a table whose rows pair an input with its expected result.
 */
#include "offline/CharacterStep.h"
#include "support/CaseLabel.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

struct RateCase {
  std::string label;
  double fps;
  std::vector<std::int64_t> ts_ms;
  double expected;
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.label; }

class KeypointFrameRateTest : public ::testing::TestWithParam<RateCase> {};

TEST_P(KeypointFrameRateTest, ComesFromTheFrameTimesWhenTheySpanTime) {
  Keypoints3D keypoints;
  keypoints.fps = GetParam().fps;
  keypoints.ts_ms = GetParam().ts_ms;
  EXPECT_DOUBLE_EQ(KeypointFrameRate(keypoints), GetParam().expected);
}

// The rate is the number of intervals over the whole span: 0 to 100 ms in four frames is 3
// intervals, so 30. Averaging per-interval rates would differ: 1000, 1040, 1100 gives 2 intervals
// in 100 ms, 20, not the mean of 25 and 16.7. Without a positive span the stored fps stands.
const RateCase kRateCases[] = {
    {"ThirtyFromTimes", 25.0, {0, 33, 67, 100}, 30.0},
    {"UnevenTimesAverage", 30.0, {1000, 1040, 1100}, 20.0},
    {"OneFrameKeepsItsRate", 25.0, {500}, 25.0},
    {"EqualTimesKeepTheRate", 24.0, {500, 500, 500}, 24.0},
    {"BackwardTimesKeepTheRate", 24.0, {500, 400}, 24.0},
    {"NoTimes", 60.0, {}, 60.0},
};

INSTANTIATE_TEST_SUITE_P(Times,
                         KeypointFrameRateTest,
                         ::testing::ValuesIn(kRateCases),
                         testing::CaseLabel());

// Frame f of the animation carries the value f in its root and its one rotation, so that a held
// frame shows whose pose it took.
struct HoldCase {
  std::string label;
  std::string observed;  // one character per frame: 'o' observed, '.' not
  std::vector<int> pose_of;
};

void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.label; }

class HoldUnobservedFramesTest : public ::testing::TestWithParam<HoldCase> {};

TEST_P(HoldUnobservedFramesTest, TakesTheNearestObservedPoseBefore) {
  const HoldCase& c = GetParam();
  CharacterPerformance animation;
  for (std::size_t f = 0; f < c.observed.size(); ++f) {
    animation.observed.push_back(c.observed[f] == 'o');
    animation.root.emplace_back(static_cast<double>(f), 0.0, 0.0);
    animation.rot.push_back({Eigen::Quaterniond(
        Eigen::AngleAxisd(0.1 * static_cast<double>(f), Eigen::Vector3d::UnitZ()))});
  }
  // Copied first because the call changes the animation in place.
  const std::vector<bool> observed = animation.observed;
  HoldUnobservedFrames(animation);
  EXPECT_EQ(animation.observed, observed) << "the flags stay";
  for (std::size_t f = 0; f < c.pose_of.size(); ++f) {
    EXPECT_EQ(animation.root[f].x(), c.pose_of[f]) << "frame " << f;
    EXPECT_NEAR(animation.rot[f][0].angularDistance(Eigen::Quaterniond(
                    Eigen::AngleAxisd(0.1 * c.pose_of[f], Eigen::Vector3d::UnitZ()))),
                0.0,
                1e-12)
        << "frame " << f;
  }
}

// Held frames look backward even when a later observed frame is closer: in "o..o." frame 2 keeps
// pose 0. Only leading frames, with nothing observed before them, take the first observed pose.
const HoldCase kHoldCases[] = {
    {"AllObserved", "ooo", {0, 1, 2}},
    {"FirstThreeTakeFrameThree", "...oo", {3, 3, 3, 3, 4}},
    {"GapHoldsTheLastObserved", "o..o.", {0, 0, 0, 3, 3}},
    {"NoneObservedChangesNothing", "...", {0, 1, 2}},
    {"NoFrames", "", {}},
};

INSTANTIATE_TEST_SUITE_P(Frames,
                         HoldUnobservedFramesTest,
                         ::testing::ValuesIn(kHoldCases),
                         testing::CaseLabel());

}  // namespace
}  // namespace quorvel
