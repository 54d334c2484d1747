// Job bodies for the task queue's tests that solve nothing: what a job does is chosen by the
// take folder's name, and every call is recorded.
//   quick...  reports ("fit", 0.5) and returns
//   hold...   reports ("fit", 0.25), waits until the test opens its gate, reports ("fit", 0.75)
//   spin...   reports ("fit", 0.5) until it is told to stop
//   fail...   throws std::runtime_error "broken take"
// A false answer to a report throws OfflineCancelled. An export runs the same behaviour (hold
// waits at its gate without reports) and returns <output_dir>/<take name>.fbx.
//
// Thread safety: the jobs run on the queue's worker; Open, OpenAll and Calls are called on the
// test's thread.
#pragma once

#include "core/OfflineCancelled.h"
#include "offline/OfflineJobs.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel::testing {

class StubJobs {
 public:
  struct Call {
    std::string job;  // "process", "retarget_take", "retarget_clip", "export"
    std::filesystem::path take;
    std::filesystem::path clip;
    OfflineJobOptions options;
  };

  OfflineJobs Jobs() {
    OfflineJobs jobs;
    jobs.load_rig = [](const std::filesystem::path& rig_file) {
      if (rig_file.filename() == "unreadable.fbx") throw std::runtime_error("cannot read rig");
      return LoadedRig{};
    };
    jobs.process = [this](const std::filesystem::path& take,
                          const LoadedRig&,
                          const OfflineJobOptions& options,
                          const OfflineProgress& progress) {
      Run({"process", take, {}, options}, &progress);
    };
    jobs.retarget_take = [this](const std::filesystem::path& take,
                                const LoadedRig&,
                                const OfflineJobOptions& options,
                                const OfflineProgress& progress) {
      Run({"retarget_take", take, {}, options}, &progress);
    };
    jobs.retarget_clip = [this](const std::filesystem::path& clip,
                                const std::filesystem::path& results,
                                const LoadedRig&,
                                const OfflineJobOptions& options,
                                const OfflineProgress& progress) {
      Run({"retarget_clip", results, clip, options}, &progress);
    };
    jobs.export_animation = [this](const TakeTask& task, const LoadedRig&) {
      Run({"export", task.take, task.clip, task.options}, nullptr);
      return task.output_dir / (task.take.filename().string() + ".fbx");
    };
    return jobs;
  }

  // Lets the held job of that take go on (now or when it gets to its gate).
  void Open(const std::string& take_name) {
    std::lock_guard<std::mutex> lock(mutex_);
    open_.insert(take_name);
    cv_.notify_all();
  }
  void OpenAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    all_open_ = true;
    cv_.notify_all();
  }
  std::vector<Call> Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  void Run(Call call, const OfflineProgress* progress) {
    const std::string name = call.take.filename().string();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back(std::move(call));
    }
    const auto report = [&](double fraction) {
      if (progress && !(*progress)("fit", fraction)) throw OfflineCancelled();
    };
    if (name.rfind("fail", 0) == 0) throw std::runtime_error("broken take");
    if (name.rfind("spin", 0) == 0) {
      for (;;) report(0.5);
    }
    if (name.rfind("hold", 0) == 0) {
      report(0.25);
      std::unique_lock<std::mutex> lock(mutex_);
      // A generous deadline: a test that never opens the gate fails instead of hanging.
      if (!cv_.wait_for(
              lock, std::chrono::seconds(60), [&] { return all_open_ || open_.count(name) > 0; })) {
        throw std::runtime_error("the test never opened the gate of " + name);
      }
      lock.unlock();
      report(0.75);
      return;
    }
    report(0.5);
  }

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::set<std::string> open_;
  bool all_open_ = false;
  std::vector<Call> calls_;
};

}  // namespace quorvel::testing
