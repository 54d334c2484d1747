// Reports the body fit passes of an offline keypoint fit as one stage "fit" that runs from 0
// to 1 over all passes: pass i of n maps the fitter's fraction x to (i + x) / n. A false answer
// throws OfflineCancelled from inside the fit, which carries it back to the caller once its
// workers have ended.
//
// Thread safety: the fitter may call it from its window workers, one call at a time.
#pragma once

#include "pipeline/perception/KeypointFitOptions.h"

#include <cstdint>

namespace quorvel {

class FitPassProgress {
 public:
  // Keeps references: both must outlive the object.
  FitPassProgress(std::int32_t pass,
                  const KeypointFitProgress& progress,
                  const std::int32_t& passes)
      : pass_(pass), progress_(progress), passes_(passes) {}

  // True without a call when the progress function is empty.
  bool operator()(double fraction) const;

 private:
  std::int32_t pass_;
  const KeypointFitProgress& progress_;
  const std::int32_t& passes_;
};

// 1 + contact_rounds when contact_rounds is at least 1, else 1.
std::int32_t BodyFitPasses(std::int32_t contact_rounds);

}  // namespace quorvel
