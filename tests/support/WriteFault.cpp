/*
 * Makes writes fail through the kernel itself, with resource limits, mounts and names that cannot
 * be opened, instead of a mocked file layer. The guard objects put their fault in place when
 * constructed and take it away at the end of their scope. WithWriteFault picks the fault for a
 * table row, runs the writer under it and clears up, and ThrownWithWriteFault wraps that to hand
 * back the error text. Trouble in the set-up is mostly a gtest failure, while SmallFileSystem
 * keeps a refused mount as text for the caller.
 */
#include "support/WriteFault.h"

#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace quorvel::testing {

FileSizeLimit::FileSizeLimit(std::uintmax_t bytes) {
  // The signal is ignored before the limit drops, and the destructor undoes the two in reverse, so
  // that no write meets the low limit while SIGXFSZ can still end the process.
  previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
  EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &previous_), 0);
  rlimit limit = previous_;
  // Only the soft limit moves: a lowered hard limit could not be raised again without privilege.
  limit.rlim_cur = static_cast<rlim_t>(bytes);
  EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
}

FileSizeLimit::~FileSizeLimit() {
  setrlimit(RLIMIT_FSIZE, &previous_);
  std::signal(SIGXFSZ, previous_handler_);
}

RefusedWrites::RefusedWrites(const std::filesystem::path& file) : blocker_(file.string() + ".tmp") {
  std::error_code error;
  std::filesystem::create_directories(blocker_ / "kept", error);
  EXPECT_FALSE(error) << "cannot make " << (blocker_ / "kept").string() << ": " << error.message();
}

RefusedWrites RefusedWrites::InPlaceOf(const std::filesystem::path& in_the_way,
                                       const std::filesystem::path& file) {
  namespace fs = std::filesystem;
  // Purely textual: for "/t/a" and "/t/a/b/f" this gives "b/f"; for "/t/a" and "/t/c/f" it gives
  // "../c/f", which the check reports.
  const fs::path below = file.lexically_relative(in_the_way);
  EXPECT_FALSE(below.empty() || *below.begin() == "..")
      << file.string() << " is not below " << in_the_way.string();
  // Prepared beside what stands in the way, then exchanged with it: both names exist throughout.
  const fs::path staged = in_the_way.string() + ".refusing";
  std::error_code error;
  fs::create_directories(staged / (below.string() + ".tmp") / "kept", error);
  EXPECT_FALSE(error) << "cannot make " << staged.string() << ": " << error.message();
  if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, in_the_way.c_str(), RENAME_EXCHANGE) != 0) {
    ADD_FAILURE() << "cannot exchange " << staged.string() << " with " << in_the_way.string()
                  << ": " << std::strerror(errno);
  }
  // After the exchange this name holds what stood in the way; after a failed one it still holds
  // the prepared folders. Either has to go.
  fs::remove_all(staged, error);
  EXPECT_FALSE(error) << "cannot remove " << staged.string() << ": " << error.message();
  // The blocker is there already; the object now owns it, and Lift() removes it.
  return RefusedWrites(file);
}

// A moved-from path has no promised value, so it is emptied explicitly; otherwise the source's
// destructor could remove the blocker that now belongs to the new object.
RefusedWrites::RefusedWrites(RefusedWrites&& other) noexcept
    : blocker_(std::exchange(other.blocker_, {})) {}

void RefusedWrites::Lift() {
  if (blocker_.empty()) return;
  std::error_code error;
  std::filesystem::remove_all(blocker_, error);
  EXPECT_FALSE(error) << "cannot remove " << blocker_.string() << ": " << error.message();
  blocker_.clear();
}

SmallFileSystem::SmallFileSystem(const std::filesystem::path& folder, std::uintmax_t bytes)
    : folder_(folder) {
  std::error_code error;
  std::filesystem::create_directories(folder_, error);
  if (error) {
    why_ = "cannot make " + folder_.string() + ": " + error.message();
    return;
  }
  const std::string options = "size=" + std::to_string(bytes);
  if (::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    why_ = "cannot mount a tmpfs on " + folder_.string() + ": " + std::strerror(errno);
    return;
  }
  mounted_ = true;
}

