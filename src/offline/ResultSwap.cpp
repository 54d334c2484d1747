/*
 * Builds a new results folder out of links to the complete one and puts it in place by renaming. A
 * job calls RecoverInterruptedSwap, clears the partial folder, fills it with LinkTree and its own
 * files, and ends with SwapInResults; this order keeps a complete copy on disk throughout. Failed
 * file-system calls go through Fail, which throws with the path, except in clean-up, where errors
 * are dropped.
 */
#include "offline/ResultSwap.h"

#include "takes/TakeLayout.h"

#include <cerrno>

namespace quorvel {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Fail(const char* operation, const fs::path& path, std::error_code error) {
  throw fs::filesystem_error(operation, path, error);
}

[[noreturn]] void Fail(const char* operation,
                       const fs::path& from,
                       const fs::path& to,
                       std::error_code error) {
  throw fs::filesystem_error(operation, from, to, error);
}

// Whether the path exists; its absence (also a parent that is a file) is no error.
bool Exists(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (error) {
    // A missing path can arrive here as an error code, so these two mean no; any other, such as
    // denied access, throws rather than passing for an absent folder.
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) {
      return false;
    }
    Fail("exists", path, error);
  }
  return fs::exists(status);
}

// Link failures after which a copy is made instead: the drive cannot link at all or not here.
bool LinkUnsupported(const std::error_code& error) {
  return error == std::errc::cross_device_link || error == std::errc::operation_not_permitted ||
         error == std::errc::too_many_links || error == std::errc::operation_not_supported ||
         error.value() == EOPNOTSUPP;
}

void LinkFile(const fs::path& from, const fs::path& to, const HardLinkFunction& link) {
  std::error_code error;
  if (link) {
    link(from, to, error);
  } else {
    fs::create_hard_link(from, to, error);
  }
  if (!error) return;
  if (!LinkUnsupported(error)) Fail("create_hard_link", from, to, error);
  error.clear();
  // Without an overwrite option this fails when the target exists, so the destination must be
  // cleared beforehand.
  fs::copy_file(from, to, error);
  if (error) Fail("copy_file", from, to, error);
}

}  // namespace

fs::path PartialResultsPath(const fs::path& offline) {
  return fs::path(offline.string() + ".partial");
}

fs::path OldResultsPath(const fs::path& offline) { return fs::path(offline.string() + ".old"); }

void RemoveResultsEntry(const fs::path& path, const RemoveAllFunction& remove_all) {
  std::error_code error;
  if (remove_all) {
    remove_all(path, error);
  } else {
    fs::remove_all(path, error);
  }
  if (error) Fail("remove_all", path, error);
}

void RemovePartialResults(const fs::path& partial) noexcept {
  std::error_code ignored;
  fs::remove_all(partial, ignored);
}

void RecoverInterruptedSwap(const fs::path& offline) {
  const fs::path old = OldResultsPath(offline);
  // With both folders present the swap got past its second rename, so the old one is only a
  // left-over and stays for SwapInResults to remove.
  if (Exists(offline) || !Exists(old)) return;
  std::error_code error;
  fs::rename(old, offline, error);
  if (error) Fail("rename", old, offline, error);
}

void SwapInResults(const fs::path& partial, const fs::path& final_dir) {
  RecoverInterruptedSwap(final_dir);
  const fs::path old = OldResultsPath(final_dir);
  // Must follow the recovery, since until then the old folder may be the only complete copy; the
  // rename below needs its name free.
  RemoveResultsEntry(old);
  bool moved = false;
  std::error_code error;
  if (Exists(final_dir)) {
    fs::rename(final_dir, old, error);
    if (error) Fail("rename", final_dir, old, error);
    moved = true;
  }
  fs::rename(partial, final_dir, error);
  if (error) {
    if (moved) {
      // A separate code keeps the first failure for the throw below.
      std::error_code ignored;
      fs::rename(old, final_dir, ignored);
    }
    Fail("rename", partial, final_dir, error);
  }
  std::error_code ignored;
  fs::remove_all(old, ignored);
  MarkTakeChanged(final_dir);
}

void LinkTree(const fs::path& from, const fs::path& to, const HardLinkFunction& link) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(from, error);
  if (error) Fail("directory_iterator", from, error);
  if (!fs::is_directory(status)) {
    LinkFile(from, to, link);
    return;
  }
  fs::create_directory(to, error);
  if (error) Fail("create_directory", to, error);
  fs::directory_iterator it(from, error);
  if (error) Fail("directory_iterator", from, error);
  // A failed increment also ends the loop, so only the check after it tells a broken listing from
  // a finished one.
  for (; it != fs::directory_iterator(); it.increment(error)) {
    LinkTree(it->path(), to / it->path().filename(), link);
  }
  if (error) Fail("directory_iterator", from, error);
}

}  // namespace quorvel
