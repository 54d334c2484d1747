/*
 * Finds a camera in a frame by its id and uses that position to reach its image.
 */
#include "ui/capture/FrameCamera.h"

#include <algorithm>

namespace quorvel {

std::optional<std::size_t> FrameIndex(const FrameContext* frame, const std::string& camera_id) {
  if (frame == nullptr) return std::nullopt;
  const auto found = std::find(frame->camera_ids.begin(), frame->camera_ids.end(), camera_id);
  if (found == frame->camera_ids.end()) return std::nullopt;
  return static_cast<std::size_t>(found - frame->camera_ids.begin());
}

const cv::Mat* FrameImage(const FrameContext* frame, const std::string& camera_id) {
  const std::optional<std::size_t> index = FrameIndex(frame, camera_id);
  // The image list may be shorter than the camera list, so a position valid for one is checked
  // against the other.
  if (!index || *index >= frame->images.size()) return nullptr;
  return &frame->images[*index];
}

}  // namespace quorvel