SmallFileSystem::~SmallFileSystem() {
  if (mounted_ && ::umount2(folder_.c_str(), MNT_DETACH) != 0) {
    ADD_FAILURE() << "cannot unmount " << folder_.string() << ": " << std::strerror(errno);
  }
}

std::uintmax_t SmallFileSystem::PageBytes() const {
  struct statvfs info {};
  EXPECT_EQ(::statvfs(folder_.c_str(), &info), 0) << std::strerror(errno);
  return info.f_frsize;
}

std::uintmax_t SmallFileSystem::FreeBytes() const {
  struct statvfs info {};
  EXPECT_EQ(::statvfs(folder_.c_str(), &info), 0) << std::strerror(errno);
  return static_cast<std::uintmax_t>(info.f_bavail) * info.f_frsize;
}

void SmallFileSystem::Fill(std::uintmax_t left) {
  const std::uintmax_t free = FreeBytes();
  // Also keeps the unsigned `free - left` below from wrapping round.
  if (free <= left) return;
  const std::string path = (folder_ / (".filler" + std::to_string(++fillers_))).string();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << "cannot make " << path << ": " << std::strerror(errno);
  // Whole pages, so that the filler takes exactly what it writes.
  const std::uintmax_t page = PageBytes();
  const std::vector<char> zeros(page, 0);
  // With 40960 bytes free, 10000 to leave and pages of 4096, the 30960 to write round up to 8
  // pages, 32768 bytes, and 8192 stay free.
  for (std::uintmax_t to_write = (free - left + page - 1) / page * page; to_write > 0;) {
    const ssize_t written = ::write(fd, zeros.data(), std::min<std::uintmax_t>(page, to_write));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // Running out of space early is an accepted end of the filling; another error is a test
      // failure.
      EXPECT_EQ(errno, ENOSPC) << "cannot write " << path << ": " << std::strerror(errno);
      break;
    }
    to_write -= static_cast<std::uintmax_t>(written);
  }
  ::close(fd);
}

void SmallFileSystem::Unfill() {
  // Counting down brings fillers_ back to 0, so the next Fill() numbers from 1. A filler that was
  // never made is no error for remove().
  for (; fillers_ > 0; --fillers_) {
    std::error_code error;
    std::filesystem::remove(folder_ / (".filler" + std::to_string(fillers_)), error);
    EXPECT_FALSE(error) << error.message();
  }
}

const std::vector<WriteFaultCase>& WriteFaultCases() {
  static const std::vector<WriteFaultCase> cases = {
      {"FileSizeLimit", WriteFault::kFileTooLarge, "File too large"},
      {"FullDisk", WriteFault::kDiskFull, "No space left on device"},
      {"ParentIsAFile", WriteFault::kNotADirectory, "Not a directory"},
  };
  return cases;
}

void WithWriteFault(const WriteFaultCase& fault,
                    const std::filesystem::path& opened,
                    const std::function<void()>& write) {
  namespace fs = std::filesystem;
  fs::create_directories(opened.parent_path());
  switch (fault.fault) {
    case WriteFault::kFileTooLarge: {
      const FileSizeLimit limit(0);
      write();
      return;
    }
    case WriteFault::kDiskFull:
      ASSERT_TRUE(fs::exists("/dev/full"));
      // `opened` must not exist yet: create_symlink throws when the name is taken.
      fs::create_symlink("/dev/full", opened);
      break;
    case WriteFault::kNotADirectory: {
      const fs::path plain = opened.parent_path() / "plain_file";
      std::ofstream(plain) << "x";
      fs::create_symlink(plain / "below", opened);
      break;
    }
  }
  write();
  std::error_code ignored;
  // symlink_status looks at the link itself; following it would describe the device, or fail below
  // the plain file.
  if (fs::is_symlink(fs::symlink_status(opened, ignored))) fs::remove(opened, ignored);
}

std::string ThrownWithWriteFault(const WriteFaultCase& fault,
                                 const std::filesystem::path& opened,
                                 const std::function<void()>& write) {
  std::string error;
  // Thrown takes the exception inside the lambda, so WithWriteFault still reaches its clean-up.
  WithWriteFault(fault, opened, [&] { error = Thrown(write); });
  return error;
}

}  // namespace quorvel::testing
