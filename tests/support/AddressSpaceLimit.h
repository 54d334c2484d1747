// Caps this process's address space a little above what it uses now, so that creating a thread
// (whose stack needs address space) fails: the way tests reach the error paths of thread
// creation. Use it only in a forked child (a death test). Sanitizer builds reserve vast address
// space up front, so there the cap cannot work and QUORVEL_CAN_LIMIT_ADDRESS_SPACE is 0.
//
// A forked child keeps the stacks of its parent's other threads (a BLAS pool started when a
// library loads, say) as the C library's cache of free stacks, and a new thread takes one of
// those without asking for address space. While the cap holds, new threads therefore ask for a
// stack slightly larger than any cached one.
#pragma once

#include <cstddef>
#include <sys/resource.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUORVEL_CAN_LIMIT_ADDRESS_SPACE 0
#else
#define QUORVEL_CAN_LIMIT_ADDRESS_SPACE 1
#endif

namespace quorvel::testing {

class AddressSpaceLimit {
 public:
  // Allows `headroom_bytes` more than the address space in use now.
  explicit AddressSpaceLimit(std::size_t headroom_bytes);
  // Lifts the cap if Lift has not.
  ~AddressSpaceLimit();
  AddressSpaceLimit(const AddressSpaceLimit&) = delete;
  AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;

  // Restores the limit that held before.
  void Lift();

  // The stack size of a new thread, the address space each thread creation needs.
  static std::size_t ThreadStackBytes();

 private:
  rlimit old_{};
  std::size_t old_stack_bytes_ = 0;
  bool lifted_ = false;
};

}  // namespace quorvel::testing
