// A folder that does not answer, without a file system that hangs: a folder look (FolderLook,
// or any other look through Holding) that, for one folder, waits until the test lets it go, and
// looks at every other folder as the application does. A look held kBusy spends processor time
// while it waits, as a thread busy in a loop that never answers. The object lets its looks go when
// it ends and waits until they have returned, so that no look outlives the test.
//
// Thread safety: the looks run on any thread (they share their state with this object, which
// they may outlive by their last instructions); the other methods on the test's thread.
#pragma once

#include "project/ProjectFolderState.h"
#include "support/WaitFor.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace quorvel::testing {

class UnansweredFolder {
 public:
  // How a held look waits: asleep, as in a call the file system does not answer, or busy.
  enum class Held { kAsleep, kBusy };

  explicit UnansweredFolder(const std::filesystem::path& folder, Held held = Held::kAsleep)
      : state_(std::make_shared<State>()) {
    state_->folder = folder.lexically_normal();
    state_->held = held;
  }
  ~UnansweredFolder() {
    Release();
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->waiting == 0; });
  }
  UnansweredFolder(const UnansweredFolder&) = delete;
  UnansweredFolder& operator=(const UnansweredFolder&) = delete;

  // The look to hand the code under test.
  FolderLook Look() const { return Holding<ProjectFolderState>(LookAtProjectFolder); }

  // `look`, of any answer, held at the folder as Look() is.
  template <typename Answer>
  std::function<Answer(const std::filesystem::path&)> Holding(
      std::function<Answer(const std::filesystem::path&)> look) const {
    return [state = state_, look = std::move(look)](const std::filesystem::path& folder) {
      if (folder.lexically_normal() == state->folder) {
        std::unique_lock<std::mutex> lock(state->mutex);
        ++state->waiting;
        state->changed.notify_all();
        if (state->held == Held::kBusy) {
          while (!state->released) {
            lock.unlock();
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
            while (std::chrono::steady_clock::now() < end) {
            }
            lock.lock();
          }
        } else {
          state->changed.wait(lock, [&] { return state->released; });
        }
        --state->waiting;
        state->changed.notify_all();
      }
      return look(folder);
    };
  }

  // Waits until a look at the folder waits; false when none did within WaitFor's deadline.
  bool WaitUntilHeld() const {
    return WaitFor([&] {
      const std::lock_guard<std::mutex> lock(state_->mutex);
      return state_->waiting > 0;
    });
  }

  // The folder answers from now on: every look at it returns.
  void Release() {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    state_->released = true;
    state_->changed.notify_all();
  }

 private:
  struct State {
    std::filesystem::path folder;
    std::mutex mutex;
    std::condition_variable changed;
    Held held = Held::kAsleep;
    bool released = false;  // under `mutex`
    int waiting = 0;        // the looks at the folder waiting now; under `mutex`
  };
  std::shared_ptr<State> state_;
};

}  // namespace quorvel::testing
