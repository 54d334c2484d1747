/*
 * Works out where per-user files, the executable's resources and the open project's configs live.
 * The two Compute functions read the environment at every call, while AppDataDir hands out one
 * stored result. The config folder is a slot that SetConfigDir fills and ConfigDir and
 * RequireConfigDir read: the process-wide one, or the one a living ThreadConfigDir puts in front
 * of it for its own thread.
 */
#include "core/Paths.h"

#include "platform/System.h"

#include <cstdlib>
#include <stdexcept>

namespace quorvel {
namespace {

std::filesystem::path g_config_dir;

const char* NonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  // An empty variable counts as unset here, so an empty APPDATA falls through to XDG_CONFIG_HOME.
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

// HOME, else the working directory.
std::filesystem::path HomeOrWorkingDir() {
  if (const char* home = std::getenv("HOME")) {
    return home;  // an empty HOME counts as set and makes the result relative
  }
  std::error_code ec;
  // On failure this overload returns an empty path instead of throwing, which leaves the caller's
  // result relative.
  return std::filesystem::current_path(ec);
}

}  // namespace

std::filesystem::path ComputeAppDataDir() {
  if (const char* appdata = NonEmptyEnv("APPDATA")) {
    return std::filesystem::path(appdata) / "quorvel";
  }
  if (const char* xdg = NonEmptyEnv("XDG_CONFIG_HOME")) {
    return std::filesystem::path(xdg) / "quorvel";
  }
  return HomeOrWorkingDir() / ".config" / "quorvel";
}

std::filesystem::path ComputeUserDataDir() {
  if (const char* xdg = NonEmptyEnv("XDG_DATA_HOME")) {
    return std::filesystem::path(xdg) / "quorvel";
  }
  return HomeOrWorkingDir() / ".local" / "share" / "quorvel";
}

namespace {

// Returned as a mutable reference so that RecomputeAppDataDir can assign in place and references
// handed out earlier stay valid.
std::filesystem::path& FixedAppDataDir() {
  static std::filesystem::path dir = ComputeAppDataDir();
  return dir;
}

}  // namespace

const std::filesystem::path& AppDataDir() { return FixedAppDataDir(); }

void RecomputeAppDataDir() { FixedAppDataDir() = ComputeAppDataDir(); }

std::filesystem::path ExecutableDir() {
  const std::filesystem::path exe = platform::ExecutablePath();
  // An empty path must not go on: its parent is empty too, and ResolveResourcePath would then
  // yield paths relative to the working directory.
  if (exe.empty()) throw std::runtime_error("cannot find this executable's own path");
  return exe.parent_path();
}

namespace {
// The config folder of a thread that holds one of its own (ThreadConfigDir), or null.
thread_local std::filesystem::path* t_config_dir = nullptr;

std::filesystem::path& CurrentConfigDir() {
  return t_config_dir != nullptr ? *t_config_dir : g_config_dir;
}
}  // namespace

// Keeps the previous pointer, so nested objects restore each other's folder when destroyed in
// reverse order.
ThreadConfigDir::ThreadConfigDir() : outer_(t_config_dir) { t_config_dir = &folder_; }

ThreadConfigDir::~ThreadConfigDir() { t_config_dir = outer_; }

void SetConfigDir(const std::filesystem::path& folder) {
  // An open that fails before any project was open puts back the folder it found: none.
  CurrentConfigDir() =
      folder.empty() ? folder : std::filesystem::absolute(folder).lexically_normal();
}

const std::filesystem::path& ConfigDir() { return CurrentConfigDir(); }

const std::filesystem::path& RequireConfigDir() {
  const std::filesystem::path& folder = CurrentConfigDir();
  if (folder.empty()) {
    throw std::runtime_error("config dir not set; call SetConfigDir() before loading configs");
  }
  return folder;
}

std::filesystem::path ResolveResourcePath(const std::string& path_utf8) {
  const std::filesystem::path path(path_utf8);
  if (path.is_absolute()) return path.lexically_normal();
  // With the executable in /opt/q/bin, "../models" gives /opt/q/models.
  return (ExecutableDir() / path).lexically_normal();
}

}  // namespace quorvel
