// The number of threads of this process that stay, as the kernel lists them in /proc/self/task:
// the threads of work run aside are left out. They are detached, so one may still be listed a
// moment after the wait for its job has returned.
#pragma once

#include <chrono>
#include <cstddef>

namespace quorvel::testing {

std::size_t ThreadCount();

// Waits until ThreadCount() equals `expected` or `deadline` passes; returns the last count. A
// joined thread may leave the list a moment after its join returns.
std::size_t WaitForThreadCount(std::size_t expected,
                               std::chrono::milliseconds deadline = std::chrono::seconds(10));

}  // namespace quorvel::testing
