/*
 * Asks the kernel through statx which folder a path or an open descriptor leads to, and reduces
 * the answer to device, inode and birth time. Both look-ups share one helper, so identities taken
 * either way can be compared with SameFolder. The reverse step, from a held descriptor to a
 * current path, reads the descriptor's link under /proc/self/fd.
 */
#include "core/FolderIdentity.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {
namespace {

std::optional<FolderIdentity> IdentityAt(int dir_fd,
                                         const char* path,
                                         int flags,
                                         int* error_number) {
  struct statx status {};
  if (::statx(dir_fd, path, flags, STATX_TYPE | STATX_INO | STATX_BTIME, &status) != 0) {
    if (error_number != nullptr) *error_number = errno;
    return std::nullopt;
  }
  if (!S_ISDIR(status.stx_mode)) {
    if (error_number != nullptr) *error_number = ENOTDIR;
    return std::nullopt;
  }
  FolderIdentity identity;
  // Major number in the high 32 bits, minor in the low: device 8:1 becomes 0x800000001.
  identity.device = (static_cast<std::uint64_t>(status.stx_dev_major) << 32) |
                    static_cast<std::uint64_t>(status.stx_dev_minor);
  identity.inode = status.stx_ino;
  // A file system may leave out the birth time although it was asked for. born_ns then stays
  // empty, since a zero would be compared as a real time.
  if ((status.stx_mask & STATX_BTIME) != 0) {
    identity.born_ns = static_cast<std::int64_t>(status.stx_btime.tv_sec) * 1000000000 +
                       static_cast<std::int64_t>(status.stx_btime.tv_nsec);
  }
  return identity;
}

}  // namespace

bool FolderIdentity::SameFolder(const FolderIdentity& other) const {
  if (device != other.device || inode != other.inode) return false;
  // Not transitive: births 5 and 7 each match an unknown one, but not each other.
  return !born_ns || !other.born_ns || *born_ns == *other.born_ns;
}

std::optional<FolderIdentity> IdentityOf(const std::filesystem::path& folder, int* error_number) {
  return IdentityAt(AT_FDCWD, folder.c_str(), 0, error_number);
}

std::optional<FolderIdentity> IdentityOfDescriptor(int fd) {
  // AT_FDCWD is itself negative and would name the current directory.
  if (fd < 0) return std::nullopt;
  return IdentityAt(fd, "", AT_EMPTY_PATH, nullptr);
}

std::optional<std::filesystem::path> WhereHeldFolderIs(int fd) {
  if (fd < 0) return std::nullopt;
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string target(4096, '\0');
  const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
  // readlink cuts a long target without an error, so a result that fills all 4096 bytes may be
  // incomplete and is refused.
  if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return std::nullopt;
  target.resize(static_cast<std::size_t>(length));
  // The system marks a folder that was deleted; one outside this process's view of the file
  // system (another mount namespace) has no path that could be written to.
  if (target.front() != '/' || std::string_view(target).ends_with(" (deleted)")) {
    return std::nullopt;
  }
  return std::filesystem::path(target);
}

}  // namespace quorvel
