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
  if (!warning.empty()) WriteLog(kLogWarning, warning);
  // The log line begins with its tag ("[VideoCapture] "); the user is told the reason alone.
  problem_ = warning;
  if (problem_.starts_with('[')) {
    const std::size_t end = problem_.find("] ");
    if (end != std::string::npos) problem_.erase(0, end + 2);
  }
  while (!problem_.empty() && (problem_.back() == '\n' || problem_.back() == ' ')) {
    problem_.pop_back();
  }
  if (problem_.empty()) problem_ = "cannot be opened";
}

void VideoCapture::Read(cv::Mat& image, std::int64_t* time_ms, const std::atomic<bool>* stop) {
  image.release();
  if (!stream_) return;
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    if (stop != nullptr && stop->load()) return;
    cv::Mat frame;
    std::int64_t arrival_ms = 0;
    const platform::ReadAttempt result = stream_->ReadOnce(frame, arrival_ms);
    if (result == platform::ReadAttempt::kGone) return;
    if (result == platform::ReadAttempt::kFrame && !frame.empty()) {
      image = frame;
      if (time_ms != nullptr) *time_ms = arrival_ms;
      return;
    }
  }
}

}  // namespace quorvel
