/*
 * Starts a child program with its error output, and on request its standard output, redirected to
 * temporary files, and reports how it ended. Using files means that a talkative child cannot block
 * on a full pipe while nobody reads. The constructor starts the child, Wait reaps it and reads the
 * files, and the destructor kills a child that was never waited for and deletes the files. pid_
 * ties these together: it is positive while there is a child to signal or reap, and Wait sets it
 * to -1.
 */
#include "support/Subprocess.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace quorvel::testing {

Subprocess::Subprocess(std::vector<std::string> argv,
                       const std::map<std::string, std::optional<std::string>>& env,
                       const std::string& working_dir,
                       bool capture_stdout) {
  // Starts from this process's environment and applies the overrides: a value sets the variable,
  // an empty optional removes it.
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const size_t eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : env) {
    if (value) {
      vars[name] = *value;
    } else {
      vars.erase(name);
    }
  }
  std::vector<std::string> env_strings;
  for (const auto& [name, value] : vars) env_strings.push_back(name + "=" + value);
  // These pointers lead into env_strings, so they are taken only once that vector is complete;
  // growing it afterwards could move the strings. The closing null marks the end of the list.
  std::vector<char*> envp;
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (std::string& s : argv) args.push_back(s.data());
  args.push_back(nullptr);

  // A writable array, because mkstemp replaces the X characters with the name it chose.
  char name[] = "/tmp/quorvel-child-err-XXXXXX";
  err_fd_ = ::mkstemp(name);
  if (err_fd_ < 0) throw std::runtime_error("cannot make a temp file");
  err_file_ = name;
  if (capture_stdout) {
    char out_name[] = "/tmp/quorvel-child-out-XXXXXX";
    out_fd_ = ::mkstemp(out_name);
    if (out_fd_ < 0) throw std::runtime_error("cannot make a temp file");
    out_file_ = out_name;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // These actions run in the child only, in the order added. Without capture the child shares this
  // process's standard output, and reading its input yields end of file at once.
  posix_spawn_file_actions_adddup2(&actions, err_fd_, STDERR_FILENO);
  if (out_fd_ >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd_, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (!working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
  // posix_spawn does not search PATH, so args[0] must be a path. It returns the error number
  // directly instead of setting errno.
  const int rc = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
}

Subprocess::~Subprocess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (err_fd_ >= 0) ::close(err_fd_);
  if (!err_file_.empty()) ::unlink(err_file_.c_str());
  if (out_fd_ >= 0) ::close(out_fd_);
  if (!out_file_.empty()) ::unlink(out_file_.c_str());
}

void Subprocess::Signal(int signal) {
  // The guard matters after Wait: kill with -1 would signal every process this one is allowed to
  // signal.
  if (pid_ > 0) ::kill(pid_, signal);
}

ProcessResult Subprocess::Wait(std::chrono::seconds timeout) {
  ProcessResult result;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    // With WNOHANG the call returns 0 while the child is still running, so the loop polls every 20
    // ms until the deadline.
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (std::chrono::steady_clock::now() > deadline) {
      // Marks the test as failed but lets it continue, so the child is still killed and reaped and
      // its output so far is returned.
      ADD_FAILURE() << "child process did not end in time";
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pid_ = -1;
  // A normal exit and death by a signal exclude each other, so only one of the two fields is set.
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.term_signal = WTERMSIG(status);
  result.err = ReadFile(err_file_);
  if (!out_file_.empty()) result.out = ReadFile(out_file_);
  return result;
}

ProcessResult RunProgram(std::vector<std::string> argv, std::chrono::seconds timeout) {
  // The empty map leaves the environment unchanged, and the empty directory keeps the current one.
  Subprocess child(std::move(argv), {}, "", true);
  return child.Wait(timeout);
}

}  // namespace quorvel::testing
