// Routes the process's default logger into memory for the life of the object, so that tests
// can check the lines a piece of code writes. Lines are kept as "<level>|<message>" with the
// library's level names (info, warning, error).
//
// Thread safety: lines may be written from any thread while Lines() and Text() are read.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace spdlog {
class logger;
}

namespace quorvel::testing {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every line so far, without its line feed.
  std::vector<std::string> Lines() const;
  // Every line so far, each followed by a line feed.
  std::string Text() const;
  // How many lines so far equal `line`.
  int Count(const std::string& line) const;

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
  // Held here as well as by the log's registry: the registry drops its reference in the
  // logging library, which ThreadSanitizer does not see, so the last reference (and the
  // logger's end) must be ours or a writing thread's.
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace quorvel::testing
