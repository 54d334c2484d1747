/*
 * Runs the two hands through separate one-euro blocks driven by one shared clock, so both see the
 * same time step, and passes the confidences through unfiltered.
 */
#include "pipeline/solve/HandKeypointFilter.h"

namespace quorvel {
namespace {

void SetUp(OneEuroBlock<kHandKeypointCount>& block, const OneEuroConfig& hand, double d_cutoff) {
  block.groups.fill(0);
  block.groups[0] = 1;  // the wrist
  const OneEuroConfig params = NonNegative(hand);
  block.params = {params, params, params};
  block.d_cutoff = NonNegative(d_cutoff);
}

}  // namespace

HandKeypointFilter::HandKeypointFilter(const OneEuroConfig& hand, double d_cutoff) {
  SetUp(left_, hand, d_cutoff);
  SetUp(right_, hand, d_cutoff);
}

HandKeypointFrame& HandKeypointFilter::Filter(HandKeypointFrame& out,
                                              const HandKeypointFrame& in,
                                              double time_s) {
  // Has to be read before `has_time_` is set below. The first call uses a step of 0; later steps
  // span the time since the previous call, however many frames were skipped.
  const bool first = !has_time_;
  const double dt = has_time_ ? time_s - last_time_ : 0.0;
  last_time_ = time_s;
  has_time_ = true;
  // Copied on every call, so a changed hold time takes effect with the next frame.
  left_.hold_time = left_hold_time;
  right_.hold_time = right_hold_time;
  FilterBlock(left_, in.left, out.left, first, dt);
  FilterBlock(right_, in.right, out.right, first, dt);
  out.left_weights = in.left_weights;
  out.right_weights = in.right_weights;
  return out;
}

}  // namespace quorvel
