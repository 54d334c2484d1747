/*
 * Funnels uncaught exceptions and crash signals into one report. Once InstallCrashHandlers has
 * run, either handler builds its text and passes it to ReportFatalError, which logs it before
 * showing it.
 */
#include "core/FatalError.h"

#include "core/Log.h"
#include "platform/System.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace quorvel {
namespace {

void OnCrashSignal(int signal, const void* address) {
  ReportFatalError(CrashText(signal, address));
}

}  // namespace

std::string FatalReportText(const std::string& message, const std::string& log_path) {
  if (log_path.empty()) return message;
  return message + "\n\nThe log is at:\n" + log_path + "\n\nPlease send it with your report.";
}

void ReportFatalError(const std::string& message) {
  WriteLog(kLogError, message);
  // Flushed before the box opens, because the box blocks and the process may be ended while it is
  // up.
  FlushLog();
  platform::ShowErrorBox("Quorvel", FatalReportText(message, LogFilePath().string()));
}

std::string CrashText(int signal, const void* address) {
  char buffer[160];
  std::snprintf(buffer, sizeof(buffer), "Quorvel crashed (signal %d at %p).", signal, address);
  return buffer;
}

void FatalTerminateHandler() {
  std::string what = "an unexpected error";
  // Rethrowing is how the text behind an exception_ptr is reached. Something like throw 42 has no
  // what(), so the default wording stays.
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
  }
  ReportFatalError("Quorvel stopped because of an error it did not expect: " + what);
  std::abort();
}

void InstallCrashHandlers() {
  std::set_terminate(FatalTerminateHandler);
  platform::InstallCrashSignalHandlers(OnCrashSignal);
}

}  // namespace quorvel
