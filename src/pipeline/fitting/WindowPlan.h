// Cuts a long take into overlapping windows of nearly equal length. The offline fitters solve
// each window on its own (in parallel) and cross-fade the results over the shared frames.
#pragma once

#include <cstddef>
#include <vector>

namespace quorvel {

// How a take is cut into windows; shared by the trajectory and the skeleton fitter options.
struct WindowOptions {
  size_t frames = 1200;  // window length in frames; 0 fits the whole take as one window
  size_t overlap = 60;   // frames shared by two neighbouring windows
};

// One window of frames: start <= t < end.
struct FrameRange {
  size_t start = 0;
  size_t end = 0;
};

inline bool operator==(const FrameRange& a, const FrameRange& b) {
  return a.start == b.start && a.end == b.end;
}

// The windows of a take of `frames` frames, in increasing order: the first starts at 0, the
// last ends at `frames`, neighbours share `overlap` frames and no window is longer than
// `window.frames`. One window [0, frames) when the take fits, when `window.frames` is 0, or
// when the overlap leaves no room (2 * overlap >= frames).
std::vector<FrameRange> PlanWindows(size_t frames, const WindowOptions& window);

}  // namespace quorvel
