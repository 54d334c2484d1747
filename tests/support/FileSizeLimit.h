// A limit on the size of any file this process writes, which binds root too (permissions do
// not), with the signal that crossing it sends ignored: a write past the limit fails with EFBIG
// ("File too large") instead of ending the process, as a write to a full disk fails. Both are
// restored when the limit goes. It binds every thread of the process while it holds.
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
