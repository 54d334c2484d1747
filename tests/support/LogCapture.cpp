/*
 * Swaps the process's default logger for one that writes to a sink in memory, and puts the earlier
 * logger back at the end; readers work on copies of the sink's lines.
 */
#include "support/LogCapture.h"

#include "core/Log.h"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <mutex>

namespace quorvel::testing {

class LogCapture::Sink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> Lines() {
    // The base class holds this same mutex while it calls sink_it_, so the copy cannot meet a
    // half-added line.
    std::lock_guard lock(mutex_);
    return lines_;
  }

 protected:
  // Runs with the mutex already held; locking it here again would deadlock.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    std::string line(formatted.data(), formatted.size());
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    lines_.push_back(std::move(line));
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) {
  DefaultLogger();  // installs the fallback first, so that it is what gets restored
  previous_ = spdlog::default_logger();
  logger_ = std::make_shared<spdlog::logger>("capture", sink_);
  // An info message "ready" is kept as "info|ready"; the formatter adds a line end, which the sink
  // strips.
  logger_->set_pattern("%l|%v");
  logger_->set_level(spdlog::level::info);
  spdlog::set_default_logger(logger_);
}

// Captures that overlap must end in reverse order, or an ended one's logger becomes the default
// again.
LogCapture::~LogCapture() { spdlog::set_default_logger(previous_); }

std::vector<std::string> LogCapture::Lines() const { return sink_->Lines(); }

std::string LogCapture::Text() const {
  std::string text;
  for (const std::string& line : Lines()) text += line + "\n";
  return text;
}

int LogCapture::Count(const std::string& line) const {
  // One copy, so that both iterators belong to the same vector.
  const std::vector<std::string> lines = Lines();
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

}  // namespace quorvel::testing
