// A look at a path that the window's thread must not wait for: a folder on a network share that
// hangs would hold the whole window. The look is work run aside (AsideWork), named "<what>
// <path>", and the window reads its answer in a later frame; one that has not answered within
// the wait counts as not answered, as every open's look does. One look runs at a time, so a
// folder that never answers holds at most one thread for each wait.
//
// Thread safety: the GUI thread calls every method. The looks run as work run aside; each hands
// its result over under the lock of the state it shares with this object, which it may outlive.
// A look that answers after its wait has ended finds another look, or none, recorded as running
// and drops its answer.
#pragma once

#include "core/AsideWork.h"
#include "core/Log.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace quorvel {

template <typename Answer>
class LookAside {
 public:
  using Look = std::function<Answer(const std::filesystem::path&)>;
  using Clock = std::chrono::steady_clock;

  // How a look ended.
  struct Result {
    std::filesystem::path path;
    // None: the path did not answer within the wait (or its look failed, which is logged).
    std::optional<Answer> answer;
    Clock::time_point ended;
  };

  // `look` runs aside, known as "<what> <path>"; `wait` bounds each look.
  LookAside(Look look, std::chrono::milliseconds wait, std::string what = "the look at")
      : shared_(std::make_shared<Shared>()),
        look_(std::move(look)),
        wait_(wait),
        what_(std::move(what)) {}

  // Starts a look at `path` unless one runs; false when one runs or no thread could be made
  // (a later frame tries again).
  bool Start(const std::filesystem::path& path) {
    std::uint64_t serial = 0;
    {
      const std::lock_guard<std::mutex> lock(shared_->mutex);
      EndOverdue();
      if (shared_->running) return false;
      serial = ++shared_->serial;
      shared_->running = Running{path, Clock::now(), serial};
    }
    const bool started = AsideWork::Instance().Start(
        what_ + " " + path.string(),
        [shared = shared_, look = look_, path, serial] {
          std::optional<Answer> answer;
          try {
            answer = look(path);
          } catch (const std::exception& e) {
            LogLine(kLogWarning) << "[Looks] cannot look at " << path.string() << ": " << e.what();
          }
          const std::lock_guard<std::mutex> lock(shared->mutex);
          // Past its wait, the look has already ended without an answer.
          if (!shared->running || shared->running->serial != serial) return;
          shared->last = Result{path, std::move(answer), Clock::now()};
          shared->running.reset();
        },
        AsideWork::Kind::kLook);
    if (!started) {
      const std::lock_guard<std::mutex> lock(shared_->mutex);
      shared_->running.reset();
      return false;
    }
    return true;
  }

  // When the running look began; none while none runs.
  std::optional<Clock::time_point> LookingSince() const {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    EndOverdue();
    if (!shared_->running) return std::nullopt;
    return shared_->running->began;
  }
  bool Looking() const { return LookingSince().has_value(); }

  // The last look that ended; none before the first, or after Forget.
  std::optional<Result> Last() const {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    EndOverdue();
    return shared_->last;
  }
  // What was seen may have changed: the last result no longer stands (a running look still
  // ends with its own).
  void Forget() {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    EndOverdue();
    shared_->last.reset();
  }

 private:
  struct Running {
    std::filesystem::path path;
    Clock::time_point began;
    std::uint64_t serial = 0;
  };
  struct Shared {
    std::mutex mutex;
    std::optional<Running> running;  // under `mutex`
    std::optional<Result> last;      // under `mutex`
    std::uint64_t serial = 0;        // the last look's; under `mutex`
  };

  // A running look past its wait ends without an answer; under the lock of `shared_`.
  void EndOverdue() const {
    if (!shared_->running) return;
    const Clock::time_point due = shared_->running->began + wait_;
    if (Clock::now() < due) return;
    shared_->last = Result{shared_->running->path, std::nullopt, due};
    shared_->running.reset();
  }

  std::shared_ptr<Shared> shared_;
  Look look_;
  std::chrono::milliseconds wait_;
  std::string what_;
};

}  // namespace quorvel
