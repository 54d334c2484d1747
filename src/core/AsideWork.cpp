#include "core/AsideWork.h"

#include "core/Log.h"
#include "core/ThreadName.h"

#include <exception>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <utility>

namespace quorvel {

AsideWork& AsideWork::Instance() {
  // Never destroyed: a job held by the file system may still end (and report here) while the
  // process's statics are taken down.
  static AsideWork* const instance = new AsideWork();
  return *instance;
}

bool AsideWork::Start(std::string what, std::function<void()> work, Kind kind) {
  std::uint64_t id = 0;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    id = next_id_++;
    jobs_.emplace(id, Job{what, kind});
  }
  try {
    std::thread thread([this, id, what = std::move(what), work = std::move(work)]() mutable {
      NameThisThread(kThreadName);
      try {
        work();
      } catch (const std::exception& e) {
        LogLine(kLogWarning) << "[AsideWork] " << what << " failed: " << e.what();
      } catch (...) {
        LogLine(kLogWarning) << "[AsideWork] " << what << " failed";
      }
      // What the work holds (the state of its lanes, say) is let go before the job counts as
      // ended: once it does, the process may take down its statics, which those destructors
      // could still use.
      try {
        work = nullptr;
      } catch (...) {
        LogLine(kLogWarning) << "[AsideWork] " << what << " failed as it ended";
      }
      Ended(id);
    });
    // Named from this side too, before Start returns: a thread that has not run yet would
    // otherwise carry its starter's name (the project thread's, say) to whoever lists threads.
    ::pthread_setname_np(thread.native_handle(), kThreadName);
    thread.detach();
  } catch (const std::system_error&) {
    Ended(id);
    return false;
  }
  return true;
}

void AsideWork::Ended(std::uint64_t id) {
  const std::lock_guard<std::mutex> lock(mutex_);
  jobs_.erase(id);
  ended_.notify_all();
}

std::vector<std::string> AsideWork::Running() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return RunningJobs(/*changes_only=*/false);
}

bool AsideWork::IsRunning(const std::string& what) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [id, job] : jobs_) {
    if (job.what == what) return true;
  }
  return false;
}

std::vector<std::string> AsideWork::WaitUntil(Clock::time_point deadline) const {
  std::unique_lock<std::mutex> lock(mutex_);
  ended_.wait_until(lock, deadline, [this] { return RunningJobs(/*changes_only=*/true).empty(); });
  return RunningJobs(/*changes_only=*/true);
}

std::vector<std::string> AsideWork::WaitUntilAllEnded(Clock::time_point deadline) const {
  std::unique_lock<std::mutex> lock(mutex_);
  ended_.wait_until(lock, deadline, [this] { return jobs_.empty(); });
  return RunningJobs(/*changes_only=*/false);
}

std::vector<std::string> AsideWork::RunningJobs(bool changes_only) const {
  std::vector<std::string> running;
  for (const auto& [id, job] : jobs_) {
    if (!changes_only || job.kind == Kind::kChange) running.push_back(job.what);
  }
  return running;
}

}  // namespace quorvel
