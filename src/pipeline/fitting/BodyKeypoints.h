// One frame of body keypoints as the fitters and solvers take it: the 26 slots of the halpe26
// order (nose, eyes, ears, shoulders, elbows, wrists, hips, knees, ankles, head, neck, hip
// centre, big toes, small toes, heels), positions in metres, world frame with z up.
#pragma once

#include "pipeline/fitting/Keypoint3D.h"

#include <array>
#include <cstddef>

namespace quorvel {

inline constexpr std::size_t kBodySlotCount = 26;

using BodyKeypoints = std::array<Keypoint3D, kBodySlotCount>;

}  // namespace quorvel
