// The process entry's fixed sequence: log in place, crash handlers, start line, build and run
// the application, then the exit line whatever happened in between.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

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

}  // namespace quorvel
