// The progress probe of the task queue (see WaitFor.h), for the waits on processing,
// retargeting and exports that run as its tasks.
//
// Thread safety: reads a published snapshot of the state; any thread.
#pragma once

#include "offline/TaskQueueState.h"
#include "support/WaitFor.h"

#include <iomanip>
#include <sstream>

namespace quorvel::testing {

// Every entry's id, status, stage and fraction: a report of the running job, a task that starts
// or one that ends changes it.
inline ProgressValue TaskProgress(const TaskQueueState& state) {
  std::ostringstream text;
  text << std::setprecision(9);
  for (const TaskEntry& entry : state.entries) {
    text << entry.id << ":" << static_cast<int>(entry.status) << ":" << entry.stage << ":"
         << entry.progress << " ";
  }
  return text.str();
}

}  // namespace quorvel::testing
