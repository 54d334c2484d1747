#include "core/FileUtil.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace quorvel {
namespace {

// Writes all bytes and forces them to the disk before the rename, so that a power loss
// cannot leave an empty file where the old document was. Returns 0, or the errno of the first
// call that failed.
int WriteAndSync(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  const char* data = bytes.data();
  size_t left = bytes.size();
  int error = 0;
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  // On network file systems close can report a write-back that failed.
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

}  // namespace

void WriteFileAtomic(const std::filesystem::path& target, std::string_view bytes) {
  std::error_code ec;
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
  WriteFileAtomicInFolder(target, bytes);
}

void WriteFileAtomicInFolder(const std::filesystem::path& target, std::string_view bytes) {
  std::error_code ec;
  const std::string temporary = target.string() + ".tmp";
  const int error = WriteAndSync(temporary, bytes);
  if (error != 0) {
    std::filesystem::remove(temporary, ec);
    throw std::runtime_error(CannotWriteMessage(target, error));
  }
  std::filesystem::rename(temporary, target, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw std::runtime_error("cannot replace " + target.string() + ": " + ec.message());
  }
}

void CopyFileWhole(const std::filesystem::path& from,
                   const std::filesystem::path& to,
                   std::error_code& error) {
  error.clear();
  if (std::filesystem::exists(to, error) || error) {
    if (!error) error = std::make_error_code(std::errc::file_exists);
    return;
  }
  const std::filesystem::path temporary = to.string() + ".tmp";
  std::filesystem::copy_file(
      from, temporary, std::filesystem::copy_options::overwrite_existing, error);
  if (!error) std::filesystem::rename(temporary, to, error);
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
  }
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
