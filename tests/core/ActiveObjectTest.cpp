#include "core/ActiveObject.h"
#include "support/AddressSpaceLimit.h"
#include "support/CaseLabel.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

namespace quorvel {
namespace {

using Clock = std::chrono::steady_clock;

struct Numbered {
  int value = 0;
  std::shared_ptr<int> payload;  // shows whether a command has been released
};
struct StopFromHandler {};
using TestCommand = std::variant<Numbered, StopFromHandler>;

// A controller whose hooks fail on request and record what the loop did. It defines every hook
// so that the tests can show which ones each loop form runs.
template <ControllerLoop kForm>
class ScriptedController : public ActiveObject<ScriptedController<kForm>, TestCommand> {
 public:
  static constexpr ControllerLoop kLoop = kForm;
  static constexpr const char* kThreadName = "scripted";
  using Base = ActiveObject<ScriptedController<kForm>, TestCommand>;

  ~ScriptedController() { this->Stop(); }

  // Script, set before Start or from the test thread while running.
  std::atomic<int> tick_failures{0};
  std::atomic<bool> throw_int{false};
  std::atomic<bool> fail_start{false};
  std::atomic<int> recover_failure{0};  // 0 none, 1 std::runtime_error "r", 2 an int
  // A tick waits while this is set (a file system that does not answer), saying so in `held`.
  std::atomic<bool> hold{false};
  std::atomic<bool> held{false};
  // A tick goes on while this is set, showing progress at each step (a long open whose every
  // step answers), saying so in `moving`.
  std::atomic<bool> keep_moving{false};
  std::atomic<bool> moving{false};

  // What happened.
  std::atomic<int> starts{0}, ticks{0}, stops{0}, recovers{0};
  std::atomic<int> deadlock_errors{0};

  std::vector<int> Handled() const {
    std::lock_guard lock(mutex_);
    return handled_;
  }
  std::vector<Clock::time_point> TickTimes() const {
    std::lock_guard lock(mutex_);
    return tick_times_;
  }
  // For each tick, which loop thread ran it: 1 for the thread of the first Start, and so on.
  std::vector<int> TickRuns() const {
    std::lock_guard lock(mutex_);
    return tick_runs_;
  }

 private:
  friend Base;

  void Fail(const char* message) {
    if (throw_int.load()) throw 7;
    throw std::runtime_error(message);
  }

