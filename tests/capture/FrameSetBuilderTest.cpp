/*
 * Checks the choice of one frame per camera for a set, on plain lists of arrival times with no
 * cameras or threads. The first queue is the master's; its chosen frame sets the time that the
 * other queues are matched against. A table of snapshots pins readiness, then the choice itself,
 * and a simulated slow camera feeds the same functions arrival by arrival to check how drops are
 * counted and worded. Readiness has to be asked first: a choice is made only from queues that
 * passed it.
 */
#include "capture/FrameSetBuilder.h"
#include "support/CaseLabel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

namespace quorvel {
namespace {

struct ChoiceCase {
  std::string label;
  QueueTimes queues;
  // -1 lies before every arrival time, so the master frame at time 0 still counts as unused.
  std::int64_t last_master_time_ms = -1;
  bool preview = false;
  bool ready = true;
  std::int64_t master_time_ms = 0;
  // The expected period stays bounded: master frames 5 ms apart give 10, and frames 500 ms apart
  // give 200.
  std::int64_t period_ms = 0;
  bool in_sync = true;
  // One index per queue, master first. A set out of sync ends before the camera that was too far
  // off, so {1} holds the master's entry alone.
  std::vector<std::size_t> entries{};
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.label; }

// Rows that are not ready stop after that flag, since the test returns before it reads the
// remaining fields.
const ChoiceCase kCases[] = {
    {"CamerasFiveMsApart", {{0, 33, 66}, {5, 38, 71}}, -1, false, true, 33, 33, true, {1, 1}},
    {"ThreeCamerasInSync",
     {{0, 33, 66}, {30, 63}, {10, 40, 70}},
     -1,
     false,
     true,
     33,
     33,
     true,
     {1, 0, 1}},
    {"NearestOfThreeCandidates",
     {{100, 133, 166}, {90, 120, 150}},
     -1,
     false,
     true,
     133,
     33,
     true,
     {1, 1}},
    {"FarCameraDropsTheSet", {{0, 33, 66}, {-200, -100, -60}}, -1, false, true, 33, 33, false, {1}},
    {"PreviewTakesTheNearest",
     {{0, 33, 66}, {-200, -100, -60}},
     -1,
     true,
     true,
     33,
     33,
     true,
     {1, 2}},
    {"FirstFarCameraStopsTheSearch",
     {{0, 33, 66}, {500, 600}, {30, 40}},
     -1,
     false,
     true,
     33,
     33,
     false,
     {1}},
    {"MasterFramesFiveMsApart", {{0, 5, 10}, {5, 6}}, -1, false, true, 5, 10, true, {1, 0}},
    {"MasterFrames500MsApart",
     {{0, 500, 1000}, {490, 700}},
     -1,
     false,
     true,
     500,
     200,
     true,
     {1, 0}},
    {"MasterFramesAtOneTime", {{10, 10, 40}, {10, 40}}, -1, false, true, 10, 33, true, {1, 0}},
    {"MasterFramesOutOfOrder", {{50, 20, 80}, {20, 50}}, -1, false, true, 20, 33, true, {1, 0}},
    {"TieGoesToTheOlderFrame", {{0, 33, 66}, {23, 43, 60}}, -1, false, true, 33, 33, true, {1, 0}},
    {"ExactlyOnePeriodAccepted", {{0, 33, 66}, {66, 100}}, -1, false, true, 33, 33, true, {1, 0}},
    {"OneMsMoreThanAPeriodDropped", {{0, 33, 66}, {67, 100}}, -1, false, true, 33, 33, false, {1}},
    {"MasterFrameUsedBefore", {{0, 33, 66}, {5, 38}}, 33, false, false},
    {"ShortQueue", {{0, 33, 66}, {38}}, -1, false, false},
    {"ShortMasterQueue", {{33}, {5, 38}}, -1, false, false},
    {"NoCameras", {}, -1, false, false},
};

class ChooseFramesTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ChooseFramesTest, PicksTheFramesOfOneSet) {
  const ChoiceCase& c = GetParam();
  ASSERT_EQ(IsFrameSetReady(c.queues, c.last_master_time_ms), c.ready);
  if (!c.ready) return;
  const FrameChoice choice = ChooseFrames(c.queues, c.preview);
  EXPECT_EQ(choice.master_time_ms, c.master_time_ms);
  EXPECT_EQ(choice.period_ms, c.period_ms);
  EXPECT_EQ(choice.in_sync, c.in_sync);
  EXPECT_EQ(choice.entries, c.entries);
}

INSTANTIATE_TEST_SUITE_P(Snapshots,
                         ChooseFramesTest,
                         ::testing::ValuesIn(kCases),
                         testing::CaseLabel());

// Arrivals of a 30 fps master beside a 10 fps camera, with 3-frame queues; a set is attempted
// at every master arrival, as the waiting builder does.
struct SlowCameraRunResult {
  int attempts = 0;
  int delivered = 0;
  std::vector<std::string> warnings;
  std::uint64_t dropped = 0;
};

SlowCameraRunResult SlowCameraRun(bool preview, int master_frames) {
  SlowCameraRunResult run;
  std::deque<std::int64_t> master, slow;
  std::int64_t last_master = -1;
  int next_slow = 0;
  for (int k = 0; k < master_frames; ++k) {
    const std::int64_t now = k * 100 / 3;  // 0, 33, 66, 100, ...
    // Slow frames fall at 7, 107, 207 and so on; those due by now are queued before the master's
    // frame.
    while (next_slow * 100 + 7 <= now) {
      slow.push_back(next_slow * 100 + 7);
      if (slow.size() > 3) slow.pop_front();
      ++next_slow;
    }
    master.push_back(now);
    if (master.size() > 3) master.pop_front();
    const QueueTimes queues = {{master.begin(), master.end()}, {slow.begin(), slow.end()}};
    if (!IsFrameSetReady(queues, last_master)) continue;
    ++run.attempts;
    const FrameChoice choice = ChooseFrames(queues, preview);
    // Stored before the sync check, so a dropped set uses up its master frame too.
    last_master = choice.master_time_ms;
    // Every third set drops: masters 100 and 133 lie 7 and 26 ms from slow frame 107, but 166 lies
    // 59 ms away, and 207 has not arrived yet.
    if (!choice.in_sync) {
      if (auto warning = CountDroppedSet(run.dropped, choice.period_ms)) {
        run.warnings.push_back(*warning);
      }
      continue;
    }
    // Only a set in sync is sure to have an entry for the second camera, so this must follow the
    // check above.
    const std::int64_t distance = std::llabs(queues[1][choice.entries[1]] - choice.master_time_ms);
    if (!preview) {
      EXPECT_LE(distance, choice.period_ms);
    }
    ++run.delivered;
  }
  return run;
}

TEST(SlowCameraTest, DropsAreCountedAndWarnedEveryThirty) {
  const SlowCameraRunResult run = SlowCameraRun(false, 400);
  ASSERT_GE(run.dropped, 61u);
  EXPECT_GT(run.delivered, 0);
  ASSERT_GE(run.warnings.size(), 3u);
  EXPECT_EQ(run.warnings[0],
            "[Input Buffer] a camera is more than a frame (33 ms) off the master; frame dropped "
            "(1 so far)");
  EXPECT_NE(run.warnings[1].find("(31 so far)"), std::string::npos) << run.warnings[1];
  EXPECT_NE(run.warnings[2].find("(61 so far)"), std::string::npos) << run.warnings[2];
  // Rounded up because the first drop warns at once: 132 drops give warnings at 1, 31, 61, 91 and
  // 121, five in all.
  EXPECT_EQ(run.warnings.size(), (run.dropped + 29) / 30);
}

TEST(SlowCameraTest, PreviewDeliversEverySet) {
  const SlowCameraRunResult run = SlowCameraRun(true, 400);
  EXPECT_EQ(run.dropped, 0u);
  // The slow queue gets its second frame only at the fifth master arrival (133 ms), which leaves
  // 396 attempts out of 400.
  EXPECT_GT(run.attempts, 390);
  EXPECT_EQ(run.delivered, run.attempts);
}

}  // namespace
}  // namespace quorvel
