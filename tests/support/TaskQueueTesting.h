// Made-up published states of the task queue, for the tests of what draws them, without running
// jobs to the wanted stage and progress.
//
// Thread safety: the test's main thread, while the queue holds no task (its worker then
// publishes nothing of its own).
#pragma once

#include "offline/TaskQueue.h"

#include <memory>
#include <utility>

namespace quorvel {

// Declared a friend by TaskQueue.
class TaskQueueTesting {
 public:
  static void SetState(TaskQueue& queue, TaskQueueState state) {
    queue.state_.store(std::make_shared<const TaskQueueState>(std::move(state)));
  }
};

}  // namespace quorvel
