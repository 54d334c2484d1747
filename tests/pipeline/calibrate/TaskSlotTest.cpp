/*
 * Follows one background task through its slot. Launch is refused while a task is held, Poll hands
 * over the value or rethrows the exception and so frees the slot, Discard suppresses either
 * outcome, and destruction blocks until the task has ended. Where a test needs the task to be
 * still running, the task waits on a promise that the test fulfils itself, so the check does not
 * depend on timing.
 */
#include "pipeline/calibrate/TaskSlot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// Polls until the slot answers or holds no task; generous, since CI runs under load.
template <typename T>
std::optional<T> PollUntilDone(TaskSlot<T>& slot) {
  // An empty result can mean a discarded task or a passed deadline, so callers that need to tell
  // them apart check HasTask as well.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (slot.HasTask() && std::chrono::steady_clock::now() < deadline) {
    if (std::optional<T> value = slot.Poll()) return value;
    std::this_thread::sleep_for(1ms);
  }
  return std::nullopt;
}

TEST(TaskSlotTest, RefusesALaunchUntilItsTaskIsCollected) {
  TaskSlot<int> slot;
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  ASSERT_TRUE(slot.Launch([opened] {
    opened.wait();
    return 1;
  }));
  EXPECT_FALSE(slot.Launch([] { return 2; })) << "a task is running";
  EXPECT_EQ(slot.Poll(), std::nullopt) << "the running task gives nothing yet";
  gate.set_value();
  // Finished but not yet polled still counts as held.
  while (slot.HasTask()) {
    EXPECT_FALSE(slot.Launch([] { return 3; }));
    if (std::optional<int> value = slot.Poll()) {
      EXPECT_EQ(*value, 1);
      break;
    }
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_FALSE(slot.HasTask());
  EXPECT_TRUE(slot.Launch([] { return 4; }));
  EXPECT_EQ(PollUntilDone(slot), 4);
}

TEST(TaskSlotTest, YieldsItsValueOnce) {
  TaskSlot<int> slot;
  EXPECT_EQ(slot.Poll(), std::nullopt) << "an empty slot";
  ASSERT_TRUE(slot.Launch([] { return 42; }));
  EXPECT_EQ(PollUntilDone(slot), 42);
  EXPECT_FALSE(slot.HasTask());
  EXPECT_EQ(slot.Poll(), std::nullopt);
}

TEST(TaskSlotTest, DiscardDropsTheValueAndTheError) {
  TaskSlot<int> slot;
  ASSERT_TRUE(slot.Launch([] { return 5; }));
  slot.Discard();
  EXPECT_EQ(PollUntilDone(slot), std::nullopt);
  EXPECT_FALSE(slot.HasTask());

  // The return type is spelled out because a lambda that only throws would deduce void, which does
  // not fit a slot of int.
  ASSERT_TRUE(slot.Launch([]() -> int { throw std::runtime_error("late failure"); }));
  slot.Discard();
  EXPECT_NO_THROW(EXPECT_EQ(PollUntilDone(slot), std::nullopt));

  // A new launch clears the mark: its value comes through.
  ASSERT_TRUE(slot.Launch([] { return 6; }));
  EXPECT_EQ(PollUntilDone(slot), 6);
}

TEST(TaskSlotTest, RethrowsTheTasksException) {
  TaskSlot<int> slot;
  ASSERT_TRUE(slot.Launch([]() -> int { throw std::runtime_error("board exploded"); }));
  try {
    PollUntilDone(slot);
    FAIL() << "expected the task's exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "board exploded");
  }
  EXPECT_FALSE(slot.HasTask()) << "a failed task is collected too";
}

TEST(TaskSlotTest, DestroyingASlotWaitsForItsTask) {
  // Declared outside the inner scope because the task writes to it by reference until the slot is
  // gone.
  std::atomic<bool> finished{false};
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  {
    TaskSlot<int> slot;
    ASSERT_TRUE(slot.Launch([opened, &finished] {
      opened.wait();
      // Long enough that a destructor that did not wait would return first.
      std::this_thread::sleep_for(50ms);
      finished = true;
      return 0;
    }));
    // The gate must open before the scope ends, or the slot's destructor would wait forever for a
    // blocked task.
    gate.set_value();
  }
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace quorvel
