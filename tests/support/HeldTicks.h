// A steady clock for a project controller that can hold the controller's thread inside a tick:
// the commands posted meanwhile wait together, and the thread finds them all at its next drain,
// in posting order, as when a long project open keeps it busy. The clock reads 0 throughout, so
// that no rescan runs.
//
// Thread safety: the clock's function runs on the controller thread (and in the controller's
// constructor); Hold and Release on the test's thread.
#pragma once

#include "support/WaitFor.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace quorvel::testing {

class HeldTicks {
 public:
  HeldTicks() = default;
  // A thread still held goes on.
  ~HeldTicks() { Release(); }
  HeldTicks(const HeldTicks&) = delete;
  HeldTicks& operator=(const HeldTicks&) = delete;

  // The clock to hand the controller.
  std::function<std::int64_t()> Clock() const {
    return [state = state_]() -> std::int64_t {
      if (state->hold.exchange(false)) {
        state->held.store(true);
        while (!state->release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return 0;
    };
  }

  // Holds the thread at its next reading of the clock and waits until it is held; false when
  // it was not within WaitFor's deadline (the thread does not run).
  bool Hold() {
    state_->release.store(false);
    state_->held.store(false);
    state_->hold.store(true);
    return WaitFor([state = state_] { return state->held.load(); });
  }

  // The held thread goes on (nothing when none is held).
  void Release() {
    state_->hold.store(false);
    state_->release.store(true);
  }

 private:
  // Shared with the clock, which the controller may keep past this object.
  struct State {
    std::atomic<bool> hold{false};
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace quorvel::testing
