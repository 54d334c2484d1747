#include "platform/camera/DecodeMjpeg.h"

#include <opencv2/imgcodecs.hpp>

namespace quorvel::platform {

void DecodeMjpeg(const std::uint8_t* bytes, std::size_t length, cv::Mat& image) {
  if (bytes == nullptr || length < 2) return;
  std::size_t start = length;
  for (std::size_t i = 0; i + 1 < length; ++i) {
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xD8) {
      start = i;
      break;
    }
  }
  if (start == length) return;
  // One past the last FF D9; a buffer without one is treated like one without FF D8.
  std::size_t end = 0;
  for (std::size_t i = length - 1; i >= 1; --i) {
    if (bytes[i - 1] == 0xFF && bytes[i] == 0xD9) {
      end = i + 1;
      break;
    }
  }
  if (end == 0 || start + 2 >= end) return;
  // A header over the caller's bytes: imdecode reads them in place.
  const cv::Mat payload(
      1, static_cast<int>(end - start), CV_8UC1, const_cast<std::uint8_t*>(bytes + start));
  try {
    image = cv::imdecode(payload, cv::IMREAD_COLOR);
  } catch (const cv::Exception&) {
    // A payload that makes the decoder fail outright is a frame that did not decode.
    image.release();
  }
}

}  // namespace quorvel::platform
