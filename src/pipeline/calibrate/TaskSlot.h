// The holder of one background task of a calibration panel (checkerboard detection, lens solve,
// floor solve). The panel launches a task only when none is in flight and polls the slot once
// per GUI frame without waiting; the task's value, or its exception, comes back through Poll.
// A panel that is reset marks the slot to discard instead of waiting for the task.
//
// Thread safety: a slot belongs to one thread (the GUI thread); only the task function runs
// elsewhere, on its own thread. The destructor waits for a task that still runs, so whatever
// the task captured by reference must outlive the slot; calibration tasks capture by value.
#pragma once

#include "core/ThreadName.h"

#include <chrono>
#include <future>
#include <optional>
#include <type_traits>
#include <utility>

namespace quorvel {

template <typename T>
class TaskSlot {
 public:
  TaskSlot() = default;
  TaskSlot(const TaskSlot&) = delete;
  TaskSlot& operator=(const TaskSlot&) = delete;
  TaskSlot(TaskSlot&&) noexcept = default;
  TaskSlot& operator=(TaskSlot&&) noexcept = default;
  // A future from std::async waits for its task when it is destroyed.
  ~TaskSlot() = default;

  // Starts `task` on a thread of its own and clears the discard mark, unless the slot still
  // holds a task (running, or finished and not yet polled): then starts nothing and returns
  // false. Throws std::system_error when no thread can be started.
  template <typename F>
  bool Launch(F&& task) {
    static_assert(std::is_same_v<std::invoke_result_t<std::decay_t<F>>, T>,
                  "the task must return the slot's type");
    if (future_.valid()) return false;
    future_ = std::async(std::launch::async, [task = std::forward<F>(task)]() mutable {
      NameThisThread("calibration");
      return task();
    });
    discard_ = false;
    return true;
  }

  // The task's value once, when it has finished (checked without waiting); afterwards the slot
  // holds no task. Nothing while the task runs or when the slot is empty. A task marked to
  // discard yields nothing when it finishes, and its exception is dropped with it; otherwise
  // the task's exception is rethrown here.
  std::optional<T> Poll() {
    if (!future_.valid()) return std::nullopt;
    if (future_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      return std::nullopt;
    }
    std::future<T> finished = std::move(future_);
    if (discard_) {
      discard_ = false;
      try {
        finished.get();
      } catch (...) {
        // The owner no longer wants this task's outcome, failure included.
      }
      return std::nullopt;
    }
    return finished.get();
  }

  // Marks the task in flight so that its outcome is dropped when it is polled. Does not wait.
  void Discard() {
    if (future_.valid()) discard_ = true;
  }

  // Whether the slot holds a task: running, or finished and not yet polled.
  bool HasTask() const { return future_.valid(); }

 private:
  std::future<T> future_;
  bool discard_ = false;
};

}  // namespace quorvel
