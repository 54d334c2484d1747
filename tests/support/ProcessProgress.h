// The progress probes of work that reports nothing as it goes (see WaitFor.h): a child process
// (Blender importing a file, a process recording a take) and the threads of this process other
// than the waiting one (a solve on its task). Both read what the kernel counts: the CPU time in
// clock ticks and, for a child, the bytes it has read and written. Work that has stopped, in a
// deadlock or on a read that never returns, moves neither; a child that has ended moves nothing
// either, so a wait on one also asks whether it has ended.
//
// Thread safety: reads /proc and the child's exit without reaping it; any thread.
#pragma once

#include "support/ProcFiles.h"
#include "support/Subprocess.h"
#include "support/WaitFor.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace quorvel::testing {

// The fields of a /proc stat file from the third (the state) on; none once the file is gone or
// cannot be read (a thread that ended after it was listed).
inline std::vector<std::string> StatFields(const std::filesystem::path& stat_file) {
  const std::string text = ReadProcFile(stat_file).value_or("");
  // The command name (the second field) is in parentheses and may hold spaces and parentheses:
  // the fields are counted from the last closing one.
  const std::size_t name_end = text.rfind(')');
  if (name_end == std::string::npos) return {};
  std::istringstream rest(text.substr(name_end + 1));
  std::vector<std::string> fields;
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

// The CPU ticks (user and system) that a /proc stat file counts, those of the children it has
// waited for with them when `children`; nothing once the file is gone or cannot be read.
inline std::optional<std::uint64_t> CpuTicks(const std::filesystem::path& stat_file,
                                             bool children) {
  const std::vector<std::string> fields = StatFields(stat_file);
  // utime and stime are the 14th and 15th fields, cutime and cstime the 16th and 17th.
  if (fields.size() < 15) return std::nullopt;
  std::uint64_t ticks = 0;
  for (std::size_t i = 11; i <= (children ? 14u : 12u); ++i) ticks += std::stoull(fields[i]);
  return ticks;
}

// The stat files of this process's threads other than the calling one, without those of a held
// file system's loop when `without_file_system_loop`; none when the threads cannot be listed.
inline std::optional<std::vector<std::filesystem::path>> OtherThreadStatFiles(
    bool without_file_system_loop = false) {
  const std::string self = std::to_string(::gettid());
  const std::optional<std::vector<std::filesystem::path>> tasks = ProcEntries("/proc/self/task");
  if (!tasks) return std::nullopt;
  const std::string loop_name = std::string(kFileSystemLoopThreadName) + "\n";
  std::vector<std::filesystem::path> files;
  for (const std::filesystem::path& task : *tasks) {
    if (task.filename() == self) continue;
    if (without_file_system_loop && ReadProcFile(task / "comm") == loop_name) continue;
    files.push_back(task / "stat");
  }
  return files;
}

// A child process's CPU ticks (its children's that it waited for included) and the bytes it has
// read and written so far (its output included, wherever it goes).
inline ProgressValue ProcessProgress(pid_t pid) {
  const std::filesystem::path folder = "/proc/" + std::to_string(pid);
  const std::optional<std::uint64_t> ticks = CpuTicks(folder / "stat", true);
  ProgressValue progress = ticks ? std::to_string(*ticks) : std::string("-");
  // A child that has ended has no io file to read: its counts drop out, which is a move too.
  std::istringstream io(ReadProcFile(folder / "io").value_or(""));
  for (std::string line; std::getline(io, line);) {
    if (line.rfind("rchar:", 0) == 0 || line.rfind("wchar:", 0) == 0) progress += " " + line;
  }
  return progress;
}

// The CPU ticks of each of this process's threads other than the calling one: a task on its own
// thread (a solve that reports nothing) moves it, the waiting GUI loop does not. Counted thread
// by thread, since the whole process's count less the caller's would move with the caller's
// own rounding; a thread that ends drops out, which is a move too. The threads of a held file
// system's loop are left out: they serve the file calls of the test as well as the work's, and
// they start and end as the calls come.
inline ProgressValue OtherThreadsProgress() {
  std::uint64_t ticks = 0;
  for (const std::filesystem::path& stat_file :
       OtherThreadStatFiles(true).value_or(std::vector<std::filesystem::path>{})) {
    ticks += CpuTicks(stat_file, false).value_or(0);
  }
  return std::to_string(ticks);
}

// Whether every thread of this process other than the calling one sleeps (state S: waiting in
// the kernel on a lock, a condition, a read or a timer), so that none is inside an allocation or
// holds a lock of the C library or of a sanitizer's runtime. A child forked now takes only the
// calling thread with it, and a lock that another thread held at the fork would stay locked in
// the child for ever (the sanitizers' allocator takes none of its locks around a fork).
inline bool OtherThreadsAsleep() {
  const std::optional<std::vector<std::filesystem::path>> files = OtherThreadStatFiles();
  if (!files) return false;
  for (const std::filesystem::path& stat_file : *files) {
    const std::vector<std::string> fields = StatFields(stat_file);
    // A thread that has ended since the listing has no stat file any more.
    if (!fields.empty() && fields[0] != "S") return false;
  }
  return true;
}

// Whether the child has ended, asked without reaping it (its Wait still collects the result).
inline bool ChildEnded(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return true;  // not a child to wait for (any more): Wait says what became of it
  }
  return info.si_pid == pid;
}

// Waits for the child however long it takes while it moves (see ProcessProgress); once it has
// stood still for `still_for`, fails the test with the wait's message and kills it.
inline ProcessResult WaitWhileRunning(Subprocess& child,
                                      std::chrono::milliseconds still_for = kStillFor) {
  const pid_t pid = child.pid();
  const bool ended =
      WaitWhileMoving([pid] { return ChildEnded(pid); },
                      [pid] { return ProcessProgress(pid); },
                      WaitBounds{.event = "the child process to end", .still_for = still_for},
                      std::chrono::milliseconds(20));
  if (!ended) child.Signal(SIGKILL);
  // An ended child is reaped at once, a killed one as soon as it has gone.
  return child.Wait(std::chrono::seconds(30));
}

}  // namespace quorvel::testing
