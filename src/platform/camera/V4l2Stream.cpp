/*
 * Opens a camera node for MJPEG at one exact size and reads decoded frames from it. Open hands the
 * new descriptor to a V4l2Stream at once, and Start then negotiates format, rate and buffers; if a
 * step fails, the destructor undoes whatever had been done. After that each ReadOnce waits,
 * dequeues a buffer, decodes it and queues it again. Once the device is found to have vanished,
 * gone_ stays set and later reads return without touching the descriptor.
 */
#include "platform/camera/V4l2Stream.h"

#include "platform/camera/CameraClock.h"
#include "platform/camera/DecodeMjpeg.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <optional>
#include <sys/mman.h>

namespace quorvel::platform {
namespace {

// This is only a request: the driver may grant another number, and Start goes on with two or more.
constexpr unsigned kBufferCount = 4;
// Bounds one wait for a frame, so a silent camera does not hold the caller; a wait interrupted by
// a signal starts again with the full time.
constexpr int kPollTimeoutMs = 100;
// Returned by Start for every problem of the format itself.
constexpr const char* kFormatProblem = "format";

std::string FormatWarning(int width, int height) {
  return "camera does not support " + std::to_string(width) + "x" + std::to_string(height) +
         " MJPEG";
}

// Takes the error as a value, so errno must be read before another call can change it.
std::string Reason(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return "permission denied (is the user in the video group?)";
    case EBUSY:
      return "device busy (another program is using it)";
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return "no such device";
    default:
      return std::strerror(error);
  }
}

// Walks the driver's format list by index. The driver ends the list with an error, so an ioctl
// failure of whatever kind counts as "not listed".
bool HasMjpeg(V4l2Io& io, int fd) {
  for (std::uint32_t index = 0;; ++index) {
    v4l2_fmtdesc format{};
    format.index = index;
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (IoctlRetrying(io, fd, VIDIOC_ENUM_FMT, &format) == -1) return false;
    if (format.pixelformat == V4L2_PIX_FMT_MJPEG) return true;
  }
}

// With min 160, max 1920 and step 16, 640 passes (480 is a multiple of 16) and 650 fails (490
// leaves 10). The range test comes first so that the unsigned subtraction cannot wrap, and a step
// of 0 accepts the whole range instead of dividing by zero.
bool InSteps(std::uint32_t value, std::uint32_t min, std::uint32_t max, std::uint32_t step) {
  if (value < min || value > max) return false;
  return step == 0 || (value - min) % step == 0;
}

bool HasMjpegSize(V4l2Io& io, int fd, int width, int height) {
  const auto w = static_cast<std::uint32_t>(width);
  const auto h = static_cast<std::uint32_t>(height);
  for (std::uint32_t index = 0;; ++index) {
    v4l2_frmsizeenum size{};
    size.index = index;
    size.pixel_format = V4L2_PIX_FMT_MJPEG;
    if (IoctlRetrying(io, fd, VIDIOC_ENUM_FRAMESIZES, &size) == -1) return false;
    if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
      if (size.discrete.width == w && size.discrete.height == h) return true;
    } else {
      // Stepwise and continuous ranges come as the only entry.
      const v4l2_frmsize_stepwise& s = size.stepwise;
      return InSteps(w, s.min_width, s.max_width, s.step_width) &&
             InSteps(h, s.min_height, s.max_height, s.step_height);
    }
  }
}

// An interval is seconds per frame, so the rate is its inverse: 1/30 gives 30. A zero numerator
// gives 0, which FastestInterval treats as unusable.
double Rate(const v4l2_fract& interval) {
  return interval.numerator == 0 ? 0.0
                                 : static_cast<double>(interval.denominator) / interval.numerator;
}

