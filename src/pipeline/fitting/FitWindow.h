// The Levenberg-Marquardt solve of one window of frames: one pose per frame and, optionally,
// parameters shared by all frames (a length scale per segment group and the offset of every
// keypoint slot), fitted together to the window's keypoints under the terms of FitTerms.
//
// Thread safety: a call keeps no shared mutable state; the driver runs several at once on
// different threads. The progress callback runs on the calling thread.
#pragma once

#include "pipeline/fitting/SkeletonFitter.h"

#include <functional>
#include <vector>

namespace quorvel {

// Fits `problem` (already cut to the window; T = its keypoint count) from `states` (T starting
// states, taken over) and writes `result`. Progress is asked i / iterations before every outer
// iteration; false stops the solve with `cancelled` set and the states reached. Throws what
// building the SkeletonModel throws, and std::invalid_argument when `states` does not hold
// one state of the model's joint count per frame.
void FitWindow(Fitted& result,
               const SkeletonFitter::Problem& problem,
               const SkeletonFitter::Options& options,
               std::vector<State> states,
               const std::function<bool(double)>& progress);

}  // namespace quorvel
