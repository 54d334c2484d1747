// A call that must not hold its caller for longer than a bound: a look at or a write into a
// folder on a share that may stop answering, made from a thread that others wait for.
//
// Thread safety: the call runs on a short-lived thread of its own, which may outlive the
// caller's wait; it must hold only what it owns (copies), never what the caller may destroy.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

namespace quorvel {

// Runs `call` on a thread of its own and waits at most `limit` for it: its result, or none when
// it did not return in time (it is then left to end on its own). What it throws passes to the
// caller. When no thread can be made, it runs on the calling thread.
template <typename Result>
std::optional<Result> CallWithin(std::function<Result()> call, std::chrono::milliseconds limit) {
  // The promise is shared with the calling thread: a call that returns after the wait sets a
  // value nobody reads any more.
  auto answer = std::make_shared<std::promise<Result>>();
  std::future<Result> answered = answer->get_future();
  std::thread caller;
  try {
    caller = std::thread([call, answer] {
      try {
        answer->set_value(call());
      } catch (...) {
        answer->set_exception(std::current_exception());
      }
    });
  } catch (const std::system_error&) {
    return call();
  }
  if (answered.wait_for(limit) != std::future_status::ready) {
    // A call held by the file system cannot be ended: it is left to return when it may.
    caller.detach();
    return std::nullopt;
  }
  // It has answered and only returns now: no thread is left behind.
  caller.join();
  return answered.get();
}

}  // namespace quorvel
