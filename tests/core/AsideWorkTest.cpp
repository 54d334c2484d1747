#include "core/AsideWork.h"
#include "core/CallWithin.h"
#include "support/AsideWorkAtEnd.h"
#include "support/CaseLabel.h"
#include "support/ThreadCount.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// A job that runs until the test lets it go.
struct HeldJob {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
};

TEST(AsideWorkTest, AHeldJobIsNamedUntilItEndsAndTheWaitSaysWhatStillRuns) {
  AsideWork& aside = AsideWork::Instance();
  const std::string what =
      "the held job of " +
      std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
  auto job = std::make_shared<HeldJob>();
  ASSERT_TRUE(aside.Start(what, [released = job->released] { released.wait(); }));
  EXPECT_TRUE(aside.IsRunning(what));
  const std::vector<std::string> left = aside.WaitUntil(AsideWork::Clock::now() + 50ms);
  EXPECT_NE(std::find(left.begin(), left.end(), what), left.end());

  job->release.set_value();
  const auto deadline = AsideWork::Clock::now() + 10s;
  while (aside.IsRunning(what) && AsideWork::Clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_FALSE(aside.IsRunning(what));
}

// Its detached thread may outlast the wait for it: a count of the threads that stay, taken once
// that wait returned, must not depend on when the thread leaves.
TEST(AsideWorkTest, AJobsThreadIsNotAmongTheThreadsThatStay) {
  const std::size_t before = testing::ThreadCount();
  auto job = std::make_shared<HeldJob>();
  auto started = std::make_shared<std::promise<void>>();
  std::future<void> running = started->get_future();
  ASSERT_TRUE(AsideWork::Instance().Start("the job counted while it runs",
                                          [started, released = job->released] {
                                            started->set_value();
                                            released.wait();
                                          }));
  running.wait();
  EXPECT_EQ(testing::ThreadCount(), before);
  job->release.set_value();
}

// A look loses nothing when it is left: the wait of the exit is for the changes alone, which it
// names, while both are known as running.
TEST(AsideWorkTest, TheWaitIsForChangesNotForLooks) {
  AsideWork& aside = AsideWork::Instance();
  auto look = std::make_shared<HeldJob>();
  auto change = std::make_shared<HeldJob>();
  const std::string looking = "the held look of the wait's test";
  const std::string changing = "the held change of the wait's test";
  ASSERT_TRUE(aside.Start(
      looking, [released = look->released] { released.wait(); }, AsideWork::Kind::kLook));
  ASSERT_TRUE(aside.Start(changing, [released = change->released] { released.wait(); }));
  const std::vector<std::string> left = aside.WaitUntil(AsideWork::Clock::now() + 50ms);
  EXPECT_NE(std::find(left.begin(), left.end(), changing), left.end());
  EXPECT_EQ(std::find(left.begin(), left.end(), looking), left.end());
  const std::vector<std::string> running = aside.Running();
  EXPECT_NE(std::find(running.begin(), running.end(), looking), running.end());

  change->release.set_value();
  const auto start = AsideWork::Clock::now();
  const std::vector<std::string> after = aside.WaitUntil(start + 10s);
  EXPECT_EQ(std::find(after.begin(), after.end(), changing), after.end());
  EXPECT_EQ(std::find(after.begin(), after.end(), looking), after.end());
  EXPECT_TRUE(aside.IsRunning(looking));
  look->release.set_value();
  const auto deadline = AsideWork::Clock::now() + 10s;
  while (aside.IsRunning(looking) && AsideWork::Clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_FALSE(aside.IsRunning(looking));
}

TEST(AsideWorkTest, AJobThatThrowsStillEnds) {
  AsideWork& aside = AsideWork::Instance();
  const std::string what = "a job that throws";
  ASSERT_TRUE(aside.Start(what, [] { throw std::runtime_error("no"); }));
  const auto deadline = AsideWork::Clock::now() + 10s;
  while (aside.IsRunning(what) && AsideWork::Clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_FALSE(aside.IsRunning(what));
}

TEST(AsideWorkTest, ACallGivenUpByItsWaitStaysKnownUntilItReturns) {
  auto job = std::make_shared<HeldJob>();
  const std::string what = "the bounded call that is held";
  const std::optional<int> answer = CallWithin<int>(
      [released = job->released] {
        released.wait();
        return 1;
      },
      20ms,
      what);
  EXPECT_FALSE(answer.has_value());
  EXPECT_TRUE(AsideWork::Instance().IsRunning(what));
  job->release.set_value();
  const auto deadline = AsideWork::Clock::now() + 10s;
  while (AsideWork::Instance().IsRunning(what) && AsideWork::Clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_FALSE(AsideWork::Instance().IsRunning(what));
  EXPECT_EQ(CallWithin<int>([] { return 2; }, 10s, "an answered call"), 2);
}

// What a job holds is let go before the job counts as ended: a program that ends once no job
// runs takes its statics down, which those destructors may still use.
TEST(AsideWorkTest, WhatAJobHoldsIsLetGoBeforeItCountsAsEnded) {
  AsideWork& aside = AsideWork::Instance();
  const std::string what = "the job whose holdings are let go";
  struct Holding {
    std::atomic<bool> running_when_let_go{false};
    std::string what;
  };
  auto seen = std::make_shared<Holding>();
  seen->what = what;
  // Its destructor runs on the job's thread, as the work's last holding goes.
  struct Held {
    std::shared_ptr<Holding> seen;
    ~Held() { seen->running_when_let_go.store(AsideWork::Instance().IsRunning(seen->what)); }
  };
  auto held = std::make_shared<Held>();
  held->seen = seen;
  auto job = std::make_shared<HeldJob>();
  ASSERT_TRUE(aside.Start(what, [held, released = job->released] { released.wait(); }));
  held.reset();
  job->release.set_value();
  const std::vector<std::string> left = aside.WaitUntilAllEnded(AsideWork::Clock::now() + 60s);
  EXPECT_EQ(std::find(left.begin(), left.end(), what), left.end());
  EXPECT_TRUE(seen->running_when_let_go.load());
}

// The end of a test program: it returns the tests' result once the work aside ended, and ends
// the process with that result at once when some runs still, naming it with its test.
struct AtEndCase {
  std::string label;
  bool held = false;
  int exit_code = 0;
  std::string said;
};

const AtEndCase kAtEndCases[] = {
    {.label = "NothingRunsAndTheResultIsReturned", .held = false, .exit_code = 7, .said = ""},
    {.label = "AHeldLookEndsTheProgramAndIsNamedWithItsTest",
     .held = true,
     .exit_code = 5,
     .said = "still runs at the program's end: the look held at the end \\(left by "
             "Ends/AsideWorkAtEndTest\\.ReturnsOrEndsTheProgram/"
             "AHeldLookEndsTheProgramAndIsNamedWithItsTest\\)"},
};

class AsideWorkAtEndTest : public ::testing::TestWithParam<AtEndCase> {};

TEST_P(AsideWorkAtEndTest, ReturnsOrEndsTheProgram) {
  const AtEndCase& c = GetParam();
  // A child of its own, started anew: a forked one would inherit the jobs of this process
  // without their threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        testing::AsideWorkAtEnd at_end;
        if (c.held) {
          // Held until the process ends.
          auto never = std::make_shared<std::promise<void>>();
          AsideWork::Instance().Start(
              "the look held at the end",
              [never, ended = never->get_future().share()] { ended.wait(); },
              AsideWork::Kind::kLook);
        }
        at_end.OnTestEnd(*::testing::UnitTest::GetInstance()->current_test_info());
        // Returned: the code says so.
        std::_Exit(at_end.End(5, c.held ? 50ms : 60s) == 5 ? 7 : 1);
      },
      ::testing::ExitedWithCode(c.exit_code),
      c.said);
}

INSTANTIATE_TEST_SUITE_P(Ends,
                         AsideWorkAtEndTest,
                         ::testing::ValuesIn(kAtEndCases),
                         testing::CaseLabel());

}  // namespace
}  // namespace quorvel
