// The probes of work that reports nothing: a child process is waited for however long it works
// and killed once it stands still; the CPU time of the other threads moves with their work and
// not with the waiting thread's.
#include "support/CaseLabel.h"
#include "support/ProcessProgress.h"
#include "support/Subprocess.h"
#include "support/ThreadCount.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <functional>
#include <ostream>
#include <pthread.h>
#include <string>
#include <thread>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

struct ChildCase {
  std::string label;
  std::string script;  // run by /bin/sh -c
  std::chrono::milliseconds still_for{};
  int exit_code = 0;  // -1: killed once it stood still, with a test failure
};

void PrintTo(const ChildCase& c, std::ostream* os) { *os << c.label; }

class WaitWhileRunningTest : public ::testing::TestWithParam<ChildCase> {};

TEST_P(WaitWhileRunningTest, WaitsWhileTheChildWorksAndKillsItOnceStill) {
  const ChildCase& c = GetParam();
  testing::Subprocess child({"/bin/sh", "-c", c.script}, {});
  testing::ProcessResult result;
  if (c.exit_code < 0) {
    EXPECT_NONFATAL_FAILURE(result = testing::WaitWhileRunning(child, c.still_for),
                            "gave up waiting for the child process to end: nothing moved for");
    EXPECT_EQ(result.term_signal, SIGKILL);
  } else {
    result = testing::WaitWhileRunning(child, c.still_for);
    EXPECT_EQ(result.term_signal, 0) << result.err;
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
  }
}

const ChildCase kChildCases[] = {
    {.label = "AChildThatEndsIsCollected", .script = "exit 3", .still_for = 60s, .exit_code = 3},
    // Writes for at least three seconds, never standing still for long: outlasts the bound.
    {.label = "AChildThatKeepsWritingOutlastsTheBound",
     .script = "i=0; while [ $i -lt 60 ]; do echo $i >&2; sleep 0.05; i=$((i+1)); done",
     .still_for = 2s,
     .exit_code = 0},
    {.label = "AChildThatStandsStillIsKilled",
     .script = "exec sleep 600",
     .still_for = 500ms,
     .exit_code = -1},
};

INSTANTIATE_TEST_SUITE_P(Children,
                         WaitWhileRunningTest,
                         ::testing::ValuesIn(kChildCases),
                         testing::CaseLabel());

// The CPU time of the calling thread, in nanoseconds.
std::int64_t ThreadCpuNs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Keeps the calling thread at work for `cpu` of its own CPU time, however busy the machine.
void Work(std::chrono::nanoseconds cpu) {
  const std::int64_t end = ThreadCpuNs() + cpu.count();
  while (ThreadCpuNs() < end) {
  }
}

struct ThreadsCase {
  std::string label;
  bool on_other_thread = false;  // else on the waiting thread
  bool moves = false;
  std::string thread_name = {};  // the other thread's, when not empty
};

void PrintTo(const ThreadsCase& c, std::ostream* os) { *os << c.label; }

class OtherThreadsProgressTest : public ::testing::TestWithParam<ThreadsCase> {};

TEST_P(OtherThreadsProgressTest, MovesWithTheWorkOfOtherThreadsOnly) {
  const ThreadsCase& c = GetParam();
  // Ten clock ticks: enough for the count to move whatever the rounding.
  constexpr auto kWork = 100ms;
  const testing::ProgressValue before = testing::OtherThreadsProgress();
  testing::ProgressValue after;
  if (c.on_other_thread) {
    // Read while the worker still lives: an ended thread's time leaves the count.
    std::atomic<bool> worked{false};
    std::atomic<bool> read{false};
    std::thread worker([&] {
      if (!c.thread_name.empty()) ::pthread_setname_np(::pthread_self(), c.thread_name.c_str());
      Work(kWork);
      worked.store(true);
      while (!read.load()) std::this_thread::sleep_for(1ms);
    });
    while (!worked.load()) std::this_thread::sleep_for(1ms);
    after = testing::OtherThreadsProgress();
    read.store(true);
    worker.join();
  } else {
    Work(kWork);
    after = testing::OtherThreadsProgress();
  }
  EXPECT_EQ(before != after, c.moves) << before << " -> " << after;
}

const ThreadsCase kThreadsCases[] = {
    {.label = "AnotherThreadAtWorkMovesIt", .on_other_thread = true, .moves = true},
    {.label = "TheWaitingThreadAtWorkDoesNot", .on_other_thread = false, .moves = false},
    // It serves the test's file system, not the work waited for.
    {.label = "AHeldFileSystemsLoopAtWorkDoesNot",
     .on_other_thread = true,
     .moves = false,
     .thread_name = testing::kFileSystemLoopThreadName},
};

INSTANTIATE_TEST_SUITE_P(Threads,
                         OtherThreadsProgressTest,
                         ::testing::ValuesIn(kThreadsCases),
                         testing::CaseLabel());

// A probe of the process's threads asked while threads keep starting and ending: a thread
// listed in /proc/self/task may be gone before its files are read, and its stat file may open
// and then fail its read ("No such process"). Such a thread is an answer (gone, nothing to
// count), never an exception out of the probe.
struct EndingThreadsCase {
  std::string label;
  std::function<void()> probe;
};

void PrintTo(const EndingThreadsCase& c, std::ostream* os) { *os << c.label; }

class ProbeWhileThreadsEndTest : public ::testing::TestWithParam<EndingThreadsCase> {};

TEST_P(ProbeWhileThreadsEndTest, TakesAThreadThatEndsAsGone) {
  std::atomic<bool> stop{false};
  std::atomic<int> ended{0};
  // Short threads one after another, each ending while the probe may be reading it.
  std::thread churn([&] {
    while (!stop.load()) {
      std::thread([] { Work(20us); }).join();
      ended.fetch_add(1);
    }
  });
  // Bounded by count: enough reads to meet threads ending under them many times over.
  for (int i = 0; i < 3000; ++i) {
    EXPECT_NO_THROW(GetParam().probe()) << "after " << ended.load() << " threads ended";
    if (::testing::Test::HasFailure()) break;
  }
  stop.store(true);
  churn.join();
  EXPECT_GT(ended.load(), 0);
}

const EndingThreadsCase kEndingThreadsCases[] = {
    {.label = "TheCpuTimeOfOtherThreads", .probe = [] { testing::OtherThreadsProgress(); }},
    {.label = "WhetherOtherThreadsSleep", .probe = [] { testing::OtherThreadsAsleep(); }},
    {.label = "TheThreadCount", .probe = [] { testing::ThreadCount(); }},
};

INSTANTIATE_TEST_SUITE_P(Probes,
                         ProbeWhileThreadsEndTest,
                         ::testing::ValuesIn(kEndingThreadsCases),
                         testing::CaseLabel());

}  // namespace
}  // namespace quorvel
