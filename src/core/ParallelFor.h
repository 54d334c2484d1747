// Spreads the indices of a loop over threads started for the call. Suits a few coarse work
// items (fitting windows, the two hands): indices are handed out one at a time from a shared
// counter, so threads that finish early take more.
//
// Thread safety: fn runs concurrently with itself on up to max_threads threads; it must be safe
// for that (callers give each index its own output slot). ParallelFor itself may be called from
// any thread; calls share nothing.
#pragma once

#include <cstddef>
#include <functional>

namespace quorvel {

// Calls fn(i) once for every i below n on min(n, max_threads) threads and returns when every
// call has ended. With at most one thread the calls run in order on the calling thread and the
// first exception leaves at once. Otherwise the first exception of fn stops the handing out of
// further indices and is rethrown after every thread has been joined; so is the error of a
// thread that could not be created. Workers of a background thread are marked background too.
void ParallelFor(std::size_t n,
                 std::size_t max_threads,
                 const std::function<void(std::size_t)>& fn);

}  // namespace quorvel
