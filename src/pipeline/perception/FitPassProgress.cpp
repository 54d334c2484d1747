/*
 * Scales one body pass's fraction to the whole stage, so that pass 1 of 3, counted from 0, reports
 * 0.5 when half done, and turns a refusal into an exception.
 */
#include "pipeline/perception/FitPassProgress.h"

#include "core/OfflineCancelled.h"

namespace quorvel {

bool FitPassProgress::operator()(double fraction) const {
  if (!progress_) return true;
  if (!progress_("fit", (pass_ + fraction) / passes_)) throw OfflineCancelled();
  return true;
}

std::int32_t BodyFitPasses(std::int32_t contact_rounds) {
  return contact_rounds >= 1 ? 1 + contact_rounds : 1;
}

}  // namespace quorvel