// The shortest frame interval of the size: the fastest rate, the first on ties.
std::optional<v4l2_fract> FastestInterval(V4l2Io& io, int fd, int width, int height) {
  std::optional<v4l2_fract> best;
  for (std::uint32_t index = 0;; ++index) {
    v4l2_frmivalenum interval{};
    interval.index = index;
    interval.pixel_format = V4L2_PIX_FMT_MJPEG;
    interval.width = static_cast<std::uint32_t>(width);
    interval.height = static_cast<std::uint32_t>(height);
    if (IoctlRetrying(io, fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) == -1) break;
    if (interval.type != V4L2_FRMIVAL_TYPE_DISCRETE) {
      // A range: its shortest interval is the fastest.
      if (Rate(interval.stepwise.min) > 0.0) best = interval.stepwise.min;
      break;
    }
    // The comparison is strict, so an equal rate does not replace an earlier one: 1/30, 1/60,
    // 2/120 keeps 1/60. Entries with rate 0 are never taken, and the result stays empty if nothing
    // usable is listed.
    if (Rate(interval.discrete) > (best ? Rate(*best) : 0.0)) best = interval.discrete;
  }
  return best;
}

}  // namespace

std::unique_ptr<V4l2Stream> V4l2Stream::Open(std::shared_ptr<V4l2Io> io,
                                             const std::string& path,
                                             int width,
                                             int height,
                                             std::string& warning) {
  warning.clear();
  // O_NONBLOCK makes a dequeue with no filled buffer fail at once instead of hanging, which
  // ReadOnce relies on; O_CLOEXEC keeps the descriptor out of programs started later.
  const int fd = io->Open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd == -1) {
    warning = "cannot open " + path + ": " + Reason(errno);
    return nullptr;
  }
  // The stream owns the descriptor from here on, so returning null below also closes it.
  std::unique_ptr<V4l2Stream> stream(new V4l2Stream(std::move(io), fd));
  const std::string problem = stream->Start(width, height);
  if (problem.empty()) return stream;
  // The format problem is recognised by its text and reworded here with the size; the bare marker
  // never reaches the caller.
  warning = problem == kFormatProblem ? FormatWarning(width, height)
                                      : "cannot open " + path + ": " + problem;
  return nullptr;
}

std::string V4l2Stream::Start(int width, int height) {
  V4l2Io& io = *io_;
  v4l2_capability capability{};
  if (IoctlRetrying(io, fd_, VIDIOC_QUERYCAP, &capability) == -1) return Reason(errno);
  // One device can have several nodes. device_caps describes the opened node, while capabilities
  // covers the whole device, so it is used only when the driver does not fill in device_caps.
  const std::uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS) != 0
                                 ? capability.device_caps
                                 : capability.capabilities;
  if ((caps & V4L2_CAP_VIDEO_CAPTURE) == 0 || (caps & V4L2_CAP_STREAMING) == 0) {
    return "not a streaming video capture device";
  }
  if (!HasMjpeg(io, fd_) || !HasMjpegSize(io, fd_, width, height)) return kFormatProblem;
  const std::optional<v4l2_fract> interval = FastestInterval(io, fd_, width, height);

  v4l2_format format{};
  format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  format.fmt.pix.width = static_cast<std::uint32_t>(width);
  format.fmt.pix.height = static_cast<std::uint32_t>(height);
  format.fmt.pix.pixelformat = V4L2_PIX_FMT_MJPEG;
  format.fmt.pix.field = V4L2_FIELD_ANY;
  if (IoctlRetrying(io, fd_, VIDIOC_S_FMT, &format) == -1) {
    // A busy device says nothing about the size, so it keeps its own reason instead of being
    // reported as an unsupported format.
    if (errno == EBUSY) return Reason(errno);
    return kFormatProblem;
  }
  // The driver answers with what it will deliver; anything else than what was asked is refused.
  if (format.fmt.pix.width != static_cast<std::uint32_t>(width) ||
      format.fmt.pix.height != static_cast<std::uint32_t>(height) ||
      format.fmt.pix.pixelformat != V4L2_PIX_FMT_MJPEG) {
    return kFormatProblem;
  }
  // The rate comes after the format because setting a format may reset the frame interval.
  if (interval) {
    v4l2_streamparm parameters{};
    parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    parameters.parm.capture.timeperframe = *interval;
    // A driver that cannot set the rate still streams at its own; the size is what matters.
    if (IoctlRetrying(io, fd_, VIDIOC_S_PARM, &parameters) == 0) {
      // The driver writes back the interval it really chose, so this may differ from the one asked
      // for. If the call fails, the rate stays 0.
      frame_rate_ = Rate(parameters.parm.capture.timeperframe);
    }
  }

  v4l2_requestbuffers request{};
  request.count = kBufferCount;
  request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  request.memory = V4L2_MEMORY_MMAP;
  if (IoctlRetrying(io, fd_, VIDIOC_REQBUFS, &request) == -1) return Reason(errno);
  // With a single buffer the driver would have nowhere to write while ReadOnce is decoding.
  if (request.count < 2) return "the driver gives fewer than 2 buffers";
  for (std::uint32_t index = 0; index < request.count; ++index) {
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = index;
    if (IoctlRetrying(io, fd_, VIDIOC_QUERYBUF, &buffer) == -1) return Reason(errno);
    void* start = io.Mmap(buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, buffer.m.offset);
    if (start == MAP_FAILED) return Reason(errno);
    // Recorded before queueing, so the destructor unmaps this buffer even if the next call fails.
    buffers_.push_back({start, buffer.length});
    // Buffers are queued before streaming starts, so the driver has somewhere to put the first
    // frames.
    if (IoctlRetrying(io, fd_, VIDIOC_QBUF, &buffer) == -1) return Reason(errno);
  }
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (IoctlRetrying(io, fd_, VIDIOC_STREAMON, &type) == -1) return Reason(errno);
  streaming_ = true;
  return std::string();
}

