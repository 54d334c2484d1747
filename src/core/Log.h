// The process-wide log: a rotating file in the per-user folder plus a coloured console stream.
//
// Thread safety: every function here may be called from any thread, also while another thread
// replaces the default logger (SetupLogging, or a test routing the log into memory).
#pragma once

#include <filesystem>
#include <sstream>
#include <string_view>

namespace spdlog {
class logger;
}

namespace quorvel {

// Levels of a log line.
enum LogLevel : int { kLogDebug = 0, kLogInfo = 1, kLogWarning = 2, kLogError = 3 };

// One log line, written when it goes out of scope:
//   LogLine(kLogWarning) << "[TakeWriter] cannot open " << path;
// A short-lived local; never shared between threads.
class LogLine {
 public:
  explicit LogLine(int level) : level_(level) {}
  ~LogLine();
  LogLine(const LogLine&) = delete;
  LogLine& operator=(const LogLine&) = delete;

  template <typename T>
  LogLine& operator<<(const T& value) {
    text_ << value;
    return *this;
  }

 private:
  int level_;
  std::ostringstream text_;
};

// Writes one line at a level (0 debug, 1 info, 2 warning, 3 error; any other value is info).
// Trailing carriage returns and line feeds are dropped; braces are not interpreted.
void WriteLog(int level, std::string_view text);

// Creates the file and console log in `logs_dir` and makes it the default. On success each
// run starts a fresh "quorvel.log" and the previous run's file becomes the one backup.
// Throws std::filesystem::filesystem_error when the folder cannot be made, and
// std::runtime_error "cannot write the log <path>: ..." when the file cannot be opened.
void SetupLogging(const std::filesystem::path& logs_dir);

// The current default logger, to set up; the first call installs the console-only fallback.
spdlog::logger* DefaultLogger();

// The log file's path; empty until SetupLogging has succeeded.
std::filesystem::path LogFilePath();

// Flushes the default logger.
void FlushLog();

}  // namespace quorvel
