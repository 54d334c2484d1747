// Small keypoint accessors shared by the body solver's stages.
//
// Thread safety: pure functions; safe from any thread.
#pragma once

#include "pipeline/solve/BodyKeypointFrame.h"

#include <Eigen/Core>

#include <cstddef>

namespace quorvel::body_solver {

inline bool Valid(const BodyKeypointFrame& k, std::size_t slot) { return k.keypoints[slot].valid; }

inline Eigen::Vector3d Point(const BodyKeypointFrame& k, std::size_t slot) {
  const Keypoint3D& p = k.keypoints[slot];
  return {p.x, p.y, p.z};
}

// Below this length a direction a joint is aimed along counts as missing.
inline constexpr double kMinAimLength = 1e-9;

}  // namespace quorvel::body_solver
