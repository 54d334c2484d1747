#include "pipeline/perception/HandChecks.h"
#include "pipeline/perception/KeypointGapFill.h"
#include "support/CaseLabel.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <set>

namespace quorvel {
namespace {

struct GapCase {
  std::string label;
  std::size_t frames;
  std::set<std::size_t> valid;    // frames where the keypoint starts valid (x = frame number)
  std::set<std::size_t> sighted;  // frames where a camera sees it well enough
  std::set<std::size_t> filled;   // frames that must end up filled
  // The x every filled frame must take: its own frame number (interpolated between valid
  // ends at x = frame), or the copied end's.
  std::function<double(std::size_t)> expected_x = [](std::size_t f) { return double(f); };
};

void PrintTo(const GapCase& c, std::ostream* os) { *os << c.label; }

std::set<std::size_t> Range(std::size_t first, std::size_t last) {
  std::set<std::size_t> frames;
  for (std::size_t f = first; f <= last; ++f) frames.insert(f);
  return frames;
}

std::set<std::size_t> Union(std::set<std::size_t> a, const std::set<std::size_t>& b) {
  a.insert(b.begin(), b.end());
  return a;
}

// One keypoint seen by two cameras: camera 1 sights it in the `sighted` frames with the least
// score that counts, camera 0 never well enough.
TrajectoryFitter::Problem Problem(const GapCase& c) {
  TrajectoryFitter::Problem problem;
  problem.keypoint_count = 1;
  for (std::size_t f = 0; f < c.frames; ++f) {
    const bool valid = c.valid.count(f) != 0;
    problem.initial_positions.push_back({{static_cast<double>(f), 1.0, 2.0, valid}});
    const double score = c.sighted.count(f) != 0 ? 0.35 : 0.0;
    problem.observations.push_back({{{1.0, 1.0, 0.34}}, {{1.0, 1.0, score}}});
  }
  return problem;
}

class FillKeypointGapsTest : public ::testing::TestWithParam<GapCase> {};

TEST_P(FillKeypointGapsTest, BridgesWhatIsNearOrSeen) {
  const GapCase& c = GetParam();
  TrajectoryFitter::Problem problem = Problem(c);
  FillKeypointGaps(problem, 15, 0.35);
  for (std::size_t f = 0; f < c.frames; ++f) {
    const Keypoint3D& slot = problem.initial_positions[f][0];
    const bool expected_valid = c.valid.count(f) != 0 || c.filled.count(f) != 0;
    EXPECT_EQ(slot.valid, expected_valid) << "frame " << f;
    if (c.filled.count(f) != 0) {
      EXPECT_DOUBLE_EQ(slot.x, c.expected_x(f)) << "frame " << f;
      EXPECT_EQ(slot.y, 1.0);
      EXPECT_EQ(slot.z, 2.0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Gaps,
    FillKeypointGapsTest,
    ::testing::Values(
        GapCase{"TwentyFramesWithinReach", 22, {0, 21}, {}, Range(1, 20)},
        GapCase{"FortyFramesOnlyNearTheEnds", 42, {0, 41}, {}, Union(Range(1, 15), Range(26, 40))},
        GapCase{"SightedInTheMiddle",
                42,
                {0, 41},
                {16, 20, 25},
                Union(Range(1, 16), Union({20}, Range(25, 40)))},
        GapCase{"LeadingGap", 8, Range(5, 7), {}, {2, 3, 4}, [](std::size_t) { return 5.0; }},
        GapCase{"LeadingGapSighted",
                8,
                Range(5, 7),
                {0},
                {0, 2, 3, 4},
                [](std::size_t) { return 5.0; }},
        GapCase{"TrailingGap", 10, Range(0, 3), {9}, {4, 5, 6, 9}, [](std::size_t) { return 3.0; }},
        GapCase{"NeverValid", 10, {}, Range(0, 9), {}},
        // A filled frame is no end: frame 25 is 15 frames from frame 40, 25 from frame 0.
        GapCase{"FilledFramesAreNoEnds",
                41,
                {0, 40},
                {20},
                Union(Range(1, 15), Union({20}, Range(25, 39)))}),
    testing::CaseLabel());

TEST(FillKeypointGapsTest, KeypointsAreFilledOnTheirOwn) {
  TrajectoryFitter::Problem problem;
  problem.keypoint_count = 2;
  for (std::size_t f = 0; f < 5; ++f) {
    problem.initial_positions.push_back(
        {{0.0, 0.0, 0.0, f == 0 || f == 4}, {1.0, 1.0, 1.0, f == 2}});
    problem.observations.push_back({{{0, 0, 0}, {0, 0, 0}}});
  }
  FillKeypointGaps(problem, 15, 0.35);
  for (std::size_t f = 0; f < 5; ++f) {
    EXPECT_TRUE(problem.initial_positions[f][0].valid);
    EXPECT_TRUE(problem.initial_positions[f][1].valid);
  }
}

TEST(FillKeypointGapsTest, ObservationsMustCoverEveryFrame) {
  TrajectoryFitter::Problem problem;
  problem.keypoint_count = 1;
  problem.initial_positions.assign(3, {Keypoint3D{}});
  problem.observations.resize(2);
  EXPECT_EQ(testing::Thrown([&] { FillKeypointGaps(problem, 15, 0.35); }),
            "gap fill: 2 observation frames for 3 position frames");
}

// The finger checks of the offline hand fit are the tracker's (HandChecksTest); what the
// chirality gives a hand with no volume is its own case.
TEST(HandChiralityTest, AFlatHandIsNeitherLeftNorRight) {
  std::array<Keypoint3D, kHandKeypointCount> hand{};
  hand[kHandWrist] = {0.0, 0.0, 0.0, true};
  hand[kThumbKnuckle] = {0.03, 0.04, 0.0, true};
  hand[kIndexKnuckle] = {0.09, 0.02, 0.0, true};
  hand[kLittleKnuckle] = {0.08, -0.03, 0.0, true};
  const std::optional<double> chirality = HandChirality(hand);
  ASSERT_TRUE(chirality.has_value());
  EXPECT_EQ(*chirality, 0.0);
}

}  // namespace
}  // namespace quorvel
