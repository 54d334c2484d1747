// The process entry's fixed sequence: log in place, crash handlers, start line, build and run
// the application, then the exit line whatever happened in between. And the exit's bounded
// waits: every thread and last save is waited for with its own bound, and what one held by a
// file system that does not answer leaves unsaved is named.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

inline constexpr const char* kProductName = "Quorvel";
inline constexpr const char* kVersion = "1.0.0";

// Runs the process around `run_app`, which builds the application object from the
// executable's folder, runs it and destroys it. Returns the exit code: 0 after a normal run,
// 1 after a std::exception (reported as fatal). Other exception types reach the terminate
// handler. When the exit left a thread held (LeaveHeldThreads), the process ends with code 1
// once the fatal error, if any, has been reported (EndProcessNow): it never returns then. When
// only looks run aside then (AsideWork::Kind::kLook: held by a folder that does not answer, they
// lose nothing), it ends with its code without destructors too, so that no look still held
// touches what they would take down.
int RunProcess(const std::function<void(const std::filesystem::path& exe_dir)>& run_app);

// Ends the process at once with `exit_code`, for an exit that cannot wait for a thread held by
// the file system: logs "Quorvel exited", flushes the log and ends without running any
// destructor (the held thread still uses what they would take down).
[[noreturn]] void EndProcessNow(int exit_code);

// For the application object's exit, once it has given a thread up and left to it what it
// uses: RunProcess, once the run is over and what ended it is reported, ends the process with
// code 1 without any destructor (EndProcessNow). Any thread; never undone.
void LeaveHeldThreads();
// Whether LeaveHeldThreads was called. Any thread.
bool HeldThreadsLeft();

// The exit's waits: each for one thread or last save, bounded by itself (given up once what it
// waits for has shown no progress for the limit). Waits started together (Start) run side by
// side, each on a thread of its own, so that one held does not hold up the others nor add its
// bound to theirs; Join waits for all of them. One that is given up is passed over, so that
// every other wait and last save still runs and names what it cannot save; EndIfAnyGivenUp then
// ends the process with exit code 1.
//
// While waits run, `show` is called on the calling thread about once a frame with what the
// first one still running waits for (the window's closing frame); the calling thread must leave
// alone whatever the waits use. Without `show`, a wait made alone (Wait) runs on the calling
// thread.
//
// Thread safety: one thread (the main thread) uses an object; the waits run on threads of
// their own and share nothing here but their results.
class ExitStops {
 public:
  using Show = std::function<void(const std::string& what)>;

  explicit ExitStops(std::chrono::milliseconds limit, Show show = {});
  // Joins the waits still running (Join), should Join not have run.
  ~ExitStops();
  ExitStops(const ExitStops&) = delete;
  ExitStops& operator=(const ExitStops&) = delete;

  // The bound each wait is given.
  std::chrono::milliseconds limit() const { return limit_; }
  // When the exit began (the quit): a wait that must end within one bound of it counts from here.
  std::chrono::steady_clock::time_point started() const { return started_; }

  // Starts `wait` (true when what it waited for ended within its bound) for `what` (for example
  // "the capture thread") beside the waits started before and not joined yet. Runs it here at
  // once when no thread can be had.
  void Start(const std::string& what, std::function<bool()> wait);
  // Waits until every wait started has returned, showing what the first one still running
  // waits for. True when all of them ended; one given up is remembered. What a wait throws
  // passes to the caller once all have returned (the first one's). The waits given up that were
  // still running when Join began, and so ran side by side, are logged together as
  // "[ExitStops] given up together, within one wait: <what>, <what>".
  bool Join();
  // Runs `wait` alone: Start, then Join (so after those started before it, which should have been
  // joined). False when it was given up.
  bool Wait(const std::string& what, const std::function<bool()>& wait);

  bool AnyGivenUp() const { return given_up_; }

  // When a wait was given up, ends the process with code 1 (EndProcessNow): nothing that a
  // held thread still uses may be destroyed. Returns otherwise.
  void EndIfAnyGivenUp() const;

 private:
  struct Running {
    std::string what;
    std::future<bool> answer;
  };

  // Join, saying what was given up together only for waits started side by side (not Wait's).
  bool JoinWaits(bool say_together);

  std::chrono::milliseconds limit_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  Show show_;
  std::vector<Running> running_;
  bool given_up_ = false;
};

// Logs that the exit gave up on a thread: the error "<tag> the <thread> thread did not end
// within <seconds> s" and "<tag> not saved: <entry>" for each of `undone`.
void LogHeldThread(std::string_view tag,
                   std::string_view thread,
                   std::chrono::milliseconds limit,
                   const std::vector<std::string>& undone);

// The exit's wait for the work run aside (AsideWork: a look, the making of a render's folders, a
// write), which a file system that does not answer may hold: waits until every job has ended or
// until `deadline` (one exit wait after the quit, so that it adds nothing to the exit's one
// wait), then logs the error "<tag> <what> did not end within <seconds of limit> s" for each job
// still running. True when none was left running.
bool WaitForAsideWork(std::string_view tag,
                      std::chrono::steady_clock::time_point deadline,
                      std::chrono::milliseconds limit);

// Stops a thread for the exit as the project thread is stopped: through `controller`'s
// StopWithin (a controller's: given up once neither a turn of its loop nor a command has ended
// for `limit`; the task queue's: no progress report). True when it ended; false when it is
// held, after LogHeldThread named what `undone` says it leaves unsaved. A held thread is left
// running: its controller must not be destroyed.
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
