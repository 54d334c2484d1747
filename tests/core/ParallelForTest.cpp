#include "core/BackgroundThread.h"
#include "core/ParallelFor.h"
#include "support/AddressSpaceLimit.h"
#include "support/CaseLabel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <set>
#include <stdexcept>
#include <sys/resource.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quorvel {
namespace {

struct SpreadCase {
  const char* label;
  std::size_t n;
  std::size_t max_threads;
};

void PrintTo(const SpreadCase& c, std::ostream* os) { *os << c.label; }

class ParallelForSpreadTest : public ::testing::TestWithParam<SpreadCase> {};

TEST_P(ParallelForSpreadTest, RunsEveryIndexExactlyOnceOnAtMostTheAllowedThreads) {
  const SpreadCase& c = GetParam();
  std::deque<std::atomic<int>> calls(c.n);
  std::mutex mutex;
  std::set<std::thread::id> threads;
  std::vector<std::size_t> order;
  ParallelFor(c.n, c.max_threads, [&](std::size_t i) {
    ++calls[i];
    std::lock_guard lock(mutex);
    threads.insert(std::this_thread::get_id());
    order.push_back(i);
  });
  for (std::size_t i = 0; i < c.n; ++i) EXPECT_EQ(calls[i].load(), 1) << "index " << i;
  const std::size_t allowed = std::min(c.n, c.max_threads);
  EXPECT_LE(threads.size(), std::max<std::size_t>(allowed, 1));
  if (allowed <= 1 && c.n > 0) {
    // No thread at all: the calls run in order on the caller.
    EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
    std::vector<std::size_t> in_order(c.n);
    for (std::size_t i = 0; i < c.n; ++i) in_order[i] = i;
    EXPECT_EQ(order, in_order);
  } else if (c.n > 0) {
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Counts,
                         ParallelForSpreadTest,
                         ::testing::Values(SpreadCase{"NothingNoThreads", 0, 0},
                                           SpreadCase{"NothingManyThreads", 0, 8},
                                           SpreadCase{"ZeroThreadsRunsInline", 4, 0},
                                           SpreadCase{"OneIndex", 1, 8},
                                           SpreadCase{"OneThread", 5, 1},
                                           SpreadCase{"FewerIndicesThanThreads", 5, 8},
                                           SpreadCase{"TwoHands", 2, 2},
                                           SpreadCase{"EqualCounts", 7, 7},
                                           SpreadCase{"ManyIndices", 1000, 3},
                                           SpreadCase{"ManyOfBoth", 257, 16}),
                         testing::CaseLabel());

// Set once the worker thread that ran the failing call has ended. A worker leaves only when it
// finds no index left to take, so from then on no index can be handed out.
class WorkerEnd {
 public:
  void Ended() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    ended_cv_.notify_all();
  }
  // False only when the worker had not ended after a deadline far beyond any scheduling delay.
  bool Wait() {
    std::unique_lock lock(mutex_);
    return ended_cv_.wait_for(lock, std::chrono::seconds(30), [&] { return ended_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_cv_;
  bool ended_ = false;
};

// Tells its WorkerEnd, if given one, when the thread it belongs to ends.
struct SignalAtThreadEnd {
  WorkerEnd* end = nullptr;
  ~SignalAtThreadEnd() {
    if (end != nullptr) end->Ended();
  }
};
thread_local SignalAtThreadEnd signal_at_thread_end;

// Checks the order of events, not their timing: once index 0 has failed, every other worker may
// still begin the one index it had already taken, and no index begins after that. Calls that
// begin after the failure hold until the failing worker has ended, so that however long the
// scheduler keeps that worker from reacting to its failure, the others cannot run on meanwhile.
TEST(ParallelForTest, FirstFailureIsRethrownAfterEveryCallHasEnded) {
  constexpr std::size_t kThreads = 4;
  WorkerEnd failing_worker_end;
  std::atomic<std::thread::id> failing_thread;
  std::atomic<bool> failed{false};
  std::atomic<bool> returned{false};
  std::atomic<int> running{0};
  std::atomic<int> begun_after_failure{0};
  std::atomic<int> begun_after_return{0};
  std::atomic<int> waits_timed_out{0};
  try {
    ParallelFor(1000, kThreads, [&](std::size_t i) {
      if (returned.load()) ++begun_after_return;
      ++running;
      if (i == 0) {
        signal_at_thread_end.end = &failing_worker_end;
        failing_thread = std::this_thread::get_id();
        failed = true;
        --running;
        throw std::runtime_error("index 0 failed");
      }
      if (failed.load()) {
        ++begun_after_failure;
        // The failing worker itself never waits for its own end.
        if (std::this_thread::get_id() != failing_thread.load() && !failing_worker_end.Wait()) {
          ++waits_timed_out;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      --running;
    });
    FAIL() << "expected the failure of index 0";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "index 0 failed");
  }
  returned = true;
  EXPECT_EQ(running.load(), 0) << "a call was still under way when the failure left";
  EXPECT_LE(begun_after_failure.load(), static_cast<int>(kThreads) - 1)
      << "an index was handed out after the failure";
  EXPECT_EQ(waits_timed_out.load(), 0) << "the failing worker did not end";
  EXPECT_EQ(begun_after_return.load(), 0);
}

TEST(ParallelForTest, OnTheCallerTheFirstFailureEndsTheLoopAtOnce) {
  std::vector<std::size_t> ran;
  EXPECT_THROW(ParallelFor(5,
                           1,
                           [&](std::size_t i) {
                             ran.push_back(i);
                             if (i == 2) throw std::logic_error("stop");
                           }),
               std::logic_error);
  EXPECT_EQ(ran, (std::vector<std::size_t>{0, 1, 2}));
}

TEST(ParallelForTest, EmptyFunctionFailsLikeAnyOtherCall) {
  EXPECT_THROW(ParallelFor(3, 2, std::function<void(std::size_t)>()), std::bad_function_call);
}

int ProcessNice() {
  errno = 0;
  return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
}

int ThreadNice() { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())); }

struct WorkerView {
  bool background = false;
  int nice = 0;
};

// Runs ParallelFor on a new thread, marked background or not, and reports what its workers saw.
std::vector<WorkerView> WorkersStartedFrom(bool mark) {
  std::vector<WorkerView> views(4);
  std::thread caller([&] {
    if (mark) MarkBackgroundThread();
    ParallelFor(views.size(), views.size(), [&](std::size_t i) {
      views[i] = {IsBackgroundThread(), ThreadNice()};
    });
  });
  caller.join();
  return views;
}

TEST(BackgroundThreadTest, MarkPassesToWorkersAndLowersTheirPriority) {
  EXPECT_FALSE(IsBackgroundThread());
  const int process_nice = ProcessNice();
  for (const WorkerView& view : WorkersStartedFrom(true)) {
    EXPECT_TRUE(view.background);
    if (process_nice < 19) {
      EXPECT_GT(view.nice, process_nice);
    }
  }
  for (const WorkerView& view : WorkersStartedFrom(false)) {
    EXPECT_FALSE(view.background);
    EXPECT_EQ(view.nice, process_nice);
  }
  EXPECT_FALSE(IsBackgroundThread());
}

#if QUORVEL_CAN_LIMIT_ADDRESS_SPACE
// Leaves room for about two worker stacks, so that the third thread cannot be created while
// the first two run. Returns 0 when ParallelFor threw the creation error only after the running
// workers had ended, and no index ran twice.
int ParallelForWithoutAddressSpace() {
  constexpr std::size_t kCount = 64;
  std::deque<std::atomic<int>> calls(kCount);
  std::atomic<int> running{0};
  testing::AddressSpaceLimit limit(testing::AddressSpaceLimit::ThreadStackBytes() * 5 / 2);
  bool threw = false;
  try {
    ParallelFor(kCount, kCount, [&](std::size_t i) {
      ++running;
      ++calls[i];
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      --running;
    });
  } catch (const std::system_error&) {
    threw = true;
  }
  const int still_running = running.load();
  limit.Lift();
  int twice = 0;
  int total = 0;
  for (const auto& c : calls) {
    total += c.load();
    if (c.load() > 1) ++twice;
  }
  return threw && still_running == 0 && twice == 0 && total < static_cast<int>(kCount) ? 0 : 1;
}

// A destroyed joinable thread would end the process; the error must come out of the call.
TEST(ParallelForTest, ThreadThatCannotBeCreatedStopsTheWorkAndIsRethrownAfterTheJoin) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(std::_Exit(ParallelForWithoutAddressSpace()), ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace quorvel
