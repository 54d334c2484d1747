// The floor and world correction of an offline keypoint fit: repairs the world frame of a
// poorly calibrated camera set-up from the triangulated keypoints themselves. It fits a plane
// to the feet where they stand still, levels it, moves it vertically so that the heels rest at
// a set height and, when the actor's height is known, scales the world so that the standing
// actor's head is at that height. The fit applies it to every keypoint and camera as
// p' = scale * (rotation * p + translation).
//
// World coordinates are metres with +Z up. Thread safety: pure computation.
#pragma once

#include "pipeline/records/Keypoints.h"

#include <Eigen/Core>

#include <cstdint>
#include <vector>

namespace quorvel {

struct KeypointFitOptions;

// What is not estimated keeps the value it is given here.
struct WorldCorrection {
  Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();
  Eigen::Vector3d translation = Eigen::Vector3d::Zero();  // metres
  double scale = 1.0;
  double floor_tilt_deg = 0.0;          // fitted floor normal against the vertical
  double floor_shift_m = 0.0;           // vertical translation applied
  double standing_head_height_m = 0.0;  // after rotation and translation
  std::uint64_t floor_samples = 0;      // heel samples behind the vertical shift

  // scale * (rotation * p + translation)
  Eigen::Vector3d Apply(const Eigen::Vector3d& p) const {
    return scale * (rotation * p + translation);
  }
};

// Reads `world_correction`, `heel_floor_height_m` and `actor_height_m` of the options. `body`
// holds per frame the 26 body slots. Never throws for lack of data: too few still feet or
// standing frames leave the identity parts. A standing head height that is not finite or
// outside 0.5 m to 3 m keeps the scale at 1 with a warning, since dividing by it would mirror
// or blow up the world.
WorldCorrection EstimateWorldCorrection(const std::vector<std::vector<Keypoint3D>>& body,
                                        double fps,
                                        const KeypointFitOptions& options);

}  // namespace quorvel
