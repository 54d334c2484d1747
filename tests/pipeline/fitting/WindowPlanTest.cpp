/*
 * Checks how a take is cut into overlapping windows of nearly equal length. A table of worked
 * examples pins the exact bounds, including the inputs that fall back to one window over
 * everything. A randomised run then checks the rules that hold between neighbouring windows for
 * sizes the table does not name.
 */
#include "pipeline/fitting/WindowPlan.h"
#include "support/CaseLabel.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace quorvel {
namespace {

struct PlanCase {
  std::string label;
  size_t frames;
  WindowOptions window;
  std::vector<FrameRange> expected;
};

void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.label; }

class PlanWindowsTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanWindowsTest, GivesTheExpectedWindows) {
  const PlanCase& c = GetParam();
  const auto plan = PlanWindows(c.frames, c.window);
  // Stops here on a wrong count, because the loop indexes both vectors with the same i.
  ASSERT_EQ(plan.size(), c.expected.size());
  for (size_t i = 0; i < plan.size(); ++i) {
    EXPECT_EQ(plan[i].start, c.expected[i].start) << "window " << i;
    EXPECT_EQ(plan[i].end, c.expected[i].end) << "window " << i;
  }
}

// For 2401 frames three windows are needed, and with two overlaps of 60 they hold 2521 frames; a
// third of that, rounded up, is 841, and the last window takes the remaining 839. An overlap of
// half the window length, as with 100 and 50, already gives a single window.
INSTANTIATE_TEST_SUITE_P(
    Examples,
    PlanWindowsTest,
    ::testing::Values(
        PlanCase{"Fits", 1200, {1200, 60}, {{0, 1200}}},
        PlanCase{"OneOver", 1201, {1200, 60}, {{0, 631}, {571, 1201}}},
        PlanCase{"ThreeThousand", 3000, {1200, 60}, {{0, 1040}, {980, 2020}, {1960, 3000}}},
        PlanCase{"TwentyFourOhOne", 2401, {1200, 60}, {{0, 841}, {781, 1622}, {1562, 2401}}},
        PlanCase{"TwentyFiveHundred", 2500, {1200, 60}, {{0, 874}, {814, 1688}, {1628, 2500}}},
        PlanCase{"ZeroFrames", 0, {1200, 60}, {{0, 0}}},
        PlanCase{"WindowZero", 5000, {0, 60}, {{0, 5000}}},
        PlanCase{"OverlapTooLarge", 5000, {100, 50}, {{0, 5000}}},
        PlanCase{"NoOverlap", 10, {4, 0}, {{0, 4}, {4, 8}, {8, 10}}}),
    testing::CaseLabel());

// Whatever the sizes, the plan covers the take, neighbours share exactly `overlap` frames and
// no window is longer than asked.
TEST(PlanWindowsPropertyTest, CoversTheTakeWithEqualOverlaps) {
  // The fixed seed repeats the same sizes on every run with a given standard library.
  std::mt19937 rng(3);
  for (int trial = 0; trial < 2000; ++trial) {
    const size_t frames = std::uniform_int_distribution<size_t>(0, 5000)(rng);
    const size_t length = std::uniform_int_distribution<size_t>(1, 600)(rng);
    const size_t overlap = std::uniform_int_distribution<size_t>(0, length / 2)(rng);
    const auto plan = PlanWindows(frames, {length, overlap});
    ASSERT_FALSE(plan.empty());
    EXPECT_EQ(plan.front().start, 0u);
    EXPECT_EQ(plan.back().end, frames);
    // A single window may be empty or longer than `length`, for example when the overlap is
    // exactly half of it, so the checks below apply only to real splits.
    if (plan.size() == 1) continue;
    for (size_t i = 0; i < plan.size(); ++i) {
      EXPECT_LE(plan[i].end - plan[i].start, length);
      EXPECT_LT(plan[i].start, plan[i].end);
      if (i > 0) {
        EXPECT_EQ(plan[i - 1].end - plan[i].start, overlap) << frames << " " << length;
      }
    }
  }
}

}  // namespace
}  // namespace quorvel
