#include "pipeline/fitting/WindowPlan.h"

#include <algorithm>

namespace quorvel {

std::vector<FrameRange> PlanWindows(size_t frames, const WindowOptions& window) {
  const size_t f = window.frames;
  const size_t o = window.overlap;
  if (f == 0 || frames <= f || 2 * o >= f) return {FrameRange{0, frames}};
  // Unsigned arithmetic throughout: the ceiling of (n - O) / step windows, each of the
  // ceiling of (n + (count - 1) * O) / count frames, so all windows are nearly equal.
  const size_t step = f - o;
  const size_t count = (frames - o - 1 + step) / step;
  const size_t length = (frames + (count - 1) * o + count - 1) / count;
  std::vector<FrameRange> plan;
  plan.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const size_t start = i * (length - o);
    const size_t end = i + 1 == count ? frames : std::min(start + length, frames);
    plan.push_back({start, end});
  }
  return plan;
}

}  // namespace quorvel
