// Cross-fading of overlapping window results into one result for the whole take, shared by
// the trajectory and the skeleton fitter.
#pragma once

#include "pipeline/fitting/WindowPlan.h"

#include <cstddef>
#include <vector>

namespace quorvel {

// Weight of window `window` of `plan` at take frame `frame` (start <= frame < end of that
// window). Over an overlap of V frames the earlier window falls as 1 - (k + 0.5) / V and the
// later one rises as (k + 0.5) / V at the k-th shared frame, so the two always sum to 1 and
// neither is ever 0 or 1 there; outside overlaps the weight is 1. The rising ramp is tested
// first.
double CrossFadeWeight(const std::vector<FrameRange>& plan, size_t window, size_t frame);

// Sums the cost histories of the windows entry by entry: the result is as long as the longest
// history and a shorter one contributes its last cost to the later entries; empty histories
// contribute nothing.
std::vector<double> MergeCostHistories(const std::vector<const std::vector<double>*>& histories);

}  // namespace quorvel
