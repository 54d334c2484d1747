/*
 * Tracks a run of failed writes: Failed starts or extends it, Due spaces the retries, and
 * Succeeded or Forget ends it.
 */
#include "core/SaveRetry.h"

namespace quorvel {

bool SaveRetry::Failed(const std::string& reason, double now_s) {
  const bool log = !failing_ || reason != logged_reason_;
  failing_ = true;
  last_try_s_ = now_s;
  if (log) logged_reason_ = reason;
  return log;
}

bool SaveRetry::Succeeded() {
  const bool ended = failing_;
  failing_ = false;
  logged_reason_.clear();
  return ended;
}

// After a failure at 10.0 s this turns true at 11.0 s; another failure restarts the wait.
bool SaveRetry::Due(double now_s) const { return failing_ && now_s - last_try_s_ >= kRetrySeconds; }

void SaveRetry::Forget() {
  failing_ = false;
  logged_reason_.clear();
}

}  // namespace quorvel
