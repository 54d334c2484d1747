// The processor time of a thread, as another thread reads it: a wait on work run aside counts a
// thread that spends processor time as one that moves (a call that answered), and one that
// spends none as held.
//
// Thread safety: ThisThreadCpuClock is called by the thread it names; CpuNs by any thread, while
// the thread of that clock still lives (the callers keep it alive under their own lock).
#pragma once

#include <cstdint>
#include <optional>
#include <pthread.h>
#include <time.h>

namespace quorvel {

// The calling thread's processor-time clock; empty when the system gives none.
inline std::optional<clockid_t> ThisThreadCpuClock() {
  clockid_t clock{};
  if (::pthread_getcpuclockid(::pthread_self(), &clock) != 0) return std::nullopt;
  return clock;
}

// The processor time `clock` has counted, in nanoseconds; empty when it cannot be read.
inline std::optional<std::int64_t> CpuNs(clockid_t clock) {
  timespec time{};
  if (::clock_gettime(clock, &time) != 0) return std::nullopt;
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

}  // namespace quorvel
