/*
 * Lowers the process's address space limit to the current use plus some headroom and enlarges the
 * default thread stack, then puts both back in Lift. The old values are saved before either is
 * changed, since Lift restores from them.
 */
#include "support/AddressSpaceLimit.h"

#include "support/ProcFiles.h"

#include <pthread.h>
#include <sstream>
#include <unistd.h>

namespace quorvel::testing {
namespace {

rlim_t AddressSpaceInUse() {
  // The first field is the size of the address space in pages.
  std::istringstream statm(ReadProcFile("/proc/self/statm").value_or("0"));
  rlim_t pages = 0;
  statm >> pages;
  return pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
}

void SetDefaultStackBytes(std::size_t bytes) {
  pthread_attr_t attr;
  if (::pthread_getattr_default_np(&attr) != 0) return;
  ::pthread_attr_setstacksize(&attr, bytes);
  ::pthread_setattr_default_np(&attr);
  ::pthread_attr_destroy(&attr);
}

}  // namespace

AddressSpaceLimit::AddressSpaceLimit(std::size_t headroom_bytes) {
  old_stack_bytes_ = ThreadStackBytes();
  // Adds 1 MiB, so a default of 8 MiB becomes 9 MiB.
  SetDefaultStackBytes(old_stack_bytes_ + (1u << 20));
  ::getrlimit(RLIMIT_AS, &old_);
  rlimit tight = old_;
  // Only the soft limit drops. An unprivileged process cannot raise a lowered hard limit, so Lift
  // depends on it staying put.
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

std::size_t AddressSpaceLimit::ThreadStackBytes() {
  // 8 MiB is the answer when the default attributes cannot be read.
  std::size_t size = 8u << 20;
  pthread_attr_t attr;
  if (::pthread_getattr_default_np(&attr) == 0) {
    ::pthread_attr_getstacksize(&attr, &size);
    ::pthread_attr_destroy(&attr);
  }
  return size;
}

}  // namespace quorvel::testing
