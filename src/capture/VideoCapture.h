// One camera opened at a fixed size in its fastest MJPEG mode, read synchronously into decoded
// BGR images stamped with the host's steady clock.
//
// Thread safety: used by one thread at a time: made on the thread that builds the input
// buffer, then moved to and read only by its camera's capture thread (which also reopens it).
#pragma once

#include "platform/camera/CameraSource.h"

#include <opencv2/core/mat.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace quorvel {

class VideoCapture {
 public:
  // Opens `link` at width x height through `source` (the system's cameras by default). Never
  // throws on a device problem: the capture stays not open, the source's reason is logged as a
  // warning and kept as Problem().
  VideoCapture(const std::string& link,
               int width,
               int height,
               platform::CameraSource& source = *platform::SystemCameraSource());
  VideoCapture(VideoCapture&&) noexcept = default;
  VideoCapture& operator=(VideoCapture&&) noexcept = default;

  bool IsOpened() const { return stream_ != nullptr; }
  // Why the capture is not open, for the user: "not connected" for an empty link (the device is
  // not among the system's cameras), else the source's reason without its log tag; empty when
  // it is open.
  const std::string& Problem() const { return problem_; }
  int Width() const { return width_; }
  int Height() const { return height_; }

  // The next frame in `image` and, when `time_ms` is given, its arrival in steady-clock
  // milliseconds. Up to 60 attempts of at most about 100 ms each; `image` is left empty when
  // the capture is not open, the device went away, every attempt came back without a frame,
  // or `stop` became true (checked between attempts, so a stop ends the read within about
  // 100 ms).
  void Read(cv::Mat& image,
            std::int64_t* time_ms = nullptr,
            const std::atomic<bool>* stop = nullptr);

 private:
  std::unique_ptr<platform::CameraStream> stream_;
  int width_ = 0;
  int height_ = 0;
  std::string problem_;
};

}  // namespace quorvel
