// One V4L2 capture node streaming MJPEG at one exact size through memory-mapped buffers.
//
// Opening: the node must list MJPEG with the size among its frame sizes (discrete or
// stepwise); the highest frame rate of that size wins (the first on ties); the format is set
// and the driver must change neither size nor format; then the rate, 4 buffers, stream on.
//
// Thread safety: one thread at a time (see CameraStream).
#pragma once

#include "platform/camera/CameraSource.h"
#include "platform/camera/V4l2Io.h"

#include <memory>
#include <string>
#include <vector>

namespace quorvel::platform {

class V4l2Stream final : public CameraStream {
 public:
  // The stream, or null with `warning` set: "camera does not support WxH MJPEG"
  // when the node lacks that format, size or refuses to keep it; otherwise a warning naming the
  // node and the reason ("permission denied (is the user in the video group?)", "device busy").
  static std::unique_ptr<V4l2Stream> Open(std::shared_ptr<V4l2Io> io,
                                          const std::string& path,
                                          int width,
                                          int height,
                                          std::string& warning);
  ~V4l2Stream() override;
  V4l2Stream(const V4l2Stream&) = delete;
  V4l2Stream& operator=(const V4l2Stream&) = delete;

  // Polls at most 100 ms and dequeues one buffer; decodes it in place with DecodeMjpeg; the
  // buffer always goes back to the driver. Would-block, error-flagged and empty buffers give
  // kNothing; a vanished device gives kGone from then on. Interrupted calls are repeated.
  ReadAttempt ReadOnce(cv::Mat& image, std::int64_t& time_ms) override;

  // The frame rate set at opening (frames per second); 0 when the node lists no interval.
  double FrameRate() const { return frame_rate_; }

 private:
  struct MappedBuffer {
    void* start = nullptr;
    std::size_t length = 0;
  };

  V4l2Stream(std::shared_ptr<V4l2Io> io, int fd) : io_(std::move(io)), fd_(fd) {}
  // Sets format, rate and buffers and starts streaming; returns the reason on failure.
  std::string Start(int width, int height);

  std::shared_ptr<V4l2Io> io_;
  int fd_ = -1;
  bool streaming_ = false;
  bool gone_ = false;
  double frame_rate_ = 0.0;
  std::vector<MappedBuffer> buffers_;
};

}  // namespace quorvel::platform
