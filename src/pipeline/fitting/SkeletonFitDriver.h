// The window phase of SkeletonFitter::Fit over two or more windows: the parallel passes (the
// second one, with the averaged body, only when the options solve shared parameters) and the
// cross-faded merge of the window results.
//
// Thread safety: RunWindows runs its window solves on ParallelFor workers and calls `progress`
// from them, one call at a time under its WindowProgress; the inputs are only read.
#pragma once

#include "pipeline/fitting/SkeletonFitter.h"
#include "pipeline/fitting/WindowPlan.h"

#include <functional>
#include <vector>

namespace quorvel {

// Fits the windows of `plan` (at least two) from `states` (one per frame of the problem).
Fitted RunWindows(const SkeletonFitter::Problem& problem,
                  const SkeletonFitter::Options& options,
                  const std::vector<State>& states,
                  const std::vector<FrameRange>& plan,
                  const std::function<bool(double)>& progress);

// Blends window results (one per window of `plan`, each holding its window's states) into
// `merged`'s states: roots and quaternions weighted by the windows' cross-fade, each quaternion
// added in the sign that agrees with the sum so far, then normalised.
void BlendWindows(const std::vector<FrameRange>& plan,
                  const std::vector<Fitted>& windows,
                  Fitted& merged);

}  // namespace quorvel
