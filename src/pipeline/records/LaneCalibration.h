// How far an actor lane's standing-pose calibration has come: the collector's progress (0 to
// 1) and its status of the last frame (0 accepted, 1 keypoints missing, 2 a foot off the floor,
// 3 not upright, 4 too restless).
#pragma once

#include <cstdint>

namespace quorvel {

struct LaneCalibration {
  float progress = 0.0f;
  std::int32_t status = 0;
};

}  // namespace quorvel
