#include "app/ProcessEntry.h"

#include "core/FatalError.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "platform/System.h"

#include <cstdlib>
#include <exception>
#include <future>
#include <string>
#include <system_error>
#include <utility>

namespace quorvel {
namespace {

// How often the closing frame is drawn while a wait runs.
constexpr std::chrono::milliseconds kShowEvery{15};

}  // namespace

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

ExitStops::ExitStops(std::chrono::milliseconds limit, Show show)
    : limit_(limit), show_(std::move(show)) {}

bool ExitStops::Wait(const std::string& what, const std::function<bool()>& wait) {
  std::future<bool> answer;
  if (show_) {
    try {
      answer = std::async(std::launch::async, wait);
    } catch (const std::system_error&) {
      // No thread to be had: the wait runs here, without the closing frame.
    }
  }
  bool ended = false;
  if (answer.valid()) {
    // Bounded by the wait itself: the window says what it waits for until it returns.
    while (answer.wait_for(kShowEvery) != std::future_status::ready) show_(what);
    ended = answer.get();
  } else {
    ended = wait();
  }
  if (!ended) given_up_ = true;
  return ended;
}

void ExitStops::EndIfAnyGivenUp() const {
  if (given_up_) EndProcessNow(1);
}

void LogHeldThread(std::string_view tag,
                   std::string_view thread,
                   std::chrono::milliseconds limit,
                   const std::vector<std::string>& undone) {
  LogLine(kLogError) << tag << " the " << thread << " thread did not end within "
                     << std::chrono::duration<double>(limit).count() << " s";
  for (const std::string& name : undone) LogLine(kLogError) << tag << " not saved: " << name;
}

}  // namespace quorvel
