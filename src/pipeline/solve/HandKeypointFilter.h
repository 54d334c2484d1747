// Smooths both hands' 21 keypoints of a live actor with one-euro filters, every keypoint with
// the hand parameters. The clock advances only on frames that carry hands.
//
// Thread safety: none; one filter per animated lane, on the pipeline thread.
#pragma once

#include "core/PipelineConfig.h"
#include "pipeline/solve/HandKeypointFrame.h"
#include "pipeline/solve/OneEuroFilter.h"

namespace quorvel {

class HandKeypointFilter {
 public:
  HandKeypointFilter(const OneEuroConfig& hand, double d_cutoff);

  // Filters the left hand, then the right, with one time step; weights copied. Returns `out`.
  HandKeypointFrame& Filter(HandKeypointFrame& out, const HandKeypointFrame& in, double time_s);

  // How long a lost keypoint of each hand keeps its last filtered position, seconds.
  double left_hold_time = 0.0;
  double right_hold_time = 0.0;

 private:
  OneEuroBlock<kHandKeypointCount> left_;
  OneEuroBlock<kHandKeypointCount> right_;
  double last_time_ = 0.0;
  bool has_time_ = false;
};

}  // namespace quorvel
