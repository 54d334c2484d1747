// The frame clock of one character animation: the capture time of every frame in
// milliseconds, and the frame rate for times past the end. Edits count in frames in memory and
// in milliseconds in their file; this clock converts between the two.
//
// Thread safety: a plain value; const calls are safe from any thread.
#pragma once

#include "skeleton/CharacterPerformance.h"

#include <cstdint>
#include <vector>

namespace quorvel {

struct FrameTimes {
  std::vector<std::int64_t> ts_ms;  // one per frame, in frame order, non-decreasing
  double fps = 30.0;

  FrameTimes() = default;
  FrameTimes(std::vector<std::int64_t> times_ms, double frames_per_second);
  // The animation's per-frame times and frame rate.
  explicit FrameTimes(const CharacterPerformance& animation);

  // The time of a frame: 0 for an empty clock, the first time at or before frame 0, the
  // frame's time inside, and past the end the last time plus one step (1000 / fps rounded
  // half away from zero; 33 ms when fps is not above 0) per frame beyond the last. Times
  // beyond the 64-bit range saturate.
  std::int64_t TimeAt(std::int32_t frame) const;

  // The first frame whose time is not below `time_ms` (0 for an empty clock, the frame count
  // when every frame is earlier).
  std::int32_t FrameAt(std::int64_t time_ms) const;
};

}  // namespace quorvel
