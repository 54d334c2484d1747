/*
 * Smooths body keypoints in three groups, each with its own One Euro settings, while weights pass
 * through unchanged. The filter block and last time persist between calls, so an instance should
 * follow one keypoint stream in time order.
 */
#include "pipeline/solve/BodyKeypointFilter.h"

namespace quorvel {

BodyKeypointFilter::BodyKeypointFilter(const OneEuroConfig& root,
                                       const OneEuroConfig& limb,
                                       const OneEuroConfig& extremity,
                                       double d_cutoff) {
  // Root: face, hips, head, neck, hip centre; limb: shoulders, elbows, knees; extremity:
  // wrists, ankles, toes and heels.
  block_.groups = {0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 0, 0, 1, 1, 2, 2, 0, 0, 0, 2, 2, 2, 2, 2, 2};
  block_.params = {NonNegative(root), NonNegative(limb), NonNegative(extremity)};
  block_.d_cutoff = NonNegative(d_cutoff);
}

BodyKeypointFrame& BodyKeypointFilter::Filter(BodyKeypointFrame& out,
                                              const BodyKeypointFrame& in,
                                              double time_s) {
  // Must be read before has_time_ is set below; times 2.00 then 2.04 give dt 0, then 0.04.
  const bool first = !has_time_;
  const double dt = has_time_ ? time_s - last_time_ : 0.0;
  last_time_ = time_s;
  has_time_ = true;
  // Copied on each call, so a changed hold time applies from the next frame.
  block_.hold_time = hold_time;
  FilterBlock(block_, in.keypoints, out.keypoints, first, dt);
  out.weights = in.weights;
  return out;
}

// Root settings are not compared because arm slots 5 to 10 use only groups 1 and 2.
bool NeedsArmFilter(const SmoothingConfig& smoothing) {
  // != is true for a NaN on either side.
  return smoothing.arm_limb.min_cutoff != smoothing.body_limb.min_cutoff ||
         smoothing.arm_limb.beta != smoothing.body_limb.beta ||
         smoothing.arm_extremity.min_cutoff != smoothing.body_extremity.min_cutoff ||
         smoothing.arm_extremity.beta != smoothing.body_extremity.beta;
}

}  // namespace quorvel
