#include "support/AddressSpaceLimit.h"

#include <fstream>
#include <pthread.h>
#include <unistd.h>

namespace quorvel::testing {
namespace {

rlim_t AddressSpaceInUse() {
  std::ifstream statm("/proc/self/statm");
  rlim_t pages = 0;
  statm >> pages;
  return pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace

AddressSpaceLimit::AddressSpaceLimit(std::size_t headroom_bytes) {
  ::getrlimit(RLIMIT_AS, &old_);
  rlimit tight = old_;
  tight.rlim_cur = AddressSpaceInUse() + headroom_bytes;
  ::setrlimit(RLIMIT_AS, &tight);
}

AddressSpaceLimit::~AddressSpaceLimit() { Lift(); }

void AddressSpaceLimit::Lift() {
  if (lifted_) return;
  ::setrlimit(RLIMIT_AS, &old_);
  lifted_ = true;
}

std::size_t AddressSpaceLimit::ThreadStackBytes() {
  std::size_t size = 8u << 20;
  pthread_attr_t attr;
  if (::pthread_getattr_default_np(&attr) == 0) {
    ::pthread_attr_getstacksize(&attr, &size);
    ::pthread_attr_destroy(&attr);
  }
  return size;
}

}  // namespace quorvel::testing
