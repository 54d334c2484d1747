#include "support/WriteFault.h"

#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <system_error>
#include <utility>

namespace quorvel::testing {

FileSizeLimit::FileSizeLimit(std::uintmax_t bytes) {
  previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
  EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &previous_), 0);
  rlimit limit = previous_;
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

RefusedWrites::RefusedWrites(RefusedWrites&& other) noexcept
    : blocker_(std::exchange(other.blocker_, {})) {}

void RefusedWrites::Lift() {
  if (blocker_.empty()) return;
  std::error_code error;
  std::filesystem::remove_all(blocker_, error);
  EXPECT_FALSE(error) << "cannot remove " << blocker_.string() << ": " << error.message();
  blocker_.clear();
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
  if (fs::is_symlink(fs::symlink_status(opened, ignored))) fs::remove(opened, ignored);
}

std::string ThrownWithWriteFault(const WriteFaultCase& fault,
                                 const std::filesystem::path& opened,
                                 const std::function<void()>& write) {
  std::string error;
  WithWriteFault(fault, opened, [&] { error = Thrown(write); });
  return error;
}

}  // namespace quorvel::testing
