// Smooths the 26 body keypoints of a live actor with one-euro filters whose parameters depend
// on how the keypoint moves: body core (root), limbs, extremities.
//
// Thread safety: none; one filter per animated lane, on the pipeline thread.
#pragma once

#include "core/PipelineConfig.h"
#include "pipeline/solve/BodyKeypointFrame.h"
#include "pipeline/solve/OneEuroFilter.h"

namespace quorvel {

class BodyKeypointFilter {
 public:
  BodyKeypointFilter(const OneEuroConfig& root,
                     const OneEuroConfig& limb,
                     const OneEuroConfig& extremity,
                     double d_cutoff);

  // Writes the filtered `in` at `time_s` into `out` (weights copied) and returns `out`.
  BodyKeypointFrame& Filter(BodyKeypointFrame& out, const BodyKeypointFrame& in, double time_s);

  // How long a lost keypoint keeps its last filtered position, seconds.
  double hold_time = 0.0;

 private:
  OneEuroBlock<kBodyKeypointCount> block_;
  double last_time_ = 0.0;
  bool has_time_ = false;
};

// Whether the arms need a filter of their own: when any of the arm parameters differs from the
// matching body limb or extremity parameter (a NaN counts as differing). Elbows then follow
// `arm_limb` and wrists `arm_extremity` while the shoulders stay with `body_limb`.
bool NeedsArmFilter(const SmoothingConfig& smoothing);

}  // namespace quorvel
