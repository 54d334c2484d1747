#include "core/FileUtil.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace quorvel {
namespace {

// Forces what was written to the disk and closes `fd`; `error` is kept when it is set already.
int SyncAndClose(int fd, int error) {
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  // On network file systems close can report a write-back that failed.
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

// Writes all bytes of `name` (relative to `folder_fd`) and forces them to the disk before the
// rename, so that a power loss cannot leave an empty file where the old document was. Returns
// 0, or the errno of the first call that failed.
int WriteAndSync(int folder_fd, const std::string& name, std::string_view bytes) {
  const int fd = ::openat(folder_fd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  return SyncAndClose(fd, WriteAll(fd, bytes.data(), bytes.size()));
}

// Copies the bytes of `from` into the new file `to`, forced to the disk. A file already at `to`
// (a cut copy's temporary) is removed first, and the new one is made exclusively, so that the
// copy never writes through a link put there. Returns 0, or the errno of the first call that
// failed; `made` tells whether `to` was made (and is to be removed on a failure).
int CopyAndSync(const std::string& from, const std::string& to, bool& made) {
  made = false;
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  ::unlink(to.c_str());
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) {
    const int error = errno;
    ::close(in);
    return error;
  }
  made = true;
  constexpr size_t kChunk = size_t{1} << 20;
  std::vector<char> buffer(kChunk);
  int error = 0;
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if (n == 0) break;
    error = WriteAll(out, buffer.data(), static_cast<size_t>(n));
    if (error != 0) break;
  }
  ::close(in);
  return SyncAndClose(out, error);
}

// The answers of a file system that makes no hard links at all.
bool NoHardLinks(int error) {
  return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS;
}

}  // namespace

int WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

void WriteFileAtomic(const std::filesystem::path& target, std::string_view bytes) {
  std::error_code ec;
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
  WriteFileAtomicInFolder(target, bytes);
}

void WriteFileAtomicInFolder(const std::filesystem::path& target, std::string_view bytes) {
  WriteFileAtomicAt(AT_FDCWD, target.string(), target, bytes);
}

void WriteFileAtomicAt(int folder_fd,
                       const std::string& name,
                       const std::filesystem::path& shown,
                       std::string_view bytes) {
  const std::string temporary = name + ".tmp";
  const int error = WriteAndSync(folder_fd, temporary, bytes);
  if (error != 0) {
    ::unlinkat(folder_fd, temporary.c_str(), 0);
    throw std::runtime_error(CannotWriteMessage(shown, error));
  }
  if (::renameat(folder_fd, temporary.c_str(), folder_fd, name.c_str()) != 0) {
    const int rename_error = errno;
    ::unlinkat(folder_fd, temporary.c_str(), 0);
    throw std::runtime_error("cannot replace " + shown.string() + ": " +
                             std::generic_category().message(rename_error));
  }
}

void CopyFileWhole(const std::filesystem::path& from,
                   const std::filesystem::path& to,
                   std::error_code& error) {
  error.clear();
  // A look first, so that a copy of a large file is not made only to be refused; the refusal
  // that counts is that of the final rename.
  struct stat existing {};
  if (::lstat(to.c_str(), &existing) == 0) {
    error = std::make_error_code(std::errc::file_exists);
    return;
  }
  if (errno != ENOENT) {
    error = std::error_code(errno, std::generic_category());
    return;
  }
  const std::string temporary = to.string() + ".tmp";
  bool made = false;
  int failure = CopyAndSync(from.string(), temporary, made);
  if (failure == 0) failure = RenameWithoutReplacing(temporary, to);
  if (failure != 0) {
    if (made) ::unlink(temporary.c_str());
    error = std::error_code(failure, std::generic_category());
  }
}

int RenameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int refused = errno;
  if (refused != EINVAL && refused != ENOSYS) return refused;
  const int linked = LinkWithoutReplacing(from, to);
  if (!NoHardLinks(linked)) return linked;
  // Neither way exists here: a look just before the rename is the least gap left.
  struct stat existing {};
  if (::lstat(to.c_str(), &existing) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int LinkWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  // `to` names the whole file now. A `from` that cannot be removed is only a second name of it,
  // which the next open of the project removes.
  ::unlink(from.c_str());
  return 0;
}

std::string CannotWriteMessage(const std::filesystem::path& path, int error_number) {
  std::string message = "cannot write " + path.string();
  if (error_number != 0) message += ": " + std::generic_category().message(error_number);
  return message;
}

nlohmann::json ReadJsonFile(const std::string& path_utf8) {
  std::ifstream in(path_utf8, std::ios::binary);
  if (!in) throw std::runtime_error("cannot find config file: " + path_utf8);
  return nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/true, /*ignore_comments=*/true);
}

std::string JsonDocumentText(const nlohmann::json& document) {
  return document.dump(2, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::strict) +
         "\n";
}

std::filesystem::path QuarantineBadFile(const std::filesystem::path& file) {
  const std::string base = file.string() + ".bad";
  std::string candidate = base;
  for (int n = 2;; ++n) {
    std::error_code ec;
    (void)std::filesystem::status(candidate, ec);
    if (ec) break;  // free (or unexaminable): take it
    candidate = base + std::to_string(n);
  }
  std::error_code ec;
  std::filesystem::rename(file, candidate, ec);
  return ec ? std::filesystem::path() : std::filesystem::path(candidate);
}

bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
  const bool drive_prefix =
      name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  return !drive_prefix;
}

std::string FolderName(const std::filesystem::path& folder) {
  // A path written with a trailing separator has an empty last component; its name is the one
  // before.
  const std::filesystem::path name = folder.filename();
  return name.empty() ? folder.parent_path().filename().string() : name.string();
}

bool FolderGone(const std::filesystem::path& folder) {
  std::error_code ec;
  const bool there = std::filesystem::is_directory(folder, ec);
  return !there &&
         (!ec || ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory);
}

}  // namespace quorvel
