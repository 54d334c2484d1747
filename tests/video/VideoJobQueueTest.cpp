#include "support/CaseLabel.h"
#include "support/TempDir.h"
#include "support/Thrown.h"
#include "support/VideoFrames.h"
#include "support/WaitFor.h"
#include "support/WriteFault.h"
#include "video/FrameJobs.h"
#include "video/VideoJobQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

void WaitIdle(VideoJobQueue& queue) {
  ASSERT_TRUE(testing::WaitWhileMoving([&] { return queue.PendingCount() == 0; },
                                       [&] { return std::to_string(queue.PendingCount()); }));
}

std::function<void()> Failing(const std::string& text) {
  return [text] { throw std::runtime_error(text); };
}

// Each row runs a scenario on a fresh queue and tells what it saw, as text.
struct QueueCase {
  std::string label;
  std::function<std::string(const TempDir& dir)> run;
  std::string expected;
};

void PrintTo(const QueueCase& c, std::ostream* os) { *os << c.label; }

class VideoJobQueueTest : public ::testing::TestWithParam<QueueCase> {};

TEST_P(VideoJobQueueTest, Scenario) {
  TempDir dir;
  EXPECT_EQ(GetParam().run(dir), GetParam().expected);
}

std::string DestructorRunsQueuedJobs(const TempDir&) {
  auto ran = std::make_shared<std::atomic<int>>(0);
  {
    VideoJobQueue queue;
    for (int i = 0; i < 50; ++i) {
      queue.Post([ran] {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        ++*ran;
      });
    }
  }
  return std::to_string(ran->load());
}

std::string FirstErrorKept(const TempDir&) {
  VideoJobQueue queue;
  queue.Post(Failing("first"));
  queue.Post(Failing("second"));
  queue.Post([] {});
  WaitIdle(queue);
  std::string seen = queue.TakeFirstError();
  seen += "|" + queue.TakeFirstError();
  queue.Post(Failing("third"));
  WaitIdle(queue);
  return seen + "|" + queue.TakeFirstError();
}

std::string PendingWhileRunning(const TempDir&) {
  VideoJobQueue queue;
  std::promise<void> started, release;
  std::shared_future<void> released = release.get_future().share();
  queue.Post([&started, released] {
    started.set_value();
    released.wait();
  });
  started.get_future().wait();
  std::string seen = std::to_string(queue.PendingCount());
  queue.Post([] {});
  seen += "," + std::to_string(queue.PendingCount());
  release.set_value();
  WaitIdle(queue);
  return seen + "," + std::to_string(queue.PendingCount());
}

std::string FinishOfAnEmptySlot(const TempDir&) {
  VideoJobQueue queue;
  auto slot = std::make_shared<std::unique_ptr<Mp4VideoWriter>>();
  queue.Post(Mp4FinishJob(slot));
  queue.Post(Mp4FinishJob(slot));
  WaitIdle(queue);
  return "error: " + queue.TakeFirstError();
}

std::string WriteAfterAFailedOpen(const TempDir& dir) {
  VideoJobQueue queue;
  auto slot = std::make_shared<std::unique_ptr<Mp4VideoWriter>>();
  auto called = std::make_shared<std::atomic<bool>>(false);
  queue.Post(Mp4OpenJob(slot, nullptr, dir / "odd.mp4", 1279, 720, 30));
  queue.Post(Mp4WriteJob(slot, [called] {
    *called = true;
    return std::vector<std::uint8_t>(1279 * 720 * 3);
  }));
  queue.Post(Mp4FinishJob(slot));
  WaitIdle(queue);
  std::string seen = queue.TakeFirstError();
  seen += std::string("|producer called: ") + (called->load() ? "yes" : "no");
  return seen + "|next error: " + queue.TakeFirstError();
}

std::string PngIntoARemovedFolder(const TempDir& dir) {
  fs::create_directories(dir / "frames");
  fs::remove(dir / "frames");
  VideoJobQueue queue;
  queue.Post(PngFrameJob(dir / "frames" / "0001.png",
                         VideoFrameProducer(std::vector<std::uint8_t>(8 * 6 * 3, 40)),
                         8,
                         6));
  WaitIdle(queue);
  const std::string error = queue.TakeFirstError();
  return error == "cannot write " + (dir / "frames" / "0001.png").string() +
                      ": No such file or directory"
             ? "named the path"
             : error;
}

