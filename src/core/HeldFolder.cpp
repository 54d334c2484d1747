/*
 * Obtains, duplicates and closes a directory descriptor, and runs file operations relative to it.
 * Open, Copy and MakeFolder each get a new descriptor and wrap it in an object whose destructor
 * closes it. ReadFile goes through OpenAt, while WriteFileAtomic hands the descriptor on, with the
 * joined path beside it.
 */
#include "core/HeldFolder.h"

#include "core/FileUtil.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace quorvel {

namespace fs = std::filesystem;

HeldFolder HeldFolder::Open(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    throw fs::filesystem_error(
        "cannot open directory", folder, std::error_code(errno, std::generic_category()));
  }
  return HeldFolder(fd, folder);
}

HeldFolder::HeldFolder(int fd, fs::path shown) : fd_(fd), path_(std::move(shown)) {}

HeldFolder::~HeldFolder() {
  if (fd_ >= 0) ::close(fd_);
}

// The -1 left behind keeps the source's destructor from closing a descriptor that now belongs
// here.
HeldFolder::HeldFolder(HeldFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
  // On self-assignment the descriptor would be closed and then kept as if still open.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

HeldFolder HeldFolder::Copy() const {
  // A second descriptor of the same open folder: no look at any path, so it cannot fail for
  // what happened to the folder.
  const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    throw std::runtime_error("cannot hold " + path_.string() + ": " +
                             std::generic_category().message(errno));
  }
  return HeldFolder(fd, path_);
}

HeldFolder HeldFolder::MakeFolder(const std::string& name) const {
  const fs::path shown = path_ / name;
  // EEXIST passes even if the name is a file or a link; the openat below then refuses both,
  // through O_DIRECTORY and O_NOFOLLOW.
  if (::mkdirat(fd_, name.c_str(), 0777) != 0 && errno != EEXIST) {
    throw fs::filesystem_error(
        "cannot create directory", shown, std::error_code(errno, std::generic_category()));
  }
  const int fd = ::openat(fd_, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    throw fs::filesystem_error(
        "cannot create directory", shown, std::error_code(errno, std::generic_category()));
  }
  return HeldFolder(fd, shown);
}

std::string HeldFolder::Through(const std::string& name) const {
  return "/proc/self/fd/" + std::to_string(fd_) + "/" + name;
}

// The descriptor returned belongs to the caller, who must close it; `mode` counts only when the
// flags create a file.
int HeldFolder::OpenAt(const std::string& name, int flags, mode_t mode) const {
  return ::openat(fd_, name.c_str(), flags | O_CLOEXEC, mode);
}

void HeldFolder::WriteFileAtomic(const std::string& name, std::string_view bytes) const {
  WriteFileAtomicAt(fd_, name, path_ / name, bytes);
}

std::optional<std::string> HeldFolder::ReadFile(const std::string& name) const {
  const int fd = OpenAt(name, O_RDONLY);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n < 0) {
      // A signal interrupted the read before it delivered data; the bytes gathered so far stay
      // valid.
      if (errno == EINTR) continue;
      ::close(fd);
      // A failure midway drops what was read, so a partial file is not returned as a whole one.
      return std::nullopt;
    }
    // End of file; an empty file therefore gives an empty string, not nullopt.
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

}  // namespace quorvel
