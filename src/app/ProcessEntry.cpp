#include "app/ProcessEntry.h"

#include "core/FatalError.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "platform/System.h"
#include "project/ProjectController.h"

#include <cstdlib>
#include <exception>
#include <string>

namespace quorvel {

int RunProcess(const std::function<void(const std::filesystem::path& exe_dir)>& run_app) {
  try {
    SetupLogging(AppDataDir() / "logs");
  } catch (const std::exception& e) {
    // Console logging only for this run; start-up goes on.
    LogLine(kLogError) << e.what();
  }
  InstallCrashHandlers();
  LogLine(kLogInfo) << kProductName << " " << kVersion << " starting";
  platform::BeginTimerResolution(1);

  int exit_code = 0;
  try {
    const std::filesystem::path exe_dir = ExecutableDir();
    run_app(exe_dir);  // the application object is destroyed before this returns or throws
  } catch (const std::exception& e) {
    ReportFatalError(std::string("Quorvel could not go on: ") + e.what());
    exit_code = 1;
  }

  platform::EndTimerResolution(1);
  LogLine(kLogInfo) << "Quorvel exited";
  FlushLog();
  return exit_code;
}

void EndProcessNow(int exit_code) {
  platform::EndTimerResolution(1);
  LogLine(kLogInfo) << "Quorvel exited";
  FlushLog();
  std::_Exit(exit_code);
}

void EndForHeldThread(std::string_view tag,
                      std::string_view thread,
                      std::chrono::milliseconds limit,
                      const std::vector<std::string>& undone) {
  LogLine(kLogError) << tag << " the " << thread << " thread did not end within "
                     << std::chrono::duration<double>(limit).count() << " s";
  for (const std::string& name : undone) LogLine(kLogError) << tag << " not saved: " << name;
  EndProcessNow(1);
}

void StopProjectThreadOrEnd(ProjectController& project, std::chrono::milliseconds limit) {
  if (!project.StopWithin(limit)) EndProcessNow(1);
}

}  // namespace quorvel
