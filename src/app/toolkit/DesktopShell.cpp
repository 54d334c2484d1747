#include "app/toolkit/DesktopShell.h"

#include "core/CallWithin.h"
#include "core/Log.h"
#include "core/ThreadName.h"

#include <imgui.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// How long the folder picker waits for its start folder to answer; the window waits as long,
// as it does while the picker is open.
constexpr std::chrono::milliseconds kStartFolderWait{500};

struct DialogResult {
  int exit_code = -1;  // -1: not started or not exited normally
  std::string output;
};

std::vector<char*> ArgvOf(std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return argv;
}

// Runs `args` and collects its standard output; waits for it to end.
DialogResult RunAndRead(std::vector<std::string> args) {
  DialogResult result;
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  std::vector<char*> argv = ArgvOf(args);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (spawned != 0) {
    close(pipe_fds[0]);
    return result;
  }
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(pipe_fds[0], buffer, sizeof(buffer));
    if (n > 0) {
      result.output.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(pipe_fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

// zenity prints the chosen path and a line feed; 1 is a cancel, anything else a failure.
std::string DialogAnswer(std::vector<std::string> args) {
  const DialogResult result = RunAndRead(std::move(args));
  if (result.exit_code == 0) {
    std::string path = result.output;
    if (!path.empty() && path.back() == '\n') path.pop_back();
    return path;
  }
  if (result.exit_code != 1) {
    LogLine(kLogWarning) << "[Dialogs] the file dialog could not be shown (zenity "
                         << (result.exit_code < 0 ? std::string("did not run")
                                                  : "exit " + std::to_string(result.exit_code))
                         << ")";
  }
  return {};
}

std::optional<fs::path> Absolute(const std::string& path) {
  std::error_code error;
  fs::path absolute = fs::absolute(fs::path(path), error);
  if (error) return std::nullopt;
  return absolute;
}

fs::path CurrentFolder() {
  std::error_code error;
  fs::path current = fs::current_path(error);
  return error ? fs::path("/") : current;
}

// zenity starts inside a folder only when the name ends in a slash.
std::string AsFolderName(const fs::path& folder) {
  std::string name = folder.string();
  if (name.empty() || name.back() != '/') name += '/';
  return name;
}

bool OnPath(const char* program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string_view rest(path);
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      const std::string candidate = std::string(dir) + "/" + program;
      if (access(candidate.c_str(), X_OK) == 0) return true;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

// Starts xdg-open on `path` made absolute and calls `done` with how it ended ("" for exit code
// 0): on the thread that reaps the child, so that the caller never waits and no zombie stays
// behind, or at once when it cannot be started. A failure is also logged.
void StartShellOpen(const fs::path& path, std::function<void(const std::string&)> done) {
  const std::optional<fs::path> absolute = Absolute(path.string());
  if (!absolute) {
    done("the path cannot be made absolute");
    return;
  }
  std::vector<std::string> args = {"xdg-open", absolute->string()};
  std::vector<char*> argv = ArgvOf(args);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  if (spawned != 0) {
    LogLine(kLogWarning) << "[Shell] cannot start xdg-open for " << absolute->string();
    done("xdg-open cannot be started: " + std::generic_category().message(spawned));
    return;
  }
  // Not work run aside: it waits for a child process, not for a folder, and some desktops' file
  // managers keep xdg-open running until their window closes, which the exit must not wait for
  // nor count as held.
  std::thread([pid, target = absolute->string(), done = std::move(done)] {
    NameThisThread("xdg-open wait");
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::string reason;
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
      reason = "xdg-open ended with exit code " + std::to_string(WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
      reason = "xdg-open ended by signal " + std::to_string(WTERMSIG(status));
    }
    if (!reason.empty()) LogLine(kLogWarning) << "[Shell] cannot open " << target << ": " << reason;
    done(reason);
  }).detach();
}

bool ImGuiOpenInShell(ImGuiContext*, const char* path) {
  OpenInShell(fs::path(path));
  return true;
}

}  // namespace

std::string PickFolder(const std::string& title, const std::string& start_folder) {
  std::optional<fs::path> start = Absolute(start_folder);
  // The start folder may lie on a share that does not answer (the open project's own folder):
  // it is looked at aside and only briefly, and the picker starts at the current folder when it
  // is not a folder or gave no answer, so that neither this thread nor the picker waits on it.
  const auto is_folder = [](const fs::path& folder) {
    std::error_code error;
    return fs::is_directory(folder, error);
  };
  if (!start || !CallWithin<bool>([folder = *start, is_folder] { return is_folder(folder); },
                                  kStartFolderWait,
                                  "the folder picker's look at its start folder",
                                  AsideWork::Kind::kLook)
                     .value_or(false)) {
    start = CurrentFolder();
  }
  return DialogAnswer({"zenity",
                       "--file-selection",
                       "--directory",
                       "--title=" + title,
                       "--filename=" + AsFolderName(*start)});
}

std::string PickFile(const std::string& title,
                     const std::string& start_path,
                     const std::string& pattern,
                     const std::string& description) {
  const std::optional<fs::path> absolute = Absolute(start_path);
  const std::string start = absolute ? absolute->string() : AsFolderName(CurrentFolder());
  std::vector<std::string> args = {
      "zenity", "--file-selection", "--title=" + title, "--filename=" + start};
  if (!pattern.empty()) {
    args.push_back("--file-filter=" + (description.empty() ? pattern : description) + " | " +
                   pattern);
  }
  return DialogAnswer(std::move(args));
}

void OpenInShell(const fs::path& path) {
  StartShellOpen(path, [](const std::string&) {});
}

std::future<std::string> OpenInShellReported(const fs::path& path) {
  auto promise = std::make_shared<std::promise<std::string>>();
  std::future<std::string> future = promise->get_future();
  StartShellOpen(path, [promise](const std::string& reason) { promise->set_value(reason); });
  return future;
}

bool ShellOpenAvailable() { return OnPath("xdg-open"); }

void InstallShellOpenHook() {
  ImGuiPlatformIO& platform = ImGui::GetPlatformIO();
  if (ShellOpenAvailable()) {
    platform.Platform_OpenInShellFn = &ImGuiOpenInShell;
  } else {
    platform.Platform_OpenInShellFn = nullptr;
  }
}

}  // namespace quorvel
