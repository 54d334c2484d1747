// A take's edits folder that stops answering the write of edits/actor.json: the write's temporary,
// "actor.json.tmp", is a named pipe nobody reads, whose opening for writing waits until a reader
// opens it. Release opens one: the held write then goes on and fails (a pipe cannot be synced),
// which takes the temporary away, so that the next write of the file goes through.
//
// So that code which wrongly waits on the write fails its test instead of holding it for ever,
// the pipe also lets go by itself `release_after` after it was made, which LetGoByItself then
// says: a frame that waited for the held write could only have ended so. Generous, so that a busy
// machine never gets there while the test goes on: nothing but such a wait should.
//
// The pipe being there says nothing of the write: on a busy machine the writer's work aside may
// not have reached it yet, and an edit made meanwhile replaces the queued document. WaitUntilMet
// waits until the write is under way and held, for tests whose next steps need it so.
//
// Thread safety: the test's thread, but for the letting go by itself, which runs on a thread of
// this object's own, joined when it ends.
#pragma once

#include "core/AsideWork.h"
#include "support/ProcFiles.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quorvel::testing {

class HeldEditsWrite {
 public:
  HeldEditsWrite(const std::filesystem::path& results_folder,
                 std::chrono::milliseconds release_after = std::chrono::minutes(2))
      : pipe_(results_folder / "edits" / "actor.json.tmp") {
    std::filesystem::create_directories(pipe_.parent_path());
    if (::mkfifo(pipe_.c_str(), 0600) != 0) {
      throw std::system_error(errno, std::generic_category(), "mkfifo " + pipe_.string());
    }
    guard_ = std::thread([this, release_after] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!changed_.wait_for(lock, release_after, [this] { return reader_ >= 0; })) {
        OpenReader();
        let_go_by_itself_ = true;
      }
    });
  }
  ~HeldEditsWrite() {
    Release();
    guard_.join();
    // The reader stays open until the held write has failed and taken the pipe away: a write
    // into a pipe without a reader would end the process (SIGPIPE). A pipe no write met stays.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Holding() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    if (reader_ >= 0) ::close(reader_);
  }
  HeldEditsWrite(const HeldEditsWrite&) = delete;
  HeldEditsWrite& operator=(const HeldEditsWrite&) = delete;

  // The folder answers: the held write goes on (to fail). Later calls do nothing.
  void Release() {
    const std::lock_guard<std::mutex> lock(mutex_);
    OpenReader();
    changed_.notify_all();
  }

  // The pipe is still there: no write met it since it was let go, or it was never let go.
  bool Holding() const { return std::filesystem::exists(pipe_); }

  // Whether the pipe let go by itself, Release not having come within `release_after`.
  bool LetGoByItself() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return let_go_by_itself_;
  }

  // Whether a write meets the pipe and waits in its opening before the pipe is let go (by
  // Release, or by itself `release_after` after it was made).
  bool WaitUntilMet() {
    for (;;) {
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (reader_ >= 0) return false;
      }
      if (AWriteWaitsForAReader()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

 private:
  // A thread of the work aside (the writer's) waits in the opening of a pipe for its other end
  // (the kernel's wait_for_partner): the one pipe of the test. A thread that ends while it is
  // looked at is not counted.
  static bool AWriteWaitsForAReader() {
    const std::string aside = std::string(AsideWork::kThreadName) + "\n";
    for (const std::filesystem::path& task :
         ProcEntries("/proc/self/task").value_or(std::vector<std::filesystem::path>{})) {
      if (ReadProcFile(task / "comm") != aside) continue;
      if (ReadProcFile(task / "wchan") == std::optional<std::string>("wait_for_partner")) {
        return true;
      }
    }
    return false;
  }

  // Under `mutex_`.
  void OpenReader() {
    if (reader_ < 0) reader_ = ::open(pipe_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }

  std::filesystem::path pipe_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int reader_ = -1;                // under `mutex_`
  bool let_go_by_itself_ = false;  // under `mutex_`
  std::thread guard_;
};

}  // namespace quorvel::testing
