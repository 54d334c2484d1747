/*
 * Hands a fit's progress to the caller's callback and turns both ways of stopping, a false answer
 * and a cancelled result, into the same exception.
 */
#include "pipeline/solve/SolveProgress.h"

#include "core/OfflineCancelled.h"

#include <string>

namespace quorvel {

SkeletonFitter::Result FitReportingProgress(const SkeletonFitter& fitter,
                                            const SkeletonFitter::Problem& problem,
                                            const SolveProgress& progress,
                                            std::string_view stage) {
  // The forwarder holds this copy by reference, so it must outlive the Fit call below.
  const std::string stage_name(stage);
  const auto forward = [&progress, &stage_name](double fraction) {
    if (progress && !progress(stage_name, fraction)) throw OfflineCancelled();
    return true;
  };
  SkeletonFitter::Result result = fitter.Fit(problem, forward);
  if (result.cancelled) throw OfflineCancelled();
  return result;
}

}  // namespace quorvel
