// One camera's part of a capture frame: the frame lists its cameras by id path, and carries its
// images in the same order (a frame of replayed keypoints carries none).
//
// Thread safety: pure functions of constant data.
#pragma once

#include "pipeline/records/FrameContext.h"

#include <opencv2/core/mat.hpp>

#include <cstddef>
#include <optional>
#include <string>

namespace quorvel {

// The camera's position in the frame's camera list (its first, should it be listed twice); none
// when `frame` is null or does not list the camera.
std::optional<std::size_t> FrameIndex(const FrameContext* frame, const std::string& camera_id);

// The camera's image in the frame; null when `frame` is null, does not list the camera or
// carries no image at its position.
const cv::Mat* FrameImage(const FrameContext* frame, const std::string& camera_id);

}  // namespace quorvel
