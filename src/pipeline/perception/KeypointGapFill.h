// Bridges short gaps in the starting positions of a trajectory-fit problem, so that the fit
// can solve for a keypoint through a few frames in which triangulation lost it. Interior gaps
// are interpolated between their valid ends; the frames before the first and after the last
// valid frame copy the nearest valid position. Frames farther from an end than the reach (3
// frames before the first and after the last valid frame) are filled only where some camera
// still sees the keypoint, so a keypoint that is truly gone stays out of the fit.
//
// Thread safety: touches only its argument; calls on different problems are independent.
#pragma once

#include "pipeline/fitting/TrajectoryFitter.h"

#include <cstdint>

namespace quorvel {

// Fills in place the invalid starting positions of every keypoint below the problem's keypoint
// count. `reach_frames` is the largest distance, in frames, between a slot filled without a
// sighting and the nearer of its two valid ends; a sighting is an observation of the keypoint
// in that frame scoring at least `min_score`. Filled slots never serve as ends. Throws
// std::invalid_argument when the observations do not cover every frame of the positions.
void FillKeypointGaps(TrajectoryFitter::Problem& problem,
                      std::uint64_t reach_frames,
                      double min_score);

}  // namespace quorvel