// The order matters: streaming stops first so that the driver no longer writes into the buffers,
// then they are unmapped, then the descriptor is closed. It also copes with a Start that stopped
// halfway, since streaming_ and buffers_ record only what succeeded.
V4l2Stream::~V4l2Stream() {
  if (streaming_) {
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    IoctlRetrying(*io_, fd_, VIDIOC_STREAMOFF, &type);
  }
  for (const MappedBuffer& buffer : buffers_) io_->Munmap(buffer.start, buffer.length);
  if (fd_ != -1) io_->Close(fd_);
}

ReadAttempt V4l2Stream::ReadOnce(cv::Mat& image, std::int64_t& time_ms) {
  if (gone_) return ReadAttempt::kGone;
  pollfd poll_fd{fd_, POLLIN, 0};
  int ready = 0;
  do {
    ready = io_->Poll(&poll_fd, 1, kPollTimeoutMs);
  } while (ready == -1 && errno == EINTR);
  // Other error bits are left to the dequeue below, whose errno tells a vanished device from a
  // passing failure.
  if (ready == -1 || (ready > 0 && (poll_fd.revents & POLLNVAL) != 0)) {
    gone_ = true;
    return ReadAttempt::kGone;
  }
  if (ready == 0) return ReadAttempt::kNothing;

  v4l2_buffer buffer{};
  buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  buffer.memory = V4L2_MEMORY_MMAP;
  if (IoctlRetrying(*io_, fd_, VIDIOC_DQBUF, &buffer) == -1) {
    if (errno == ENODEV || errno == ENXIO) {
      gone_ = true;
      return ReadAttempt::kGone;
    }
    return ReadAttempt::kNothing;
  }
  // Taken before decoding, so the time spent decoding does not shift the frame's time.
  time_ms = SteadyClockMilliseconds();
  if (buffer.index >= buffers_.size()) return ReadAttempt::kNothing;
  // Drops the previous picture, so that the emptiness test at the end speaks of this buffer alone.
  image.release();
  const MappedBuffer& mapped = buffers_[buffer.index];
  if ((buffer.flags & V4L2_BUF_FLAG_ERROR) == 0 && buffer.bytesused > 0) {
    // The length is capped at the mapping, so a wrong byte count from the driver cannot make the
    // decoder read past it.
    DecodeMjpeg(static_cast<const std::uint8_t*>(mapped.start),
                std::min<std::size_t>(buffer.bytesused, mapped.length),
                image);
  }
  // The buffer goes back whatever its content was, or the driver runs out of buffers.
  if (IoctlRetrying(*io_, fd_, VIDIOC_QBUF, &buffer) == -1 && (errno == ENODEV || errno == ENXIO)) {
    gone_ = true;
  }
  // A frame decoded before the device vanished is still delivered; the next call then reports
  // kGone.
  return image.empty() ? ReadAttempt::kNothing : ReadAttempt::kFrame;
}

}  // namespace quorvel::platform
