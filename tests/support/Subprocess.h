// Runs a program as a child process with a changed environment, for tests of whole-process
// behaviour (exit codes, log files, signals).
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quorvel::testing {

struct ProcessResult {
  int exit_code = -1;   // when the child exited
  int term_signal = 0;  // when a signal ended it
  std::string err;      // what it wrote to standard error
  std::string out;      // what it wrote to standard output, when captured
};

class Subprocess {
 public:
  // `env` overrides (a value) or removes (std::nullopt) variables of this process's environment.
  // With `capture_stdout` the child's standard output is kept for Wait's result (else it goes
  // to this process's).
  Subprocess(std::vector<std::string> argv,
             const std::map<std::string, std::optional<std::string>>& env,
             const std::string& working_dir = "",
             bool capture_stdout = false);
  ~Subprocess();
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;

  pid_t pid() const { return pid_; }
  void Signal(int signal);
  // Waits for the child; kills it and fails the test when it outlives `timeout`.
  ProcessResult Wait(std::chrono::seconds timeout);

 private:
  pid_t pid_ = -1;
  int err_fd_ = -1;
  std::string err_file_;
  int out_fd_ = -1;
  std::string out_file_;
};

// Runs a program (an absolute path) in this process's environment and returns its exit, its
// standard output and its standard error; fails the test when it outlives `timeout`.
ProcessResult RunProgram(std::vector<std::string> argv,
                         std::chrono::seconds timeout = std::chrono::seconds(120));

}  // namespace quorvel::testing
