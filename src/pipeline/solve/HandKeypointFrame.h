// Both hands' 3D keypoints of one frame as the solvers take them: 21 slots per hand in the
// whole-body hand order (wrist first), left then right, each with its confidence.
#pragma once

#include "pipeline/records/Keypoints.h"

#include <array>

namespace quorvel {

struct HandKeypointFrame {
  std::array<Keypoint3D, kHandKeypointCount> left;
  std::array<Keypoint3D, kHandKeypointCount> right;
  std::array<double, kHandKeypointCount> left_weights{};
  std::array<double, kHandKeypointCount> right_weights{};
};

}  // namespace quorvel
