#include "capture/ReplayClock.h"
#include "support/CaseLabel.h"
#include "support/Thrown.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

namespace quorvel {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct PlaybackCase {
  std::string label;
  std::vector<std::int64_t> recorded_ms;
  std::int64_t period_ms;
  std::vector<std::int64_t> playback_ms;  // two passes
};

void PrintTo(const PlaybackCase& c, std::ostream* os) { *os << c.label; }

class ReplayClockPlaybackTest : public ::testing::TestWithParam<PlaybackCase> {};

TEST_P(ReplayClockPlaybackTest, TimesContinueAcrossPasses) {
  ReplayClock clock(GetParam().recorded_ms, true, false);
  EXPECT_EQ(clock.FramePeriodMs(), GetParam().period_ms);
  std::vector<std::int64_t> times;
  for (std::size_t i = 0; i < GetParam().playback_ms.size(); ++i) {
    times.push_back(*clock.WaitForCurrent());
    clock.Advance();
  }
  EXPECT_EQ(times, GetParam().playback_ms);
  EXPECT_FALSE(clock.Ended());
}

const PlaybackCase kPlayback[] = {
    {"ThirtyFps", {1000, 1033, 1066}, 33, {0, 33, 66, 99, 132, 165}},
    {"TwentyFiveFps", {0, 40, 80}, 40, {0, 40, 80, 120, 160, 200}},
    {"SingleFrame", {500}, 33, {0, 33, 66}},
    {"EqualFirstAndLast", {700, 720, 700}, 33, {0, 20, 0, 33, 53, 33}},
};

INSTANTIATE_TEST_SUITE_P(Recordings,
                         ReplayClockPlaybackTest,
                         ::testing::ValuesIn(kPlayback),
                         testing::CaseLabel());

TEST(ReplayClockTest, WithoutLoopingItEndsAfterTheLastFrame) {
  ReplayClock clock({10, 20}, false, false);
  clock.Advance();
  EXPECT_FALSE(clock.Ended());
  clock.Advance();
  EXPECT_TRUE(clock.Ended());
  ReplayClock empty({}, true, false);
  EXPECT_TRUE(empty.Ended());
  EXPECT_FALSE(empty.WaitForCurrent());
}

TEST(ReplayClockTest, CameraTimesMapOntoThePass) {
  ReplayClock clock({1000, 1033, 1066}, true, false);
  EXPECT_EQ(clock.ToPlaybackTime(1002), 2);
  for (int i = 0; i < 3; ++i) clock.Advance();
  EXPECT_EQ(clock.ToPlaybackTime(1002), 101);
}

TEST(ReplayClockTest, PacesFramesByTheirRecordedDistance) {
  ReplayClock clock({0, 40, 80}, false, true);
  const auto start = Clock::now();
  EXPECT_EQ(clock.WaitForCurrent(), 0);
  clock.Advance();
  EXPECT_EQ(clock.WaitForCurrent(), 40);
  clock.Advance();
  EXPECT_EQ(clock.WaitForCurrent(), 80);
  EXPECT_GE(Clock::now() - start, 80ms);
}

TEST(ReplayClockTest, AStallDeliversAtOnceAndPacesOnWithoutABurst) {
  std::vector<std::int64_t> times;
  for (int i = 0; i < 10; ++i) times.push_back(40 * i);
  // A paced wait asks the stop test before each of its slices: how often it asked says
  // whether it waited.
  int looks = 0;
  ReplayClock clock(times, false, true, [&] {
    ++looks;
    return false;
  });
  ASSERT_EQ(clock.WaitForCurrent(), 0);
  clock.Advance();
  std::this_thread::sleep_for(2s);  // the controller stalls
  const int looks_before = looks;
  const auto before = Clock::now();
  EXPECT_EQ(clock.WaitForCurrent(), 40);
  EXPECT_EQ(looks, looks_before) << "due long ago, yet waited";
  clock.Advance();
  EXPECT_EQ(clock.WaitForCurrent(), 80);
  // Paced from the late frame: one period after it, not all at once to catch up.
  EXPECT_GE(Clock::now() - before, 40ms);
}

TEST(ReplayClockTest, AStopEndsALongRecordedGap) {
  std::atomic<bool> stop{false};
  std::atomic<int> looks{0};          // the stop test asked
  std::atomic<int> looks_at_stop{0};  // asked since it said to stop
  ReplayClock clock({0, 10 * 60 * 1000}, false, true, [&] {
    ++looks;
    if (!stop.load()) return false;
    ++looks_at_stop;
    return true;
  });
  ASSERT_EQ(clock.WaitForCurrent(), 0);
  clock.Advance();
  // Stopped once the wait for the frame ten minutes on is under way.
  std::thread stopper([&] {
    testing::WaitFor([&] { return looks.load() > 0; });
    stop = true;
  });
  const std::optional<std::int64_t> t = clock.WaitForCurrent();
  stopper.join();
  EXPECT_FALSE(t);
  // Waits are cut into slices of 50 ms: the wait ends at its first look at the stop, however
  // long a slice takes on a busy machine, not at the end of the gap.
  EXPECT_EQ(looks_at_stop.load(), 1);
}

TEST(ReplayClockTest, TimesWhoseNanosecondsOverflowAreRefused) {
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(
      testing::Thrown([&] {
        ReplayClock::CheckFrameTimes({0, max / 1000}, "rec");
      }),
      "rec: frame time " + std::to_string(max / 1000) + " ms is too far from the first frame");
  EXPECT_EQ(testing::Thrown([&] {
              ReplayClock::CheckFrameTimes({max, -max}, "rec");
            }),
            "rec: frame time " + std::to_string(-max) + " ms is too far from the first frame");
  EXPECT_NO_THROW(ReplayClock::CheckFrameTimes({5, 5 + max / 1'000'000}, "rec"));
  EXPECT_THROW(ReplayClock::CheckFrameTimes({}, "rec"), std::runtime_error);
}

}  // namespace
}  // namespace quorvel
