/*
 * Passes each V4l2Io call straight to the system call it is named after, and adds an ioctl retry
 * that works through the interface, so it runs the same way over a scripted device.
 */
#include "platform/camera/V4l2Io.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace quorvel::platform {
namespace {

class SystemIo final : public V4l2Io {
 public:
  int Open(const char* path, int flags) override { return ::open(path, flags); }
  int Close(int fd) override { return ::close(fd); }
  int Ioctl(int fd, unsigned long request, void* argument) override {
    return ::ioctl(fd, request, argument);
  }
  void* Mmap(std::size_t length, int protection, int flags, int fd, off_t offset) override {
    return ::mmap(nullptr, length, protection, flags, fd, offset);
  }
  int Munmap(void* address, std::size_t length) override { return ::munmap(address, length); }
  int Poll(pollfd* fds, nfds_t count, int timeout_ms) override {
    return ::poll(fds, count, timeout_ms);
  }
};

}  // namespace

std::shared_ptr<V4l2Io> SystemV4l2Io() {
  // Built on the first call and shared by later callers; SystemIo holds no state of its own.
  static const std::shared_ptr<V4l2Io> io = std::make_shared<SystemIo>();
  return io;
}

int IoctlRetrying(V4l2Io& io, int fd, unsigned long request, void* argument) {
  int result = 0;
  do {
    // errno is looked at only after -1, because a successful call does not reset it.
    result = io.Ioctl(fd, request, argument);
  } while (result == -1 && errno == EINTR);
  return result;
}

}  // namespace quorvel::platform
