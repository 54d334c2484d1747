// What an input handler delivers for one pipeline step: one image per camera (none when 2D
// keypoints are replayed), the cameras, the times, and the cached 2D keypoints of a replay.
#pragma once

#include "core/CameraData.h"
#include "pipeline/records/Keypoints2DFrame.h"

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <optional>
#include <vector>

namespace quorvel {

struct FrameSet {
  // The master camera's capture time for live cameras, the playback time for replays.
  std::int64_t ts_ms = 0;
  // Per camera the capture time of its frame, on the same clock as ts_ms.
  std::vector<std::int64_t> cam_ts_ms;
  // Per camera one image, in camera order; empty for a 2D keypoint replay.
  std::vector<cv::Mat> images;
  std::vector<CameraData> cameras;
  // Present only when a 2D keypoint cache is replayed.
  std::optional<Keypoints2DFrame> keypoints2d;
};

}  // namespace quorvel
