// The waits for long work in tests: they end in failure only when the work's progress stands
// still for the bound, never for the whole time taken.
#include "support/CaseLabel.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>

namespace quorvel {
namespace {

struct MovingCase {
  std::string label;
  // Reads of the probe that each show a change; -1: every read does.
  int moving_reads = -1;
  // Polls (or frames) after which the work is done; -1: never.
  int done_after = -1;
  // Through the frame loop instead of the sleeping poll.
  bool frames = false;
  bool expected = false;
};

void PrintTo(const MovingCase& c, std::ostream* os) { *os << c.label; }

// Far shorter than the waits take in all: only a probe that stands still may end them.
constexpr auto kStill = std::chrono::milliseconds(20);

class WaitWhileMovingTest : public ::testing::TestWithParam<MovingCase> {};

TEST_P(WaitWhileMovingTest, EndsOnlyWhenTheProgressStandsStill) {
  const MovingCase& c = GetParam();
  int reads = 0;
  int polls = 0;
  const auto progress = [&] {
    ++reads;
    return std::to_string(c.moving_reads < 0 ? reads : std::min(reads, c.moving_reads));
  };
  const auto done = [&] { return c.done_after >= 0 && polls >= c.done_after; };
  bool result = false;
  if (c.frames) {
    result = testing::StepsWhileMoving(
        [&] {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          ++polls;
        },
        done,
        progress,
        kStill);
  } else {
    result = testing::WaitWhileMoving(
        [&] {
          const bool ended = done();
          ++polls;
          return ended;
        },
        progress,
        kStill);
  }
  EXPECT_EQ(result, c.expected);
  if (c.expected && c.done_after > 0) {
    // Asked right after each poll or frame: the wait ends on the one that finished the work.
    EXPECT_EQ(polls, c.frames ? c.done_after : c.done_after + 1);
  }
}

const MovingCase kCases[] = {
    {.label = "MovingWorkTakesAsLongAsItNeeds", .done_after = 200, .expected = true},
    {.label = "MovingFramesTakeAsLongAsTheyNeed",
     .done_after = 200,
     .frames = true,
     .expected = true},
    {.label = "DoneAtOnceNeedsNoProgress", .moving_reads = 0, .done_after = 0, .expected = true},
    {.label = "ProgressThatNeverMovesFails", .moving_reads = 1, .expected = false},
    {.label = "ProgressThatStopsPartWayFails", .moving_reads = 30, .expected = false},
    {.label = "FramesWhoseProgressStopsFail",
     .moving_reads = 30,
     .frames = true,
     .expected = false},
};

INSTANTIATE_TEST_SUITE_P(Waits,
                         WaitWhileMovingTest,
                         ::testing::ValuesIn(kCases),
                         testing::CaseLabel());

}  // namespace
}  // namespace quorvel
