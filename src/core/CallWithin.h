// A call that must not hold its caller for longer than a bound: a look at or a write into a
// folder on a share that may stop answering, made from a thread that others wait for.
//
// Thread safety: the call runs on a short-lived thread of its own (work run aside), which may
// outlive the caller's wait; it must hold only what it owns (copies), never what the caller may
// destroy.
#pragma once

#include "core/AsideWork.h"

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace quorvel {

// Runs `call` as work run aside (AsideWork), known as `what`, and waits at most `limit` for it:
// its result, or none when it did not return in time (it is then left to end on its own, still
// known to the exit). What it throws passes to the caller. When no thread can be made, it runs on
// the calling thread. `kind` says whether the exit waits for it (AsideWork::Kind).
template <typename Result>
std::optional<Result> CallWithin(std::function<Result()> call,
                                 std::chrono::milliseconds limit,
                                 std::string what = "a bounded call",
                                 AsideWork::Kind kind = AsideWork::Kind::kChange) {
  // The promise is shared with the calling thread: a call that returns after the wait sets a
  // value nobody reads any more.
  auto answer = std::make_shared<std::promise<Result>>();
  std::future<Result> answered = answer->get_future();
  const bool started = AsideWork::Instance().Start(
      std::move(what),
      [call, answer] {
        try {
          answer->set_value(call());
        } catch (...) {
          answer->set_exception(std::current_exception());
        }
      },
      kind);
  if (!started) return call();
  // A call held by the file system cannot be ended: it is left to return when it may.
  if (answered.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return answered.get();
}

}  // namespace quorvel
