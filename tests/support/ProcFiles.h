// Reads of what the kernel shows under /proc of a thread or process that may end at any moment:
// a stat, io or statm file, a task or fd listing. A thread that ends between the listing and the
// read leaves a file that opens but fails its read with "No such process", or a folder that is
// gone; the standard streams turn such a read into an exception (a stream buffer's underflow) and
// a listing's increment throws. Here every such failure is "no value", which the caller reads as
// the thread or process having gone.
//
// Thread safety: plain reads of the kernel's files; any thread.
#pragma once

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace quorvel::testing {

// The name of the threads that serve a test's file system rather than the work the test waits
// for: the loop of a held file system names itself so, and the workers it starts take the name
// with them. A probe of the work's progress leaves them out.
inline constexpr char kFileSystemLoopThreadName[] = "held-fs-loop";

// The whole text of a /proc file; none when it cannot be opened or a read fails (a thread or
// process that has ended, a file that is gone).
inline std::optional<std::string> ReadProcFile(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t read = ::read(fd, buffer, sizeof buffer);
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (read == 0) break;
    text.append(buffer, static_cast<std::size_t>(read));
  }
  ::close(fd);
  return text;
}

// The entries of a /proc folder (a task or fd listing); none when it cannot be opened or its
// listing fails part way. An entry listed may be gone by the time it is looked at.
inline std::optional<std::vector<std::filesystem::path>> ProcEntries(
    const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::directory_iterator entry(folder, error);
  std::vector<std::filesystem::path> entries;
  for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    entries.push_back(entry->path());
  }
  if (error) return std::nullopt;
  return entries;
}

}  // namespace quorvel::testing
