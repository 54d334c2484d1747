/*
 * Computes the per-frame weights for blending neighbouring window results, and adds up their cost
 * histories.
 */
#include "pipeline/fitting/WindowMerge.h"

#include <algorithm>

namespace quorvel {

// For windows [0, 100) and [80, 180) the overlap is 20 frames: at frame 80 the earlier weighs
// 0.975 and the later 0.025. A frame before the window's start would wrap the unsigned
// subtraction.
double CrossFadeWeight(const std::vector<FrameRange>& plan, size_t window, size_t frame) {
  const FrameRange& range = plan[window];
  if (window > 0) {
    const size_t previous_end = plan[window - 1].end;
    if (frame < previous_end) {
      return (static_cast<double>(frame - range.start) + 0.5) /
             static_cast<double>(previous_end - range.start);
    }
  }
  if (window + 1 < plan.size()) {
    const size_t next_start = plan[window + 1].start;
    if (frame >= next_start) {
      return 1.0 - (static_cast<double>(frame - next_start) + 0.5) /
                       static_cast<double>(range.end - next_start);
    }
  }
  return 1.0;
}

std::vector<double> MergeCostHistories(const std::vector<const std::vector<double>*>& histories) {
  size_t length = 0;
  for (const auto* history : histories) length = std::max(length, history->size());
  std::vector<double> merged(length, 0.0);
  for (const auto* history : histories) {
    if (history->empty()) continue;
    // Histories {9, 4} and {5, 3, 2} merge to {14, 7, 6}.
    for (size_t j = 0; j < length; ++j) merged[j] += (*history)[std::min(j, history->size() - 1)];
  }
  return merged;
}

}  // namespace quorvel
