/*
 * Opens a camera stream through the given source and polls it for one decoded frame per Read,
 * keeping the reason as text when opening fails.
 */
#include "capture/VideoCapture.h"

#include "core/Log.h"

namespace quorvel {
namespace {

constexpr int kReadAttempts = 60;

}  // namespace

VideoCapture::VideoCapture(const std::string& link,
                           int width,
                           int height,
                           platform::CameraSource& source)
    : width_(width), height_(height) {
  if (link.empty()) {
    problem_ = "not connected";
    return;
  }
  std::string warning;
  stream_ = source.Open(link, width, height, warning);
  if (stream_) return;
  if (warning.empty()) {
    problem_ = "cannot be opened";
    return;
  }
  WriteLog(kLogWarning, "[VideoCapture] " + warning);
  problem_ = warning;
}

void VideoCapture::Read(cv::Mat& image, std::int64_t* time_ms, const std::atomic<bool>* stop) {
  // Released first, so that every early return below leaves the caller an empty image instead of
  // the previous frame; the time is written only together with a frame.
  image.release();
  if (!stream_) return;
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    if (stop != nullptr && stop->load()) return;
    cv::Mat frame;
    std::int64_t arrival_ms = 0;
    const platform::ReadAttempt result = stream_->ReadOnce(frame, arrival_ms);
    if (result == platform::ReadAttempt::kGone) return;
    // A frame reported without pixels uses up an attempt like any other miss.
    if (result == platform::ReadAttempt::kFrame && !frame.empty()) {
      image = frame;
      if (time_ms != nullptr) *time_ms = arrival_ms;
      return;
    }
  }
}

}  // namespace quorvel
