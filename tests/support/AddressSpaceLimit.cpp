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

std::size_t DefaultStackBytes() {
  std::size_t size = 8u << 20;
  pthread_attr_t attr;
  if (::pthread_getattr_default_np(&attr) == 0) {
    ::pthread_attr_getstacksize(&attr, &size);
    ::pthread_attr_destroy(&attr);
  }
  return size;
}

void SetDefaultStackBytes(std::size_t size) {
  pthread_attr_t attr;
  if (::pthread_getattr_default_np(&attr) != 0) return;
  ::pthread_attr_setstacksize(&attr, size);
  ::pthread_setattr_default_np(&attr);
  ::pthread_attr_destroy(&attr);
}

}  // namespace

AddressSpaceLimit::AddressSpaceLimit(std::size_t headroom_bytes)
    : old_stack_bytes_(DefaultStackBytes()) {
  SetDefaultStackBytes(2 * old_stack_bytes_);
  ::getrlimit(RLIMIT_AS, &old_);
  rlimit tight = old_;
  tight.rlim_cur = AddressSpaceInUse() + headroom_bytes;
  ::setrlimit(RLIMIT_AS, &tight);
}

AddressSpaceLimit::~AddressSpaceLimit() { Lift(); }

void AddressSpaceLimit::Lift() {
  if (lifted_) return;
  ::setrlimit(RLIMIT_AS, &old_);
  SetDefaultStackBytes(old_stack_bytes_);
  lifted_ = true;
}

std::size_t AddressSpaceLimit::ThreadStackBytes() { return 2 * DefaultStackBytes(); }

}  // namespace quorvel::testing
