// Paces a recording's frames by their recorded times: the first frame plays at 0 ms, later
// frames at their recorded distance from it, and each pass of a looping replay continues one
// frame period after the last frame of the previous pass, so times keep increasing.
//
// A paced wait is cut into slices of at most 50 ms and asks the owner's stop test between
// them, so a recorded gap of minutes never holds the controller's thread past a stop. After a
// stall longer than a frame period the current frame becomes due at once and the following
// frames are paced from there, never raced to catch up.
//
// Thread safety: none; the owning controller's thread uses the clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace quorvel {

// The owner's stop test: true once the controller stops and a wait should end.
using ReplayStopTest = std::function<bool()>;

class ReplayClock {
 public:
  ReplayClock(std::vector<std::int64_t> frame_times_ms,
              bool loop,
              bool paced,
              ReplayStopTest stop_requested = {});

  // The current frame's playback time in ms, after waiting until it is due when paced;
  // nothing when the stop test became true while waiting, or when there are no frames.
  std::optional<std::int64_t> WaitForCurrent();
  // A recorded time on the playback clock of the current pass.
  std::int64_t ToPlaybackTime(std::int64_t recorded_ms) const;
  // Moves to the next frame; after the last one to the first again (a new pass) or, without
  // looping, to the end.
  void Advance();

  std::size_t Index() const { return index_; }
  bool Ended() const { return ended_; }
  bool IsPaced() const { return paced_; }
  std::int64_t FramePeriodMs() const { return frame_period_ms_; }

  // The times every replay needs: throws std::runtime_error "<what> holds no frames" for an
  // empty list, and "<what>: frame time <t> ms is too far from the first frame" when the
  // distance of a recorded time from the first one, in nanoseconds, would not fit 64 bits.
  static void CheckFrameTimes(const std::vector<std::int64_t>& frame_times_ms,
                              const std::filesystem::path& what);

 private:
  std::vector<std::int64_t> frame_times_ms_;
  bool loop_;
  bool paced_;
  ReplayStopTest stop_requested_;
  std::size_t index_ = 0;
  bool ended_;
  std::int64_t loop_offset_ms_ = 0;
  std::int64_t frame_period_ms_ = 33;
  std::chrono::steady_clock::time_point start_;
  bool started_ = false;
};

}  // namespace quorvel
