// The process-wide places: the per-user folder, the executable's folder, the open project's
// config folder, and resource paths resolved against the executable's folder.
//
// Thread safety: AppDataDir may be called from any thread; RecomputeAppDataDir only while no
// other thread uses the per-user folder. The config folder has no lock: SetConfigDir and every
// reader of config files run on the project controller's thread, or on a thread that holds a
// config folder of its own (ThreadConfigDir: an open's loads run aside).
#pragma once

#include <filesystem>
#include <string>

namespace quorvel {

// The per-user folder "quorvel" (never created here; its first writer creates it), computed on
// first use and fixed for the life of the process, unless a test harness calls
// RecomputeAppDataDir (which changes the folder the returned reference names).
const std::filesystem::path& AppDataDir();

// Computes the per-user folder again, as ComputeAppDataDir gives it now, and fixes it. For a test
// harness that gives each test a folder of its own: nothing else may use the folder meanwhile.
void RecomputeAppDataDir();

// The rule behind AppDataDir, from the environment as it is now: APPDATA, else
// XDG_CONFIG_HOME, else HOME (an empty HOME counts) with ".config", else the working directory
// with ".config"; each followed by "quorvel".
std::filesystem::path ComputeAppDataDir();

// The per-user data folder "quorvel", where the default project lives (never created here),
// from the environment as it is now: XDG_DATA_HOME, else HOME (an empty HOME counts) with
// ".local/share", else the working directory with ".local/share"; each followed by "quorvel".
// User data never goes beside the executable: an installed program's folder is not writable,
// and a build tree is deleted with the build.
std::filesystem::path ComputeUserDataDir();

// The folder of the running executable. Throws std::runtime_error
// "cannot find this executable's own path" when the system gives none.
std::filesystem::path ExecutableDir();

// Sets the config folder to the absolute, lexically normalised form of `folder`; an empty
// `folder` sets none, as before the first call.
void SetConfigDir(const std::filesystem::path& folder);

// While it lives, SetConfigDir, ConfigDir and RequireConfigDir on the thread that made it use a
// config folder of that thread's own, empty at first; the process's folder stays as it was. For
// the loads of a project open that run on a thread of their own while the project thread goes on
// with the open project's folder. Made and destroyed on the same thread.
class ThreadConfigDir {
 public:
  ThreadConfigDir();
  ~ThreadConfigDir();
  ThreadConfigDir(const ThreadConfigDir&) = delete;
  ThreadConfigDir& operator=(const ThreadConfigDir&) = delete;

 private:
  std::filesystem::path folder_;
  std::filesystem::path* outer_;
};

// The config folder; empty until SetConfigDir.
const std::filesystem::path& ConfigDir();

// The config folder for a reader or writer of config files; throws std::runtime_error
// "config dir not set; call SetConfigDir() before loading configs" while it is empty.
const std::filesystem::path& RequireConfigDir();

// An absolute path normalised, or a relative one under the executable's folder, normalised.
std::filesystem::path ResolveResourcePath(const std::string& path_utf8);

}  // namespace quorvel
