/*
 * Answers the camera layer's system calls from memory, following the script stored for each path.
 * Open ties a new descriptor to a path, and the later calls look up the device through it. Buffers
 * requested by ioctl are plain vectors: their indices wait in a driver queue, and each dequeue
 * fills the oldest one with the next scripted payload. Failures set errno and return -1, or
 * MAP_FAILED for Mmap, as the real calls do. Counters and the last format and interval record what
 * the caller did.
 */
#include "FakeV4l2Io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/mman.h>

namespace quorvel::testing {
namespace {

// Size of every buffer and also the spacing of the offsets that VIDIOC_QUERYBUF hands out. Mmap
// divides by it to get the index back: buffer 3 has offset 6291456, and 6291456 / 2097152 = 3.
constexpr std::size_t kBufferBytes = 1 << 21;

int Fail(int error) {
  errno = error;
  return -1;
}

// Clears the whole field and copies at most size - 1 bytes, so the text always ends in a zero: a
// 32-byte card field keeps up to 31 characters.
void CopyName(const std::string& text, std::uint8_t* out, std::size_t size) {
  std::memset(out, 0, size);
  std::memcpy(out, text.data(), std::min(text.size(), size - 1));
}

}  // namespace

// Returns an empty string for a descriptor that is not open, which the callers turn into EBADF or
// POLLNVAL.
std::string FakeV4l2Io::PathOf(int fd) const {
  const auto it = fds_.find(fd);
  return it == fds_.end() ? std::string() : it->second;
}

int FakeV4l2Io::Open(const char* path, int) {
  const auto it = devices_.find(path);
  if (it == devices_.end()) return Fail(ENOENT);
  // The scripted error is returned before a descriptor is made, so a refused open leaves open_fds
  // unchanged.
  if (it->second.open_error != 0) return Fail(it->second.open_error);
  // Numbers are not reused after Close, so a stale descriptor cannot reach a device opened later.
  const int fd = next_fd_++;
  fds_[fd] = path;
  ++open_fds;
  return fd;
}

int FakeV4l2Io::Close(int fd) {
  // A second close of the same descriptor fails here and does not lower open_fds again.
  if (fds_.erase(fd) == 0) return Fail(EBADF);
  --open_fds;
  return 0;
}

int FakeV4l2Io::Ioctl(int fd, unsigned long request, void* argument) {
  const std::string path = PathOf(fd);
  if (path.empty()) return Fail(EBADF);
  // Open records only paths it found in devices_, and no method removes a device, so at() finds
  // the entry.
  FakeDevice& device = devices_.at(path);
  const bool gone = unplugged_[path];
  switch (request) {
    case VIDIOC_QUERYCAP: {
      auto* capability = static_cast<v4l2_capability*>(argument);
      *capability = v4l2_capability{};
      CopyName(device.card, capability->card, sizeof(capability->card));
      capability->device_caps = device.device_caps;
      // V4L2_CAP_DEVICE_CAPS tells the caller that the device_caps field is filled in and
      // describes this node.
      capability->capabilities = device.device_caps | V4L2_CAP_DEVICE_CAPS;
      return 0;
    }
    case VIDIOC_ENUM_FMT: {
      auto* format = static_cast<v4l2_fmtdesc*>(argument);
      std::vector<std::uint32_t> formats;
      if (device.mjpeg_stepwise) formats.push_back(V4L2_PIX_FMT_MJPEG);
      for (const FakeMode& mode : device.modes) {
        // Several modes may share a format, but each format is listed once. Modes of YUYV, MJPEG,
        // MJPEG give two entries, and index 2 fails with EINVAL, which ends the caller's
        // enumeration.
        if (std::find(formats.begin(), formats.end(), mode.pixel_format) == formats.end()) {
          formats.push_back(mode.pixel_format);
        }
      }
      if (format->index >= formats.size()) return Fail(EINVAL);
      format->pixelformat = formats[format->index];
      return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
      auto* size = static_cast<v4l2_frmsizeenum*>(argument);
      if (size->pixel_format == V4L2_PIX_FMT_MJPEG && device.mjpeg_stepwise) {
        // The range is a single entry, so only index 0 exists and the modes' own MJPEG sizes stay
        // hidden.
        if (size->index != 0) return Fail(EINVAL);
        size->type = V4L2_FRMSIZE_TYPE_STEPWISE;
        size->stepwise = *device.mjpeg_stepwise;
        return 0;
      }
      std::uint32_t found = 0;
      for (const FakeMode& mode : device.modes) {
        if (mode.pixel_format != size->pixel_format) continue;
        // found counts only modes of the requested format. With YUYV 1280x720, MJPEG 640x360 and
        // MJPEG 1280x720, index 1 for MJPEG gives 1280x720.
        if (found++ == size->index) {
          size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
          size->discrete = {mode.width, mode.height};
          return 0;
        }
      }
      return Fail(EINVAL);
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
      auto* interval = static_cast<v4l2_frmivalenum*>(argument);
      for (const FakeMode& mode : device.modes) {
        if (mode.pixel_format != interval->pixel_format || mode.width != interval->width ||
            mode.height != interval->height) {
          continue;
        }
        // The first mode that matches format and size decides. Running past its rates gives
        // EINVAL, the normal end of the list.
        if (interval->index >= mode.fps.size()) return Fail(EINVAL);
        interval->type = V4L2_FRMIVAL_TYPE_DISCRETE;
        interval->discrete = {1, mode.fps[interval->index]};
        return 0;
      }
      return Fail(EINVAL);
    }
    case VIDIOC_S_FMT: {
      auto* format = static_cast<v4l2_format*>(argument);
      // A driver may change the requested size and still report success, so the caller learns of
      // it only by reading the structure back.
      if (device.adjusted_size) {
        format->fmt.pix.width = device.adjusted_size->first;
        format->fmt.pix.height = device.adjusted_size->second;
      }
      // Stored after the adjustment, so set_format holds what the device answered and not what was
      // asked for.
      set_format = format->fmt.pix;
      return 0;
    }
    case VIDIOC_S_PARM: {
      auto* parameters = static_cast<v4l2_streamparm*>(argument);
      set_interval = parameters->parm.capture.timeperframe;
      return 0;
    }
    case VIDIOC_REQBUFS: {
      auto* request = static_cast<v4l2_requestbuffers*>(argument);
      // Replaces all buffers, which ends the life of memory that earlier Mmap calls returned. A
      // count of 0 releases everything.
      buffers_.assign(request->count, std::vector<std::uint8_t>(kBufferBytes));
      return 0;
    }
    case VIDIOC_QUERYBUF: {
      auto* buffer = static_cast<v4l2_buffer*>(argument);
      if (buffer->index >= buffers_.size()) return Fail(EINVAL);
      buffer->length = kBufferBytes;
      buffer->m.offset = buffer->index * kBufferBytes;
      return 0;
    }
    case VIDIOC_QBUF: {
      if (gone) return Fail(ENODEV);
      auto* buffer = static_cast<v4l2_buffer*>(argument);
      if (buffer->index >= buffers_.size()) return Fail(EINVAL);
      driver_queue_.push_back(buffer->index);
      ++queued;
      return 0;
    }
    case VIDIOC_DQBUF: {
      if (gone) return Fail(ENODEV);
      // Without a scripted entry or a queued buffer the call would block, so it gives EAGAIN and
      // leaves the script as it is.
      if (device.dequeues.empty() || driver_queue_.empty()) return Fail(EAGAIN);
      FakeDequeue next = std::move(device.dequeues.front());
      device.dequeues.pop_front();
      // An injected error uses up its script entry but takes no buffer from the driver queue, so
      // the caller has nothing to give back.
      if (next.error != 0) return Fail(next.error);
      auto* buffer = static_cast<v4l2_buffer*>(argument);
      buffer->index = driver_queue_.front();
      driver_queue_.pop_front();
      std::vector<std::uint8_t>& memory = buffers_[buffer->index];
      // A payload larger than the buffer is cut to the buffer's size, and bytesused reports the
      // shortened length.
      const std::size_t bytes = std::min(next.bytes.size(), memory.size());
      std::copy_n(next.bytes.begin(), bytes, memory.begin());
      buffer->bytesused = static_cast<std::uint32_t>(bytes);
      buffer->flags = next.flags;
      ++dequeued;
      return 0;
    }
    case VIDIOC_STREAMON:
      streaming = true;
      return 0;
    case VIDIOC_STREAMOFF:
      streaming = false;
      return 0;
    default:
      return Fail(ENOTTY);
  }
}

// Returns the buffer vector's own storage, so a dequeue writes straight into what the caller has
// mapped. Munmap therefore only lowers the count and frees nothing.
void* FakeV4l2Io::Mmap(std::size_t length, int, int, int fd, off_t offset) {
  if (PathOf(fd).empty()) {
    errno = EBADF;
    return MAP_FAILED;
  }
  const std::size_t index = static_cast<std::size_t>(offset) / kBufferBytes;
  if (index >= buffers_.size() || length > kBufferBytes) {
    errno = EINVAL;
    return MAP_FAILED;
  }
  ++mapped;
  return buffers_[index].data();
}

int FakeV4l2Io::Munmap(void*, std::size_t) {
  --mapped;
  return 0;
}

// Never waits: the timeout is ignored, and a return of 0 stands for a poll that ran out.
// Unplugging takes precedence over payloads still in the script. A scripted error also counts as
// readable, so the caller goes on to the dequeue that reports it.
int FakeV4l2Io::Poll(pollfd* fds, nfds_t count, int) {
  int ready = 0;
  for (nfds_t i = 0; i < count; ++i) {
    const std::string path = PathOf(fds[i].fd);
    fds[i].revents = 0;
    if (path.empty()) {
      fds[i].revents = POLLNVAL;
    } else if (unplugged_[path]) {
      fds[i].revents = POLLERR;
    } else if (!devices_.at(path).dequeues.empty()) {
      fds[i].revents = POLLIN;
    }
    if (fds[i].revents != 0) ++ready;
  }
  return ready;
}

}  // namespace quorvel::testing
