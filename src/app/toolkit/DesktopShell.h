// The desktop's file and folder dialogs and its "open" action. On Linux the dialogs are zenity
// and "open" is xdg-open; both are started with posix_spawnp and an argument vector, never
// through a shell, so titles and paths (project data) cannot change the command. Paths are
// UTF-8 bytes.
//
// Thread safety: any thread, but the pickers block the caller while the dialog is open (the
// GUI thread waits, as the dialog is modal to the user anyway).
#pragma once

#include <filesystem>
#include <future>
#include <string>

namespace quorvel {

// The folder the user chose, or empty when cancelled or when no dialog could be shown (then a
// warning is logged). Starts at `start_folder` made absolute, or at the current directory when
// that fails, the folder does not exist, or it did not answer within half a second (looked at
// aside: the calling thread never waits on it longer).
std::string PickFolder(const std::string& title, const std::string& start_folder);

// The file the user chose, or empty as PickFolder. Starts at `start_path` made absolute
// (current directory when that fails; existence is not checked); `pattern` (such as "*.fbx",
// empty for none) filters the list under `description`.
std::string PickFile(const std::string& title,
                     const std::string& start_path,
                     const std::string& pattern,
                     const std::string& description);

// Opens `path` made absolute with the desktop's default application; returns without waiting.
// The child is reaped when it ends. Failures are logged, not reported to the caller.
void OpenInShell(const std::filesystem::path& path);

// The same, telling the caller how it went: the future holds "" once xdg-open has ended with
// exit code 0, else why the desktop could not open the path: "xdg-open cannot be started:
// <the system's reason>", "xdg-open ended with exit code <n>" or "xdg-open ended by signal <n>".
// The future never blocks its owner when dropped.
std::future<std::string> OpenInShellReported(const std::filesystem::path& path);

// Whether "xdg-open" is found on PATH.
bool ShellOpenAvailable();

// Sets Dear ImGui's shell hook of the current context to OpenInShell when xdg-open is
// available, else to none: ImGui's own Linux hook forks a multi-threaded process and waits on
// the GUI thread.
void InstallShellOpenHook();

}  // namespace quorvel
