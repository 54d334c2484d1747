// A look at a path that the window's thread must not wait for: a folder on a network share that
// hangs would hold the whole window. The look runs through CallWithin on a thread of its own,
// bounded as every open's look is, and the window reads its answer in a later frame. One look
// runs at a time, so a folder that never answers holds at most one thread for each wait.
//
// Thread safety: the GUI thread calls every method. The looks run on detached threads; each
// hands its result over under the lock of the state it shares with this object, which it may
// outlive.
#pragma once

#include "core/CallWithin.h"
#include "core/Log.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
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

  // `look` runs on the looking threads; `wait` bounds each look.
  LookAside(Look look, std::chrono::milliseconds wait)
      : shared_(std::make_shared<Shared>()), look_(std::move(look)), wait_(wait) {}

  // Starts a look at `path` unless one runs; false when one runs or no thread could be made
  // (a later frame tries again).
  bool Start(const std::filesystem::path& path) {
    {
      const std::lock_guard<std::mutex> lock(shared_->mutex);
      if (shared_->running) return false;
      shared_->running = Running{path, Clock::now()};
    }
    try {
      std::thread([shared = shared_, look = look_, wait = wait_, path] {
        std::optional<Answer> answer;
        try {
          answer = CallWithin<Answer>([look, path] { return look(path); }, wait);
        } catch (const std::exception& e) {
          LogLine(kLogWarning) << "[Looks] cannot look at " << path.string() << ": " << e.what();
        }
        const std::lock_guard<std::mutex> lock(shared->mutex);
        shared->last = Result{path, std::move(answer), Clock::now()};
        shared->running.reset();
      }).detach();
    } catch (const std::system_error&) {
      const std::lock_guard<std::mutex> lock(shared_->mutex);
      shared_->running.reset();
      return false;
    }
    return true;
  }

  // When the running look began; none while none runs.
  std::optional<Clock::time_point> LookingSince() const {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    if (!shared_->running) return std::nullopt;
    return shared_->running->began;
  }
  bool Looking() const { return LookingSince().has_value(); }

  // The last look that ended; none before the first, or after Forget.
  std::optional<Result> Last() const {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->last;
  }
  // What was seen may have changed: the last result no longer stands (a running look still
  // ends with its own).
  void Forget() {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->last.reset();
  }

 private:
  struct Running {
    std::filesystem::path path;
    Clock::time_point began;
  };
  struct Shared {
    mutable std::mutex mutex;
    std::optional<Running> running;  // under `mutex`
    std::optional<Result> last;      // under `mutex`
  };
  std::shared_ptr<Shared> shared_;
  Look look_;
  std::chrono::milliseconds wait_;
};

}  // namespace quorvel
