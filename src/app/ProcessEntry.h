// The process entry's fixed sequence: log in place, crash handlers, start line, build and run
// the application, then the exit line whatever happened in between.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

class ProjectController;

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

// Stops the project thread for the exit, giving up once it has finished no command for `limit`
// (ProjectController::StopWithin). When it is held so, what it leaves unsaved is logged and
// the process ends at once with code 1 (EndProcessNow).
void StopProjectThreadOrEnd(ProjectController& project, std::chrono::milliseconds limit);

// Ends the process for a thread the exit gave up on: logs the error "<tag> the <thread> thread
// did not end within <seconds> s" and "<tag> not saved: <entry>" for each of `undone`, then
// EndProcessNow(1).
[[noreturn]] void EndForHeldThread(std::string_view tag,
                                   std::string_view thread,
                                   std::chrono::milliseconds limit,
                                   const std::vector<std::string>& undone);

// Stops a thread for the exit as the project thread is stopped: through `controller`'s
// StopWithin (a controller's: given up once it has finished no command for `limit`; the task
// queue's: no progress report), and when that gives up, ends the process (EndForHeldThread)
// naming what `undone` says the thread leaves unsaved.
template <typename Controller>
void StopThreadOrEnd(Controller& controller,
                     std::string_view tag,
                     std::string_view thread,
                     std::chrono::milliseconds limit,
                     const std::function<std::vector<std::string>()>& undone = {}) {
  if (controller.StopWithin(limit)) return;
  EndForHeldThread(tag, thread, limit, undone ? undone() : std::vector<std::string>());
}

}  // namespace quorvel
