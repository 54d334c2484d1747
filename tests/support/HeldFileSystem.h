// A file system that stops answering: a pass-through of a backing folder, mounted with FUSE on a
// folder of its own and served by a loop of threads in the test's process, that holds the calls
// made on chosen paths, or by chosen threads, until the test lets them go, as a network share
// that hangs holds them. Every call that reaches it is noted with its thread and the name that
// thread carried at the call, so that a test can also say which thread touched which path, and
// which of the program's named threads call into the folder at all.
//
// Where FUSE cannot mount (no /dev/fuse, no right to mount), Mounted() is false and Problem()
// says why; a test states that need with QUORVEL_NEED. The object releases what it holds,
// unmounts and joins its loop when it ends, also when the test failed, and no mount outlives
// it. Whatever the application made on the mount lies in the backing folder.
//
// Kernel caches are off (no attribute, entry or negative caching): every look reaches the loop
// and can be held.
//
// Thread safety: the public methods are called from the test's thread (or any thread); the
// loop's threads call the file system's operations. Held callers wait on a condition variable
// under the object's mutex; Release and the destructor wake them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

struct fuse;

namespace quorvel::testing {

// The calling thread's id as the kernel names it (FUSE hands it with each call).
pid_t CurrentThreadId();

class HeldFileSystem {
 public:
  // Which calls are held: those on `path` or below it (relative to the mount, "" for every
  // path) and, when `threads` is not empty, only those made by one of these threads, and when
  // `operations` is not empty, only those operations ("open": a file that does not open while
  // its looks still answer), and when `thread_names` is not empty, only those of threads that
  // carry one of these names at the call (the threads of one kind, started later). Without
  // `below`, only the calls on `path` itself.
  struct Hold {
    std::filesystem::path path;
    std::set<pid_t> threads;
    std::set<std::string> operations = {};
    std::set<std::string> thread_names = {};
    bool below = true;
  };

  // A call that reached the file system.
  struct Call {
    pid_t thread = 0;
    std::string thread_name;  // as /proc shows it at the call; "?" when it could not be read
    std::string operation;    // "getattr", "mkdir", "open", ...
    std::string path;         // relative to the mount, "/" for its root
    bool held = false;
  };

  // Mounts a pass-through of `backing` (made when missing) on a new empty folder.
  explicit HeldFileSystem(const std::filesystem::path& backing);
  ~HeldFileSystem();
  HeldFileSystem(const HeldFileSystem&) = delete;
  HeldFileSystem& operator=(const HeldFileSystem&) = delete;

  bool Mounted() const { return fuse_ != nullptr; }
  const std::string& Problem() const { return problem_; }
  // The mounted folder: what the application is given.
  const std::filesystem::path& Root() const { return mount_; }
  const std::filesystem::path& Backing() const { return backing_; }

  // From now on, the calls `hold` names wait until Release. The hold also ends by itself
  // `give_up` after it began (a fault of the code under test must not hang the test run);
  // GaveUp() then says so.
  void HoldCalls(Hold hold, std::chrono::milliseconds give_up = std::chrono::minutes(2));
  // Every held call returns and no call is held any more.
  void Release();
  // From now on every call is served only `delay` after it came (zero: at once), as a share that
  // answers slowly serves it; a held call waits for its release first.
  void DelayCalls(std::chrono::milliseconds delay);
  // Whether at least one call is waiting now; WaitUntilHeld waits for one, up to `limit`.
  int HeldNow() const;
  bool WaitUntilHeld(std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
  // Whether a held call returned by itself because Release did not come in time.
  bool GaveUp() const;

  // The calls of the threads of one name since the last ForgetCalls, all of them counted.
  struct NamedCalls {
    std::size_t count = 0;
    std::string first;  // the first of them, as "operation path"
  };

  // The calls noted since the last ForgetCalls (at most the first 100000).
  std::vector<Call> Calls() const;
  // The calls since the last ForgetCalls by the name of the calling thread, however many.
  std::map<std::string, NamedCalls> CallsByThreadName() const;
  // The calls of `thread` among them, as lines "operation path (held)" for a failure message.
  std::vector<std::string> CallsOf(pid_t thread) const;
  void ForgetCalls();

  // Called by the loop's threads for each operation: notes the call and, when the hold names
  // it, waits. Public for the operations' table only.
  void Gate(const char* operation, const char* path);
  std::filesystem::path Backed(const char* path) const;

 private:
  bool Matches(const Hold& hold,
               pid_t thread,
               const std::string& thread_name,
               const std::string& operation,
               const std::string& path) const;
  void Unmount();

  std::filesystem::path backing_;
  std::filesystem::path mount_;
  std::string problem_;
  struct fuse* fuse_ = nullptr;
  std::thread loop_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::optional<Hold> hold_;                          // under `mutex_`
  std::uint64_t hold_serial_ = 0;                     // under `mutex_`: a new hold or a release
  std::chrono::steady_clock::time_point give_up_at_;  // under `mutex_`
  int held_ = 0;                                      // under `mutex_`
  std::chrono::milliseconds delay_{0};                // under `mutex_`
  bool gave_up_ = false;                              // under `mutex_`
  bool loop_ended_ = false;                           // under `mutex_`
  std::vector<Call> calls_;                           // under `mutex_`
  std::map<std::string, NamedCalls> by_name_;         // under `mutex_`
};

}  // namespace quorvel::testing
