// One frame of body keypoints as the fitters and solvers take it: the 26 slots of the halpe26
// order, positions in metres, world frame with z up.
#pragma once

#include "pipeline/records/Keypoints.h"

#include <array>

namespace quorvel {

using BodyKeypoints = std::array<Keypoint3D, kBodyKeypointCount>;

}  // namespace quorvel
