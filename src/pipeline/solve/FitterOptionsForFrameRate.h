// The skeleton fitter's temporal sigmas are stated for 30 frames per second; a take at another
// rate needs them rescaled so that the same motion costs the same.
//
// Thread safety: a pure function; safe from any thread.
#pragma once

#include "pipeline/fitting/SkeletonFitter.h"
#include "pipeline/records/Keypoints3D.h"

#include <cstdint>
#include <vector>

namespace quorvel {

// The rate of a take's keypoints: (n - 1) * 1000 / (last - first) from n >= 2 frame times in
// milliseconds whose last is above the first, else `frame_rate`.
double KeypointFrameRate(double frame_rate, const std::vector<std::int64_t>& ts_ms);

// A copy of `options` for keypoints of the given rate and frame times (KeypointFrameRate):
// with s = 30 / rate, the second-order sigmas (sigma_axis_acc_deg, sigma_rot_acc_deg,
// sigma_root_acc_m) are multiplied by s^2 and the first-order one (sigma_contact_step_m) by s.
// A rate that is not positive changes nothing.
SkeletonFitter::Options FitterOptionsForFrameRate(const SkeletonFitter::Options& options,
                                                  double frame_rate,
                                                  const std::vector<std::int64_t>& ts_ms);

// The same for a take's keypoints: their own rate (`fps`) and frame times (`ts_ms`).
SkeletonFitter::Options FitterOptionsForFrameRate(const SkeletonFitter::Options& options,
                                                  const Keypoints3D& keypoints);

}  // namespace quorvel
