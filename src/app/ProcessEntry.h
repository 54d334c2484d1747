// The process entry's fixed sequence: log in place, crash handlers, start line, build and run
// the application, then the exit line whatever happened in between.
#pragma once

#include <filesystem>
#include <functional>

namespace quorvel {

inline constexpr const char* kProductName = "Quorvel";
inline constexpr const char* kVersion = "1.0.0";

// Runs the process around `run_app`, which builds the application object from the
// executable's folder, runs it and destroys it. Returns the exit code: 0 after a normal run,
// 1 after a std::exception (reported as fatal). Other exception types reach the terminate
// handler.
int RunProcess(const std::function<void(const std::filesystem::path& exe_dir)>& run_app);

}  // namespace quorvel
