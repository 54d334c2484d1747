// Fatal-error reports: one message for the user that says what happened and where the log is,
// the same text in the log, flushed to disk.
//
// Thread safety: the handlers run on whichever thread fails; ReportFatalError blocks that
// thread until the user has closed the message.
#pragma once

#include <string>

namespace quorvel {

// Logs `message` as an error, flushes the log and shows it to the user with the log's path.
void ReportFatalError(const std::string& message);

// The text shown by ReportFatalError: the message alone when there is no log file, otherwise
// followed by where the log is and a request to send it.
std::string FatalReportText(const std::string& message, const std::string& log_path);

// Installs the terminate handler and the crash-signal handlers. Called once, right after
// logging is set up.
void InstallCrashHandlers();

// The terminate handler: reports the current exception (or "an unexpected error"), then aborts.
[[noreturn]] void FatalTerminateHandler();

// The crash report's text for a signal and its faulting address.
std::string CrashText(int signal, const void* address);

}  // namespace quorvel
