// The one home of work run aside: a bounded look, a write or a clean-up on a thread of its own,
// which a file system that stops answering may hold for as long as it likes. Every such job is
// started here, named by what it does, and known until it returns, so that the exit can wait for
// what still runs and name what it gives up, and so that a later job can see whether an earlier
// one of the same thing still runs before it acts. A job is a look (it only reads: losing it
// loses nothing) or a change (a write, a move, a removal): the exit waits only for the changes.
//
// Thread safety: every method may be called from any thread. The jobs run on detached threads;
// the registry is never destroyed (a held job may outlive every other object of the process).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace quorvel {

class AsideWork {
 public:
  using Clock = std::chrono::steady_clock;

  // The name each job's thread carries, as a debugger or top shows it. A detached thread leaves
  // the process's list a moment after its job ends; tests that count the threads that stay skip
  // the threads so named.
  static constexpr const char* kThreadName = "quorvel-aside";

  // What a job does to the file system. A look that the exit leaves running holds only copies
  // and shared state, never what the exit frees, and the process ends without destructors while
  // one runs (ProcessEntry), so that nothing it touches is taken down under it.
  enum class Kind {
    kChange,  // writes, moves or removes: the exit waits for it, and names it when held
    kLook,    // only reads: the exit neither waits for it nor names it
  };

  // The process's registry.
  static AsideWork& Instance();

  // Starts `work` on a thread of its own, known as `what` (for example "the look at
  // /data/project") until it returns. False when no thread could be made: nothing runs, and the
  // caller decides (most run the work themselves). What `work` throws is logged as
  // "[AsideWork] <what> failed: <reason>"; work that must report an error catches it itself.
  bool Start(std::string what, std::function<void()> work, Kind kind = Kind::kChange);

  // What the jobs still running do (looks and changes), oldest first.
  std::vector<std::string> Running() const;
  // Whether a job named `what` runs now.
  bool IsRunning(const std::string& what) const;
  // Waits until no change runs, or until `deadline`: the changes still running then (empty when
  // all ended). Looks are not waited for.
  std::vector<std::string> WaitUntil(Clock::time_point deadline) const;
  // Waits until no job runs, looks included, or until `deadline`: the jobs still running then
  // (empty when all ended). For a program that ends with its statics destroyed, which a look
  // still running may use.
  std::vector<std::string> WaitUntilAllEnded(Clock::time_point deadline) const;

  AsideWork(const AsideWork&) = delete;
  AsideWork& operator=(const AsideWork&) = delete;

 private:
  AsideWork() = default;
  void Ended(std::uint64_t id);

  struct Job {
    std::string what;
    Kind kind = Kind::kChange;
  };
  // What the jobs running do, only the changes' or all; under `mutex_`.
  std::vector<std::string> RunningJobs(bool changes_only) const;

  mutable std::mutex mutex_;
  mutable std::condition_variable ended_;
  std::uint64_t next_id_ = 1;          // under `mutex_`
  std::map<std::uint64_t, Job> jobs_;  // by start order; under `mutex_`
};

}  // namespace quorvel
