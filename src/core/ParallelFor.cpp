#include "core/ParallelFor.h"

#include "core/BackgroundThread.h"
#include "core/ThreadName.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

// What the workers of one call share; it lives on the caller's stack for the whole call.
struct SharedWork {
  std::atomic<std::size_t> next{0};
  std::size_t n = 0;
  const std::function<void(std::size_t)>* fn = nullptr;
  std::mutex mutex;
  std::exception_ptr first_failure;

  void Fail(std::exception_ptr failure) {
    std::lock_guard lock(mutex);
    if (!first_failure) first_failure = std::move(failure);
    next.exchange(n);  // no thread takes a further index
  }
};

void Work(SharedWork& work, bool background) {
  NameThisThread("parallel work");
  if (background) MarkBackgroundThread();
  for (std::size_t i = work.next.fetch_add(1); i < work.n; i = work.next.fetch_add(1)) {
    try {
      (*work.fn)(i);
    } catch (...) {
      work.Fail(std::current_exception());
    }
  }
}

}  // namespace

void ParallelFor(std::size_t n,
                 std::size_t max_threads,
                 const std::function<void(std::size_t)>& fn) {
  const std::size_t thread_count = std::min(n, max_threads);
  if (thread_count <= 1) {
    for (std::size_t i = 0; i < n; ++i) fn(i);
    return;
  }
  SharedWork work;
  work.n = n;
  work.fn = &fn;
  const bool background = IsBackgroundThread();
  std::vector<std::thread> threads;
  threads.reserve(thread_count);
  try {
    for (std::size_t k = 0; k < thread_count; ++k) {
      threads.emplace_back([&work, background] { Work(work, background); });
    }
  } catch (...) {
    // A thread could not be created while others may run: they must end before the error
    // leaves, or fn would outlive the call and a joinable thread would be destroyed.
    work.Fail(std::current_exception());
  }
  for (std::thread& thread : threads) thread.join();
  if (work.first_failure) std::rethrow_exception(work.first_failure);
}

}  // namespace quorvel
