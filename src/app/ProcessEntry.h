// The process entry's fixed sequence: log in place, crash handlers, start line, build and run
// the application, then the exit line whatever happened in between. And the exit's bounded
// waits: every thread and last save is waited for with its own bound, and what one held by a
// file system that does not answer leaves unsaved is named.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

inline constexpr const char* kProductName = "Quorvel";
inline constexpr const char* kVersion = "1.0.0";

// Runs the process around `run_app`, which builds the application object from the
// executable's folder, runs it and destroys it. Returns the exit code: 0 after a normal run,
// 1 after a std::exception (reported as fatal). Other exception types reach the terminate
// handler.
int RunProcess(const std::function<void(const std::filesystem::path& exe_dir)>& run_app);

// Ends the process at once with `exit_code`, for an exit that cannot wait for a thread held by
// the file system: logs "Quorvel exited", flushes the log and ends without running any
// destructor (the held thread still uses what they would take down).
[[noreturn]] void EndProcessNow(int exit_code);

// The exit's waits, made one after another: each for one thread or last save, bounded by
// itself (given up once what it waits for has shown no progress for the limit). One that is
// given up is passed over, so that every later wait and last save still runs and names what
// it cannot save; EndIfAnyGivenUp then ends the process with exit code 1.
//
// While a wait runs, `show` is called on the calling thread about once a frame with what it
// waits for (the window's closing frame); the wait itself then runs on a thread of its own, and
// the calling thread must leave alone whatever the wait uses. Without `show`, the wait runs on
// the calling thread.
//
// Thread safety: one thread (the main thread) uses an object.
class ExitStops {
 public:
  using Show = std::function<void(const std::string& what)>;

  explicit ExitStops(std::chrono::milliseconds limit, Show show = {});

  // The bound each wait is given.
  std::chrono::milliseconds limit() const { return limit_; }

  // Runs `wait` (true when what it waited for ended within its bound), showing `what` (for
  // example "the capture thread") meanwhile. False when it was given up, which is remembered.
  // What `wait` throws passes to the caller.
  bool Wait(const std::string& what, const std::function<bool()>& wait);

  bool AnyGivenUp() const { return given_up_; }

  // When a wait was given up, ends the process with code 1 (EndProcessNow): nothing that a
  // held thread still uses may be destroyed. Returns otherwise.
  void EndIfAnyGivenUp() const;

 private:
  std::chrono::milliseconds limit_;
  Show show_;
  bool given_up_ = false;
};

// Logs that the exit gave up on a thread: the error "<tag> the <thread> thread did not end
// within <seconds> s" and "<tag> not saved: <entry>" for each of `undone`.
void LogHeldThread(std::string_view tag,
                   std::string_view thread,
                   std::chrono::milliseconds limit,
                   const std::vector<std::string>& undone);

// Stops a thread for the exit as the project thread is stopped: through `controller`'s
// StopWithin (a controller's: given up once it has finished no command for `limit`; the task
// queue's: no progress report). True when it ended; false when it is held, after LogHeldThread
// named what `undone` says it leaves unsaved. A held thread is left running: its controller
// must not be destroyed.
template <typename Controller>
bool StopThreadWithin(Controller& controller,
                      std::string_view tag,
                      std::string_view thread,
                      std::chrono::milliseconds limit,
                      const std::function<std::vector<std::string>()>& undone = {}) {
  if (controller.StopWithin(limit)) return true;
  LogHeldThread(tag, thread, limit, undone ? undone() : std::vector<std::string>());
  return false;
}

}  // namespace quorvel
