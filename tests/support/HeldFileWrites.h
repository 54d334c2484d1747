// A file whose writes stop answering, for a process that ends while they wait: from the call on,
// every write to one open file of the process, from any of its threads (the ones there now and
// the ones started later), waits for an answer that never comes, as a file system that stops
// answering leaves it. What else the process does, and every other file, goes on.
//
// The kernel holds the writes (a seccomp filter whose matching calls wait for a listener that
// never answers), so nothing of the code under test changes. It cannot be undone: only a
// process that ends afterwards (a forked child of a death test) may hold a file so. Its end
// takes the held writes with it.
//
// Thread safety: any one thread calls these.
#pragma once

#include "support/ProcFiles.h"

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace quorvel::testing {

// The descriptor this process has open on `path` (-1: none).
inline int OpenDescriptorOf(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::path wanted = std::filesystem::weakly_canonical(path, error);
  // A descriptor closed by another thread after the listing has no link to read any more.
  for (const std::filesystem::path& entry :
       ProcEntries("/proc/self/fd").value_or(std::vector<std::filesystem::path>{})) {
    std::error_code link_error;
    const std::filesystem::path target = std::filesystem::read_symlink(entry, link_error);
    if (!link_error && target == wanted) return std::stoi(entry.filename().string());
  }
  return -1;
}

// Holds, for the rest of the process, every write (write, writev, pwrite64, pwritev,
// pwritev2) to descriptor `fd`. Returns the listener that would answer them, whose readiness
// says that a write is held. Throws std::system_error when the kernel refuses.
inline int HoldWritesForEver(int fd) {
  const auto fd_bits = static_cast<__u32>(fd);
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_write, 5, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_writev, 4, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_pwrite64, 3, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_pwritev, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_pwritev2, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      // The descriptor is the first argument's low word (little-endian).
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, fd_bits, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  // Needed to install a filter without privileges; harmless for a process about to end.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    throw std::system_error(errno, std::generic_category(), "no_new_privs");
  }
  // Every thread of the process at once; threads started later inherit the filter.
  const long listener = ::syscall(__NR_seccomp,
                                  SECCOMP_SET_MODE_FILTER,
                                  SECCOMP_FILTER_FLAG_NEW_LISTENER | SECCOMP_FILTER_FLAG_TSYNC |
                                      SECCOMP_FILTER_FLAG_TSYNC_ESRCH,
                                  &program);
  if (listener < 0) throw std::system_error(errno, std::generic_category(), "seccomp filter");
  return static_cast<int>(listener);
}

// Whether a write waits at `listener` within `limit`.
inline bool WaitUntilWriteHeld(int listener, std::chrono::milliseconds limit) {
  pollfd ready{listener, POLLIN, 0};
  return ::poll(&ready, 1, static_cast<int>(limit.count())) == 1;
}

}  // namespace quorvel::testing
