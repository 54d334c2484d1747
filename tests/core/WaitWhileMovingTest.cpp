// The waits for long work in tests: they end in failure when the work's progress stands still
// for the bound, never for the whole time taken; and where the progress moves by itself (a
// clock) whether or not the awaited event comes, when the event has not come within its own
// bound. Each failure names the event and where the progress stood.
#include "support/CaseLabel.h"
#include "support/WaitFor.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

struct MovingCase {
  std::string label;
  // Reads of the probe that each show a change; -1: every read does (a clock).
  int moving_reads = -1;
  // Polls (or frames) after which the work is done; -1: never.
  int done_after = -1;
  // Through the frame loop instead of the sleeping poll.
  bool frames = false;
  // The bound on the event; zero: none.
  std::chrono::milliseconds within{0};
  // The start of the failure's message; empty: the wait succeeds.
  std::string failure{};
};

void PrintTo(const MovingCase& c, std::ostream* os) { *os << c.label; }

// Far shorter than the waits take in all: only a probe that stands still may end them.
constexpr auto kStill = 20ms;
// A wait for an event that never comes that outlives this has not ended by its bounds (which
// end it within a second): it then ends as if its event had come, so that the test fails
// instead of never ending. A wait whose event comes needs no such guard: it ends at its poll.
constexpr auto kNeverEnding = 30s;

constexpr const char* kStood = "gave up waiting for the test's event: nothing moved for ";
constexpr const char* kBound = "gave up waiting for the test's event: it never came in ";

class WaitWhileMovingTest : public ::testing::TestWithParam<MovingCase> {};

TEST_P(WaitWhileMovingTest, EndsWhenTheProgressStandsStillOrTheEventOutlivesItsBound) {
  const MovingCase& c = GetParam();
  int reads = 0;
  int polls = 0;
  const auto progress = [&] {
    ++reads;
    return std::to_string(c.moving_reads < 0 ? reads : std::min(reads, c.moving_reads));
  };
  const auto began = std::chrono::steady_clock::now();
  bool guarded = false;  // ended by the guard, not by its bounds
  const auto done = [&] {
    if (c.done_after >= 0) return polls >= c.done_after;
    guarded = std::chrono::steady_clock::now() - began > kNeverEnding;
    return guarded;
  };
  const testing::WaitBounds bounds{
      .event = "the test's event", .still_for = kStill, .within = c.within};
  const auto wait = [&] {
    if (c.frames) {
      return testing::StepsWhileMoving(
          [&] {
            std::this_thread::sleep_for(1ms);
            ++polls;
          },
          done,
          progress,
          bounds);
    }
    return testing::WaitWhileMoving(
        [&] {
          const bool ended = done();
          ++polls;
          return ended;
        },
        progress,
        bounds);
  };
  bool result = false;
  if (c.failure.empty()) {
    result = wait();
    EXPECT_TRUE(result);
  } else {
    EXPECT_NONFATAL_FAILURE(result = wait(), c.failure);
    EXPECT_FALSE(result);
  }
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_FALSE(guarded) << "the wait did not end by its bounds";
  if (c.failure == kBound) {
    EXPECT_GE(took, c.within) << "the event had its whole bound";
  }
  if (result && c.done_after > 0) {
    // Asked right after each poll or frame: the wait ends on the one that finished the work.
    EXPECT_EQ(polls, c.frames ? c.done_after : c.done_after + 1);
  }
}

const MovingCase kCases[] = {
    {.label = "MovingWorkTakesAsLongAsItNeeds", .done_after = 200},
    {.label = "MovingFramesTakeAsLongAsTheyNeed", .done_after = 200, .frames = true},
    {.label = "DoneAtOnceNeedsNoProgress", .moving_reads = 0, .done_after = 0},
    {.label = "ProgressThatNeverMovesFails", .moving_reads = 1, .failure = kStood},
    {.label = "ProgressThatStopsPartWayFails", .moving_reads = 30, .failure = kStood},
    {.label = "FramesWhoseProgressStopsFail",
     .moving_reads = 30,
     .frames = true,
     .failure = kStood},
    // A clock moves for ever: only the event's bound ends a wait for an event that never comes.
    {.label = "AClockWhoseEventNeverComesFailsAtTheBound", .within = 300ms, .failure = kBound},
    {.label = "FramesOnAClockWhoseEventNeverComesFailAtTheBound",
     .frames = true,
     .within = 300ms,
     .failure = kBound},
    {.label = "AClockWhoseEventComesPasses", .done_after = 200, .within = 60s},
    {.label = "ProgressThatStopsFailsBeforeTheEventsBound",
     .moving_reads = 30,
     .within = 60s,
     .failure = kStood},
};

INSTANTIATE_TEST_SUITE_P(Waits,
                         WaitWhileMovingTest,
                         ::testing::ValuesIn(kCases),
                         testing::CaseLabel());

}  // namespace
}  // namespace quorvel