  void OnStart() {
    ++starts;
    if (fail_start.load()) Fail("start failed");
  }
  void Tick() {
    // Each Start makes a new thread, which takes the next number at its first tick.
    thread_local const int run = ++runs_;
    this->DrainCommands();
    {
      std::lock_guard lock(mutex_);
      tick_times_.push_back(Clock::now());
      tick_runs_.push_back(run);
    }
    ++ticks;
    if (tick_failures.load() > 0) {
      --tick_failures;
      Fail("tick failed");
    }
    while (hold.load()) {
      held.store(true);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    while (keep_moving.load()) {
      moving.store(true);
      this->MarkProgress();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void OnStop() { ++stops; }
  void Recover() {
    ++recovers;
    if (recover_failure.load() == 1) throw std::runtime_error("r");
    if (recover_failure.load() == 2) throw 3;
  }
  void HandleCommand(TestCommand& command) {
    if (std::holds_alternative<StopFromHandler>(command)) {
      try {
        this->Stop();
      } catch (const std::system_error& e) {
        if (e.code() == std::errc::resource_deadlock_would_occur) ++deadlock_errors;
      }
      return;
    }
    std::lock_guard lock(mutex_);
    handled_.push_back(std::get<Numbered>(command).value);
  }

  mutable std::mutex mutex_;
  std::vector<int> handled_;
  std::vector<Clock::time_point> tick_times_;
  std::vector<int> tick_runs_;
  std::atomic<int> runs_{0};
};

using PlainController = ScriptedController<ControllerLoop::kPlain>;
using GuardedController = ScriptedController<ControllerLoop::kGuarded>;
using ReportingController = ScriptedController<ControllerLoop::kReporting>;

// Polls until `done` holds; fails the test after a few seconds.
bool WaitFor(const std::function<bool()>& done) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::vector<int> Range(int first, int last) {
  std::vector<int> values;
  for (int v = first; v <= last; ++v) values.push_back(v);
  return values;
}

template <typename T>
class ActiveObjectLoopTest : public ::testing::Test {
 protected:
  static constexpr bool kHasStartStop = T::kLoop != ControllerLoop::kPlain;
  static constexpr bool kRecovers = T::kLoop == ControllerLoop::kGuarded;

  testing::LogCapture log_;
  T controller_;
};

struct LoopName {
  template <typename T>
  static std::string GetName(int) {
    if constexpr (T::kLoop == ControllerLoop::kPlain) return "Plain";
    if constexpr (T::kLoop == ControllerLoop::kGuarded) return "Guarded";
    return "Reporting";
  }
};

using LoopForms = ::testing::Types<PlainController, GuardedController, ReportingController>;
TYPED_TEST_SUITE(ActiveObjectLoopTest, LoopForms, LoopName);

TYPED_TEST(ActiveObjectLoopTest, HandlesCommandsInOrderAcrossARestart) {
  auto& c = this->controller_;
  for (int v = 1; v <= 10; ++v) c.Post(Numbered{v, nullptr});
  c.Start();
  for (int v = 11; v <= 20; ++v) c.Post(Numbered{v, nullptr});
  ASSERT_TRUE(WaitFor([&] { return c.Handled().size() == 20; }));
  c.RequestStop();
  ASSERT_TRUE(WaitFor([&] { return c.IsStopped(); }));
  // Posted while stopped: handled by the first drain of the next run.
  for (int v = 21; v <= 30; ++v) c.Post(Numbered{v, nullptr});
  c.Start();
  ASSERT_TRUE(WaitFor([&] { return c.Handled().size() == 30; }));
  c.Stop();
  EXPECT_EQ(c.Handled(), Range(1, 30));
  EXPECT_EQ(c.starts.load(), this->kHasStartStop ? 2 : 0);
  EXPECT_EQ(c.stops.load(), this->kHasStartStop ? 2 : 0);
  EXPECT_EQ(c.recovers.load(), 0);
}

TYPED_TEST(ActiveObjectLoopTest, ThrowingTickIsReportedAndTheLoopGoesOnAfterAPause) {
  auto& c = this->controller_;
  c.tick_failures = 1;
  c.Start();
  ASSERT_TRUE(WaitFor([&] { return c.ticks >= 2; }));
  EXPECT_FALSE(c.IsStopped());
  c.Stop();
  EXPECT_EQ(this->log_.Count("warning|[ActiveObject] tick failed"), 1) << this->log_.Text();
  ASSERT_NE(c.LastError(), nullptr);
  EXPECT_EQ(*c.LastError(), "tick failed");
  EXPECT_EQ(c.recovers.load(), this->kRecovers ? 1 : 0);
  const auto times = c.TickTimes();
  EXPECT_GE(times[1] - times[0], std::chrono::milliseconds(100));
  // A new start clears the last error.
  c.Start();
  EXPECT_EQ(c.LastError(), nullptr);
  c.Stop();
}

TYPED_TEST(ActiveObjectLoopTest, AnythingButAStdExceptionIsAnUnknownError) {
  auto& c = this->controller_;
  c.throw_int = true;
  c.tick_failures = 1;
  c.Start();
  ASSERT_TRUE(WaitFor([&] { return c.ticks >= 2; }));
  c.Stop();
  ASSERT_NE(c.LastError(), nullptr);
  EXPECT_EQ(*c.LastError(), "unknown error");
  EXPECT_EQ(this->log_.Count("warning|[ActiveObject] unknown error"), 1);
}

TYPED_TEST(ActiveObjectLoopTest, FailingStartStillRunsTheLoop) {
  auto& c = this->controller_;
  c.fail_start = true;
  c.Start();
  ASSERT_TRUE(WaitFor([&] { return c.ticks >= 3; }));
  c.Stop();
  EXPECT_EQ(c.starts.load(), this->kHasStartStop ? 1 : 0);
  EXPECT_EQ(c.recovers.load(), this->kHasStartStop && this->kRecovers ? 1 : 0);
  EXPECT_EQ(this->log_.Count("warning|[ActiveObject] start failed"), this->kHasStartStop ? 1 : 0);
}

TYPED_TEST(ActiveObjectLoopTest, StateFlagsFollowStartRequestStopAndStop) {
  auto& c = this->controller_;
  EXPECT_TRUE(c.IsStopped());
  c.Start();
  EXPECT_FALSE(c.IsStopped());
  ASSERT_TRUE(WaitFor([&] { return c.ticks >= 1; }));
  c.Start();  // running and not asked to stop: nothing happens
  EXPECT_FALSE(c.IsStopped());
  c.RequestStop();
  ASSERT_TRUE(WaitFor([&] { return c.IsStopped(); }));
  const int ticks_at_stop = c.ticks.load();
  c.Start();  // joins the finished thread and starts anew
  EXPECT_FALSE(c.IsStopped());
  ASSERT_TRUE(WaitFor([&] { return c.ticks > ticks_at_stop; }));
  c.Stop();
  EXPECT_TRUE(c.IsStopped());
  EXPECT_EQ(c.starts.load(), this->kHasStartStop ? 2 : 0);
  // The first thread, joined by the second Start, ticked no more once it said it had stopped.
  const std::vector<int> runs = c.TickRuns();
  EXPECT_EQ(std::count(runs.begin(), runs.end(), 1), ticks_at_stop);
  EXPECT_EQ(runs.back(), 2);
}

TYPED_TEST(ActiveObjectLoopTest, StopOnTheControllerThreadIsADeadlockError) {
  auto& c = this->controller_;
  c.Start();
  c.Post(StopFromHandler{});
  ASSERT_TRUE(WaitFor([&] { return c.deadlock_errors == 1; }));
  // The failed Stop still asked the loop to end.
  ASSERT_TRUE(WaitFor([&] { return c.IsStopped(); }));
  c.Stop();
}

// A thread held since the quit for the stop's limit when the stop comes (while the exit waited
// for other threads) is given up at once, not waited for a whole limit more; one that was busy
// on one long step when the quit came still has its whole limit; one that moves on in time is
// still waited for.
TYPED_TEST(ActiveObjectLoopTest, StopWithinCountsTheLimitFromTheQuitOrTheLastProgress) {
  constexpr std::chrono::milliseconds kLimit{500};
  auto& c = this->controller_;
  c.hold = true;
  const auto quit = Clock::now();
  c.Start();
  ASSERT_TRUE(WaitFor([&] { return c.held.load(); }));
  std::this_thread::sleep_for(kLimit);
  // Held since the quit: given up at once, at its first look, without a wait.
  EXPECT_FALSE(c.StopWithin(kLimit, quit));
  EXPECT_FALSE(c.LastStopWaited());
  // Held as long already, but the quit is now: waited for the whole limit from here.
  const auto asked = Clock::now();
  EXPECT_FALSE(c.StopWithin(kLimit, asked));
  EXPECT_TRUE(c.LastStopWaited());
  EXPECT_GE(Clock::now() - asked, kLimit);
  // Let go, it ends at its next look at the stop.
  c.hold = false;
  EXPECT_TRUE(c.StopWithin(std::chrono::seconds(60)));
  EXPECT_TRUE(c.IsStopped());
}

// A thread that keeps showing progress without ending (an open whose every step answers) is
// given up once the stop's ceiling has passed, rather than waited for as long as it moves.
TYPED_TEST(ActiveObjectLoopTest, StopWithinGivesUpAtItsCeilingAThreadThatKeepsMoving) {
  constexpr std::chrono::milliseconds kLimit{200};
  auto& c = this->controller_;
  c.keep_moving = true;
  c.Start();
  ASSERT_TRUE(WaitFor([&] { return c.moving.load(); }));
  std::atomic<bool> returned{false};
  std::atomic<bool> ended{true};
  const auto quit = Clock::now();
  std::thread stop([&] {
    ended.store(c.StopWithin(kLimit, quit, quit + 2 * kLimit));
    returned.store(true);
  });
  const bool in_time = WaitFor([&] { return returned.load(); });
  c.keep_moving = false;
  stop.join();
  EXPECT_TRUE(in_time) << "the stop waited for as long as the thread moved";
  EXPECT_FALSE(ended.load());
  EXPECT_GE(Clock::now() - quit, 2 * kLimit);
  // Let go, it ends at its next look at the stop.
  EXPECT_TRUE(c.StopWithin(std::chrono::seconds(60)));
}

class ActiveObjectTest : public ::testing::Test {
 protected:
  testing::LogCapture log_;
};

TEST_F(ActiveObjectTest, FullRingDropsTheNewCommandAndReleasesIt) {
  GuardedController c;
  std::vector<std::weak_ptr<int>> kept;
  for (int v = 1; v <= 255; ++v) {
    auto payload = std::make_shared<int>(v);
    kept.push_back(payload);
    c.Post(Numbered{v, std::move(payload)});
  }
  EXPECT_EQ(log_.Lines().size(), 0u);
  auto dropped = std::make_shared<int>(256);
  std::weak_ptr<int> dropped_watch = dropped;
  c.Post(Numbered{256, std::move(dropped)});
  EXPECT_EQ(
      log_.Lines(),
      std::vector<std::string>{"warning|[ActiveObject] command queue full; dropping command."});
  EXPECT_TRUE(dropped_watch.expired());
  EXPECT_FALSE(kept.front().expired());

  c.Start();
  ASSERT_TRUE(WaitFor([&] { return c.Handled().size() == 255; }));
  c.Post(Numbered{257, nullptr});
  ASSERT_TRUE(WaitFor([&] { return c.Handled().size() == 256; }));
  c.Stop();
  std::vector<int> expected = Range(1, 255);
  expected.push_back(257);
  EXPECT_EQ(c.Handled(), expected);
  for (const auto& watch : kept) EXPECT_TRUE(watch.expired());
}

TEST_F(ActiveObjectTest, DestructionReleasesWaitingCommandsWithoutHandlingThem) {
  std::weak_ptr<int> watch;
  {
    GuardedController c;
    auto payload = std::make_shared<int>(1);
    watch = payload;
    c.Post(Numbered{1, std::move(payload)});
    c.Post(Numbered{2, nullptr});
  }
  EXPECT_TRUE(watch.expired());
}

TEST_F(ActiveObjectTest, TestDrainTakesWaitingCommandsInOrderAcrossTheRingsEnd) {
  GuardedController c;
  // Move the ring's indices near its end first, so the drained commands wrap around it.
  for (int v = 1; v <= 250; ++v) c.Post(Numbered{v, nullptr});
  ASSERT_EQ(c.DrainForTest().size(), 250u);
  for (int v = 1; v <= 10; ++v) c.Post(Numbered{v, nullptr});
  std::vector<int> drained;
  for (TestCommand& command : c.DrainForTest())
    drained.push_back(std::get<Numbered>(command).value);
  EXPECT_EQ(drained, Range(1, 10));
  EXPECT_TRUE(c.DrainForTest().empty());
  // Nothing is left for the thread either.
  c.Start();
  c.Post(Numbered{99, nullptr});
  ASSERT_TRUE(WaitFor([&] { return c.Handled().size() == 1; }));
  c.Stop();
  EXPECT_EQ(c.Handled(), std::vector<int>{99});
}

TEST_F(ActiveObjectTest, TestDrainIsRefusedWhileTheThreadRuns) {
  GuardedController c;
  c.Start();
  c.RequestStop();  // asked to stop but not joined: the thread may still be draining
  EXPECT_THROW(c.DrainForTest(), std::logic_error);
  c.Stop();
  EXPECT_NO_THROW(c.DrainForTest());
}

struct RecoverCase {
  const char* label;
  int recover_failure;
  std::vector<std::string> error_lines;
};

void PrintTo(const RecoverCase& c, std::ostream* os) { *os << c.label; }

class FailingRecoverTest : public ActiveObjectTest,
                           public ::testing::WithParamInterface<RecoverCase> {};

TEST_P(FailingRecoverTest, IsLoggedAsAnErrorAndTheLoopGoesOn) {
  GuardedController c;
  c.recover_failure = GetParam().recover_failure;
  c.tick_failures = 1;
  c.Start();
  ASSERT_TRUE(WaitFor([&] { return c.ticks >= 2; }));
  c.Stop();
  std::vector<std::string> errors;
  for (const std::string& line : log_.Lines()) {
    if (line.rfind("error|", 0) == 0) errors.push_back(line);
  }
  EXPECT_EQ(errors, GetParam().error_lines);
  EXPECT_EQ(*c.LastError(), "tick failed");
}

INSTANTIATE_TEST_SUITE_P(
    Recover,
    FailingRecoverTest,
    ::testing::Values(RecoverCase{"StdException",
                                  1,
                                  {"error|[ActiveObject] recovering from an error failed too: r"}},
                      RecoverCase{"OtherException", 2, {}}),
    testing::CaseLabel());

#if QUORVEL_CAN_LIMIT_ADDRESS_SPACE
// Starts a controller with too little address space left for a thread's stack, then again
// with enough; returns 0 when the first Start threw and left the controller stopped and the
// second one ran.
int StartWithoutAddressSpace() {
  GuardedController c;
  testing::AddressSpaceLimit limit(1u << 20);
  bool threw = false;
  try {
    c.Start();
  } catch (const std::system_error&) {
    threw = true;
  }
  limit.Lift();
  const bool stopped = c.IsStopped();
  c.Start();
  const bool ran = WaitFor([&] { return c.ticks >= 1; });
  c.Stop();
  return threw && stopped && ran ? 0 : 1;
}

// A failed thread creation must not leave the flags saying "running" with no thread behind
// them, or a mode switch polling IsStopped would wait forever. The child runs in a fresh
// process: a forked child inherits the stacks of the parent's other threads (the BLAS pool)
// as free, and a new thread could take one without asking for address space.
TEST(ActiveObjectStartFailureTest, LeavesTheControllerStoppedAndCanStartLater) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(StartWithoutAddressSpace()), ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace quorvel
