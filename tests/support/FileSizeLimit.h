// A limit on the size of any file this process writes, which binds root too (permissions do
// not), with the signal that crossing it sends ignored: a write past the limit fails with EFBIG
// instead of ending the process. Both are restored at the end of the scope. The way tests make
// a full disk.
//
// Thread safety: the limit holds for the whole process; hold it only while the writes meant to
// fail run.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <sys/resource.h>

namespace quorvel::testing {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::uintmax_t bytes) {
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &previous_), 0);
    rlimit limit = previous_;
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previous_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit previous_{};
  void (*previous_handler_)(int) = SIG_DFL;
};

}  // namespace quorvel::testing
