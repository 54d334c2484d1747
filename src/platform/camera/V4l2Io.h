// The few system calls the V4L2 layer makes, behind an interface so that tests can script a
// device: formats, sizes, frame intervals, adjusted formats, payloads and failures.
//
// Every call behaves like the system call of the same name: -1 (MAP_FAILED for Mmap) with errno
// set on failure.
//
// Thread safety: the system implementation may be used from any thread; a scripted device says
// its own rules.
#pragma once

#include <cstddef>
#include <memory>
#include <poll.h>
#include <sys/types.h>

namespace quorvel::platform {

class V4l2Io {
 public:
  virtual ~V4l2Io() = default;
  virtual int Open(const char* path, int flags) = 0;
  virtual int Close(int fd) = 0;
  virtual int Ioctl(int fd, unsigned long request, void* argument) = 0;
  virtual void* Mmap(std::size_t length, int protection, int flags, int fd, off_t offset) = 0;
  virtual int Munmap(void* address, std::size_t length) = 0;
  virtual int Poll(pollfd* fds, nfds_t count, int timeout_ms) = 0;
};

// The real system calls.
std::shared_ptr<V4l2Io> SystemV4l2Io();

// An ioctl repeated while it is interrupted by a signal.
int IoctlRetrying(V4l2Io& io, int fd, unsigned long request, void* argument);

}  // namespace quorvel::platform
