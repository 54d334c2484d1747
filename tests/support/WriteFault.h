// Writes that fail for a real reason the system names, also for root (whom permissions do not
// stop): a limit on the size of any file this process writes, with the signal that crossing it
// sends ignored, so that a write past the limit fails with EFBIG ("File too large") instead of
// ending the process, as a write to a full disk fails. Both are restored at the end of the
// scope.
//
// Thread safety: the file-size limit is the process's; it binds every thread while it holds.
#pragma once

#include <cstdint>
#include <sys/resource.h>

namespace quorvel::testing {

class FileSizeLimit {
 public:
  // Throws std::system_error when the limit cannot be set.
  explicit FileSizeLimit(std::uintmax_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit previous_{};
  void (*previous_handler_)(int) = nullptr;
};

}  // namespace quorvel::testing