std::string ShortFrameRefused(const TempDir& dir) {
  VideoJobQueue queue;
  queue.Post(
      PngFrameJob(dir / "0001.png", VideoFrameProducer(std::vector<std::uint8_t>(10)), 8, 6));
  WaitIdle(queue);
  const std::string error = queue.TakeFirstError();
  return fs::exists(dir / "0001.png") ? "written" : error.substr(error.find(".png") + 4);
}

INSTANTIATE_TEST_SUITE_P(
    Jobs,
    VideoJobQueueTest,
    ::testing::Values(
        QueueCase{"DestructorRunsQueuedJobs", DestructorRunsQueuedJobs, "50"},
        QueueCase{"FirstErrorKeptTheNextAfterItIsTaken", FirstErrorKept, "first||third"},
        QueueCase{"PendingCountCountsTheRunningJob", PendingWhileRunning, "1,2,0"},
        QueueCase{"FinishOfAnEmptySlotDoesNothing", FinishOfAnEmptySlot, "error: "},
        QueueCase{"WriteAfterAFailedOpenNeverCallsItsProducer",
                  WriteAfterAFailedOpen,
                  "a video is even in width and height, at a frame rate above 0|producer called: "
                  "no|next error: "},
        QueueCase{"PngIntoARemovedFolder", PngIntoARemovedFolder, "named the path"},
        QueueCase{
            "ShortFrameRefused", ShortFrameRefused, ": a frame of 10 bytes is not 8 x 6 RGB"}),
    testing::CaseLabel());

// The exit's stop of the worker: the jobs still queued run first, and a worker that keeps
// finishing them is waited for however long they take together; one held inside a job (a write
// into a folder that does not answer) is given up once it has finished none for the wait.
struct StopCase {
  std::string label;
  int quick_jobs = 0;  // posted first, each taking a fifth of the wait
  bool held = false;   // then a job that returns only once the test lets it
  bool stops = true;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.label; }

// The exit's wait where the jobs' pace is the behaviour: each quick job takes a fifth of it.
constexpr std::chrono::milliseconds kWait{500};
// The wait of a stop that only needs the idle worker to end: the stop returns once it has
// ended, however long a busy machine takes to run it there, not at the end of its wait.
constexpr std::chrono::milliseconds kUntilItEnds = std::chrono::hours(1);
// How long the test waits for that stop to return: generous, and far below kUntilItEnds.
constexpr std::chrono::seconds kStopReturnsWithin{60};
// Runs of a paced row, at most, until the machine ran its jobs at their pace once.
constexpr int kPacedTries = 20;

// What one run of a row saw.
struct StopRun {
  bool stopped = false;  // what the stop returned
  int ran = 0;           // the quick jobs run by then
  // Every quick job ended well within the wait of the one before (of the stop's start, for the
  // first): only then does the stop's answer say whether it waited for a worker that kept
  // finishing jobs. A busy machine may oversleep a job past the wait, and the stop then rightly
  // gives the worker up.
  bool paced = true;
};

StopRun RunStop(const StopCase& c, std::chrono::milliseconds wait) {
  StopRun run;
  auto ran = std::make_shared<std::atomic<int>>(0);
  auto ends = std::make_shared<std::vector<std::chrono::steady_clock::time_point>>();
  auto ends_mutex = std::make_shared<std::mutex>();
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  // Held by the job posted after the worker ended: only the job's copy goes with the queue.
  auto late_job = std::make_shared<int>(0);
  std::chrono::steady_clock::time_point stop_began;
  {
    VideoJobQueue queue;
    for (int i = 0; i < c.quick_jobs; ++i) {
      queue.Post([ran, ends, ends_mutex, wait] {
        std::this_thread::sleep_for(wait / 5);
        ++*ran;
        std::lock_guard lock(*ends_mutex);
        ends->push_back(std::chrono::steady_clock::now());
      });
    }
    if (c.held) queue.Post([released] { released.wait(); });
    stop_began = std::chrono::steady_clock::now();
    std::future<bool> stopped =
        std::async(std::launch::async, [&] { return queue.StopWithin(wait); });
    // A stop that sat out its wait of an hour would hold the test here until its time limit;
    // it fails with its reason first (and then still waits, since the stop holds the queue).
    EXPECT_EQ(stopped.wait_for(kStopReturnsWithin), std::future_status::ready)
        << "the stop did not return once the worker ended";
    run.stopped = stopped.get();
    run.ran = ran->load();
    if (run.stopped) {
      queue.Post([ran, late_job] {
        ++*ran;
        ++*late_job;
      });
    }
    // The held job returns: the queue may go (its destructor joins the worker).
    release->set_value();
  }
  {
    std::lock_guard lock(*ends_mutex);
    auto last = stop_began;
    for (const auto end : *ends) {
      if (end - last >= wait / 2) run.paced = false;
      last = end;
    }
  }
  // What is posted after the worker ended is never run, not even as the queue goes (a worker
  // still alive would run it by then: the destructor lets it run every job still queued); it
  // is dropped with the queue.
  EXPECT_EQ(late_job.use_count(), 1) << "the late job went with the queue";
  EXPECT_EQ(*late_job, 0) << "a job posted after the worker ended was run";
  return run;
}

class VideoJobQueueStopTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(VideoJobQueueStopTest, RunsWhatIsQueuedOrGivesUp) {
  const StopCase& c = GetParam();
  if (c.quick_jobs == 0) {
    EXPECT_EQ(RunStop(c, kUntilItEnds).stopped, c.stops);
    return;
  }
  // The quick jobs' pace is the behaviour: a run that answered otherwise than expected says
  // something only when the machine kept that pace; the row is run again until one did.
  for (int run_number = 1; run_number <= kPacedTries; ++run_number) {
    const StopRun run = RunStop(c, kWait);
    const bool as_expected = run.stopped == c.stops && run.ran == c.quick_jobs;
    if (!as_expected && !run.paced) continue;
    EXPECT_EQ(run.stopped, c.stops) << "run " << run_number;
    EXPECT_EQ(run.ran, c.quick_jobs) << "run " << run_number << ": ran when the stop returned";
    return;
  }
  ADD_FAILURE() << "no run of " << kPacedTries << " ran its jobs at their pace";
}

INSTANTIATE_TEST_SUITE_P(
    Exits,
    VideoJobQueueStopTest,
    ::testing::Values(StopCase{"AnIdleWorkerEndsAtOnce", 0, false, true},
                      StopCase{"QueuedJobsLongerThanTheWaitTogetherAllRun", 10, false, true},
                      StopCase{"AHeldJobIsGivenUpAfterTheJobsBeforeIt", 3, true, false}),
    testing::CaseLabel());

// The system refuses a PNG frame: the error names the file and the system's reason. The frame
// is noise, larger than the C library's buffer, so that the refusal comes while the encoder
// writes, which it checks, not at the closing, which it does not.
class PngFrameFaultTest : public ::testing::TestWithParam<testing::WriteFaultCase> {};

TEST_P(PngFrameFaultTest, NamesTheFileAndTheReason) {
  TempDir dir;
  const fs::path frame = dir / "frames" / "0001.png";
  const std::function<void()> job =
      PngFrameJob(frame, VideoFrameProducer(testing::NoiseFrame(128, 96, 7)), 128, 96);
  EXPECT_EQ(testing::ThrownWithWriteFault(GetParam(), frame, job),
            "cannot write " + frame.string() + ": " + GetParam().reason);
}

// A small frame's bytes stay in the stream's buffer until the close: the failure is met there,
// and where the file opened, nothing is left at the frame's path to be taken for a frame (not
// the cut file, nor the link it was opened through). Below a regular file nothing opens.
TEST_P(PngFrameFaultTest, ASmallFrameRefusedAtTheCloseIsAnError) {
  TempDir dir;
  const fs::path frame = dir / "frames" / "0001.png";
  std::vector<std::uint8_t> flat(16 * 16 * 3, 90);
  const std::function<void()> job = PngFrameJob(frame, VideoFrameProducer(flat), 16, 16);
  std::string error;
  bool left = false;
  testing::WithWriteFault(GetParam(), frame, [&] {
    error = testing::Thrown(job);
    // Looked at before the fault's own link is cleared away.
    left = fs::exists(fs::symlink_status(frame));
  });
  EXPECT_EQ(error, "cannot write " + frame.string() + ": " + GetParam().reason);
  if (GetParam().fault != testing::WriteFault::kNotADirectory) {
    EXPECT_FALSE(left);
  }
}

INSTANTIATE_TEST_SUITE_P(Faults,
                         PngFrameFaultTest,
                         ::testing::ValuesIn(testing::WriteFaultCases()),
                         testing::CaseLabel());

}  // namespace
}  // namespace quorvel
