/*
 * Scales each window's progress into its own range, averages over all windows and passes the mean
 * to the parent callback, whose refusal is kept as a flag.
 */
#include "pipeline/fitting/WindowProgress.h"

#include <utility>

namespace quorvel {

WindowProgress::WindowProgress(size_t windows, std::function<bool(double)> parent)
    : fractions_(windows, 0.0), parent_(std::move(parent)) {}

std::function<bool(double)> WindowProgress::For(size_t window, double lo, double hi) {
  return [this, window, lo, hi](double x) { return Report(window, lo + (hi - lo) * x); };
}

bool WindowProgress::Cancelled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cancelled_;
}

bool WindowProgress::Report(size_t window, double fraction) {
  std::lock_guard<std::mutex> lock(mutex_);
  fractions_[window] = fraction;
  if (cancelled_) return false;
  if (!parent_) return true;
  double sum = 0.0;
  // Windows that have not reported count as 0, so with two windows a first report of 0.5 reaches
  // the parent as 0.25.
  for (double f : fractions_) sum += f;
  const bool go_on = parent_(sum / static_cast<double>(fractions_.size()));
  cancelled_ = !go_on;
  return go_on;
}

}  // namespace quorvel
