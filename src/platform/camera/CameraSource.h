// What the capture code needs of a camera system: the list of capture devices and, per device,
// a stream of decoded frames at one exact size. The system's own layer (V4L2 here) is the
// default; tests hand a synthetic source to the capture code instead.
#pragma once

#include "platform/camera/CameraDeviceInfo.h"

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvel::platform {

// What one read attempt of a stream gave.
enum class ReadAttempt {
  kFrame,    // a decoded frame
  kNothing,  // no usable frame this time (a wait ran out, an empty or damaged buffer, a payload
             // that did not decode); the caller may try again
  kGone,     // the device went away or failed; every later attempt gives kGone too
};

// One opened device, streaming at the size it was opened with.
//
// Thread safety: used by one thread at a time (made on one thread, then moved to and read only
// by its camera's capture thread).
class CameraStream {
 public:
  virtual ~CameraStream() = default;

  // Waits at most about 100 ms for one frame. On kFrame, `image` holds the frame as an 8-bit
  // BGR image and `time_ms` the host's steady-clock milliseconds at its arrival; otherwise both
  // are unspecified.
  virtual ReadAttempt ReadOnce(cv::Mat& image, std::int64_t& time_ms) = 0;
};

// Thread safety: ListDevices and Open may be called from several threads at once (every capture
// thread reopens its own camera).
class CameraSource {
 public:
  virtual ~CameraSource() = default;

  // The capture devices present now, in a stable order.
  virtual std::vector<CameraDeviceInfo> ListDevices() = 0;

  // Opens the device `link` at exactly width x height in its fastest MJPEG mode. Null when it
  // cannot; then `warning` says why in plain words, without a log tag or line break ("cannot
  // open /dev/video0: device busy (another program is using it)"), for the caller to log and
  // show.
  virtual std::unique_ptr<CameraStream> Open(const std::string& link,
                                             int width,
                                             int height,
                                             std::string& warning) = 0;
};

// The system's camera source (V4L2), shared by every user in the process.
std::shared_ptr<CameraSource> SystemCameraSource();

}  // namespace quorvel::platform
