// The progress callback of the offline solves and the one fitter run each of them makes with
// it: the fitter's fractions go to the callback under the solve's stage name, and a false
// answer cancels the job.
//
// Thread safety: the forwarder only reads the caller's callback; the fitter calls it from its
// workers one call at a time, so the callback must accept calls from another thread.
#pragma once

#include "pipeline/fitting/SkeletonFitter.h"

#include <functional>
#include <string_view>

namespace quorvel {

// Called with a stage name and a fraction in 0..1; answering false cancels the solve. An
// empty callback means go on.
using SolveProgress = std::function<bool(std::string_view stage, double fraction)>;

// Runs `fitter` on `problem`, reporting its fractions as `stage`. A false answer throws
// OfflineCancelled from inside the fit (the fitter carries it out once its workers end); a
// result the fitter marks cancelled throws it too, so it never reaches the caller.
SkeletonFitter::Result FitReportingProgress(const SkeletonFitter& fitter,
                                            const SkeletonFitter::Problem& problem,
                                            const SolveProgress& progress,
                                            std::string_view stage);

}  // namespace quorvel
