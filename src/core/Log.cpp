#include "core/Log.h"

#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel {
namespace {

constexpr const char* kLoggerName = "quorvel";
constexpr const char* kPattern = "%Y-%m-%d %H:%M:%S.%e %^%-7l%$ [%t] %v";
constexpr size_t kMaxLogBytes = 5242880;
constexpr size_t kLogBackups = 1;

std::mutex g_log_path_mutex;
std::filesystem::path g_log_path;

spdlog::level::level_enum MapLevel(int level) {
  switch (level) {
    case kLogDebug:
      return spdlog::level::debug;
    case kLogWarning:
      return spdlog::level::warn;
    case kLogError:
      return spdlog::level::err;
    default:
      return spdlog::level::info;
  }
}

std::shared_ptr<spdlog::logger> MakeFallbackLogger() {
  auto console = std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>();
  auto logger = std::make_shared<spdlog::logger>(kLoggerName, console);
  logger->set_pattern(kPattern);
  logger->set_level(spdlog::level::info);
  return logger;
}

// The logger a line is written to: a counted reference taken under the registry's lock. The raw
// pointer is read without that lock, so a line written while another thread installs a logger
// could meet a half-made one, or one freed under it.
std::shared_ptr<spdlog::logger> LoggerToWrite() {
  DefaultLogger();
  return spdlog::default_logger();
}

}  // namespace

LogLine::~LogLine() {
  try {
    WriteLog(level_, text_.view());
  } catch (...) {
    // A log line must never end the program.
  }
}

void WriteLog(int level, std::string_view text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  LoggerToWrite()->log(MapLevel(level), "{}", text);
}

spdlog::logger* DefaultLogger() {
  // The fallback is installed exactly once, by whoever logs first.
  static const bool installed = [] {
    spdlog::set_default_logger(MakeFallbackLogger());
    return true;
  }();
  (void)installed;
  return spdlog::default_logger_raw();
}

void SetupLogging(const std::filesystem::path& logs_dir) {
  DefaultLogger();
  // The folder is made and the file opened before the path's lock is taken: LogFilePath is read
  // from any thread, and a log folder on a share that stops answering must not hold it.
  std::filesystem::create_directories(logs_dir);
  const std::filesystem::path file = logs_dir / "quorvel.log";
  std::shared_ptr<spdlog::logger> logger;
  try {
    auto file_sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
        file.string(), kMaxLogBytes, kLogBackups, true);
    auto console = std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>();
    std::vector<spdlog::sink_ptr> sinks{file_sink, console};
    logger = std::make_shared<spdlog::logger>(kLoggerName, sinks.begin(), sinks.end());
    logger->set_pattern(kPattern);
    logger->set_level(spdlog::level::info);
    logger->flush_on(spdlog::level::warn);
  } catch (const spdlog::spdlog_ex& e) {
    throw std::runtime_error("cannot write the log " + file.string() + ": " + e.what());
  }
  // The logger replaced is let go (and its file flushed and closed) only after the lock.
  std::shared_ptr<spdlog::logger> replaced = spdlog::default_logger();
  {
    // The logger installed and the path said are those of the same call.
    std::lock_guard<std::mutex> lock(g_log_path_mutex);
    spdlog::set_default_logger(logger);
    g_log_path = file;
  }
  spdlog::flush_every(std::chrono::seconds(2));
}

std::filesystem::path LogFilePath() {
  std::lock_guard<std::mutex> lock(g_log_path_mutex);
  return g_log_path;
}

void FlushLog() { LoggerToWrite()->flush(); }

}  // namespace quorvel
