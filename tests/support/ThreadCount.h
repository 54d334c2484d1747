// The number of threads of this process that stay, as the kernel lists them in /proc/self/task:
// the threads of work run aside are left out. They are detached, so one may still be listed a
// moment after the wait for its job has returned.
#pragma once

#include <chrono>
#include <cstddef>
#include <set>
#include <string>

namespace quorvel::testing {

std::size_t ThreadCount();

// The ids of the threads that ThreadCount() counts. A check of the threads some code starts and
// joins asks which ids are new since a first look rather than how the count changed: a thread of
// an earlier test may leave the list just after the first look, which a count takes for a thread
// that was never started.
std::set<std::string> StayingThreadIds();
// How many of the threads that stay now were not among `before`.
std::size_t NewThreadCount(const std::set<std::string>& before);
// Waits until no thread that stays is new since `before`, or `deadline` passes; returns how many
// still are. A joined thread may leave the list a moment after its join returns.
std::size_t WaitForNoNewThreads(const std::set<std::string>& before,
                                std::chrono::milliseconds deadline = std::chrono::seconds(10));

// Waits until ThreadCount() equals `expected` or `deadline` passes; returns the last count. A
// joined thread may leave the list a moment after its join returns.
std::size_t WaitForThreadCount(std::size_t expected,
                               std::chrono::milliseconds deadline = std::chrono::seconds(10));

}  // namespace quorvel::testing
