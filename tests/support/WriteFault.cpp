#include "support/WriteFault.h"

#include <cerrno>
#include <csignal>
#include <system_error>

namespace quorvel::testing {

FileSizeLimit::FileSizeLimit(std::uintmax_t bytes) {
  if (::getrlimit(RLIMIT_FSIZE, &previous_) != 0) {
    throw std::system_error(errno, std::generic_category(), "getrlimit");
  }
  previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit = previous_;
  limit.rlim_cur = static_cast<rlim_t>(bytes);
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
    const int error = errno;
    std::signal(SIGXFSZ, previous_handler_);
    throw std::system_error(error, std::generic_category(), "setrlimit");
  }
}

FileSizeLimit::~FileSizeLimit() {
  ::setrlimit(RLIMIT_FSIZE, &previous_);
  std::signal(SIGXFSZ, previous_handler_);
}

}  // namespace quorvel::testing
