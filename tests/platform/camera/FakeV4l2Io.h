// A scripted V4L2 device behind the camera layer's system-call seam: its formats, frame sizes
// and intervals, how it adjusts a requested format, the payloads it delivers and the errors it
// injects. Opening a path without a script fails with ENOENT.
//
// Thread safety: one test thread at a time.
#pragma once

#include "platform/camera/V4l2Io.h"

#include <cstdint>
#include <deque>
#include <linux/videodev2.h>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::testing {

struct FakeMode {
  std::uint32_t pixel_format = V4L2_PIX_FMT_MJPEG;
  std::uint32_t width = 1280;
  std::uint32_t height = 720;
  std::vector<std::uint32_t> fps = {30};  // listed as discrete intervals 1/fps, in this order
};

// One dequeue: a payload with its flags, or an error of the dequeue call itself.
struct FakeDequeue {
  std::vector<std::uint8_t> bytes;
  std::uint32_t flags = 0;
  int error = 0;  // errno of VIDIOC_DQBUF (EAGAIN, EINTR, ENODEV); 0 delivers the payload
};

struct FakeDevice {
  std::string card = "Fake Camera";
  std::uint32_t device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
  std::vector<FakeMode> modes;
  // When set, MJPEG sizes come as this one stepwise range instead of the modes' sizes.
  std::optional<v4l2_frmsize_stepwise> mjpeg_stepwise;
  // When set, VIDIOC_S_FMT answers this size instead of the requested one.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> adjusted_size;
  int open_error = 0;  // errno of open; 0 opens
  std::deque<FakeDequeue> dequeues;
};

class FakeV4l2Io final : public platform::V4l2Io {
 public:
  void Add(const std::string& path, FakeDevice device) { devices_[path] = std::move(device); }
  FakeDevice& Device(const std::string& path) { return devices_.at(path); }
  // From now on dequeues and queues of `path` fail with ENODEV and poll reports an error.
  void Unplug(const std::string& path) { unplugged_[path] = true; }

  int Open(const char* path, int flags) override;
  int Close(int fd) override;
  int Ioctl(int fd, unsigned long request, void* argument) override;
  void* Mmap(std::size_t length, int protection, int flags, int fd, off_t offset) override;
  int Munmap(void* address, std::size_t length) override;
  int Poll(pollfd* fds, nfds_t count, int timeout_ms) override;

  // What the code under test did.
  std::optional<v4l2_pix_format> set_format;
  std::optional<v4l2_fract> set_interval;
  int queued = 0;    // VIDIOC_QBUF calls that succeeded
  int dequeued = 0;  // VIDIOC_DQBUF calls that gave a buffer
  int open_fds = 0;
  int mapped = 0;
  bool streaming = false;

 private:
  std::string PathOf(int fd) const;

  std::map<std::string, FakeDevice> devices_;
  std::map<std::string, bool> unplugged_;
  std::map<int, std::string> fds_;
  int next_fd_ = 100;
  std::vector<std::vector<std::uint8_t>> buffers_;
  std::deque<std::uint32_t> driver_queue_;  // buffers the driver may fill
};

}  // namespace quorvel::testing
