// Drives playback in the post-process workspace: steps a primary source one frame at a time
// at its own frame rate on a fixed schedule, loops it over the whole animation or a play
// range, keeps the take's further actors in step with it by capture time and each source's
// live companion in step by the ratio of their frame rates, and reports every step as a
// PostProcessState.
//
// Pacing: each deadline is the previous one plus one frame period, however long the step's
// work took; when that is already past (a stall, and the first step), the schedule restarts
// from now, so missed frames are never played in a burst. The rate read from the files is
// clamped for pacing only, and the wait is cut into short slices that end as soon as the
// thread is asked to stop, so a wild rate can never hold up leaving the workspace.
//
// Thread safety: the player and its sources belong to one thread (the post-process
// controller's). `paused` is atomic but is written and read on that thread too.
#pragma once

#include "offline/PostProcessState.h"
#include "offline/TakeAnimationSource.h"
#include "skeleton/AnimationSource.h"
#include "takes/FrameTimes.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quorvel {

// The clock, the sleep and the stop question the player paces with. A member left empty takes
// the default: the steady clock, std::this_thread::sleep_for, never asked to stop.
struct PlaybackPacing {
  // Monotonic time in nanoseconds.
  std::function<std::int64_t()> now_ns;
  // Blocks the calling thread for about the given time.
  std::function<void(std::chrono::nanoseconds)> sleep;
  // True once the thread that steps the player should end; the wait then returns at once.
  std::function<bool()> stop_requested;
};

// One further actor of the take, played in step with the primary.
struct LinkedSource {
  std::unique_ptr<TakeAnimationSource> source;
  // The frame clock of `source`'s animation.
  FrameTimes times;
  // The actor's live result, shown beside it; may be empty.
  std::unique_ptr<AnimationSource> second;
};

class AnimationPlayer {
 public:
  // Frames are paced at the file's rate within these bounds; a rate that is not a finite
  // number above 0 paces at kFallbackFps.
  static constexpr double kMinPacedFps = 1.0;
  static constexpr double kMaxPacedFps = 1000.0;
  static constexpr double kFallbackFps = 30.0;
  // The longest single sleep of a wait, so a stop request is seen within it.
  static constexpr std::chrono::milliseconds kSleepSlice{10};

  // Takes the primary (required; std::invalid_argument when null) and its live result (may be
  // null). Starts playing, without a play range.
  AnimationPlayer(std::unique_ptr<AnimationSource> primary,
                  std::unique_ptr<AnimationSource> second,
                  PlaybackPacing pacing = {});
  // Destroys the linked actors with their companions, then the second source, then the
  // primary.
  ~AnimationPlayer();
  AnimationPlayer(const AnimationPlayer&) = delete;
  AnimationPlayer& operator=(const AnimationPlayer&) = delete;

  // Adds a further actor of the same take and brings it to the primary's time. Refused, and
  // both sources destroyed, when the primary is not a take (an FBX file leads no one), or
  // `source` is null or has no frames. A companion without frames is dropped silently.
  bool LinkSource(std::unique_ptr<TakeAnimationSource> source,
                  std::unique_ptr<AnimationSource> second);

  // One step: unless paused, moves the primary to its next frame (looping over the play range
  // or the whole animation); brings the others along, also while paused; then waits until the
  // frame is due.
  PostProcessState Step();

  // Seeks the primary (a take clamps to its last frame) and brings the others along.
  void SetFrame(std::uint64_t frame);
  std::uint64_t CurrentFrame() const { return primary_->CurrentFrame(); }

  AnimationSource& primary() { return *primary_; }
  const AnimationSource& primary() const { return *primary_; }
  // The primary's live result, or null.
  AnimationSource* second() const { return second_.get(); }
  std::vector<LinkedSource>& linked() { return linked_; }
  const std::vector<LinkedSource>& linked() const { return linked_; }
  // The steady-clock time at which the current step ends.
  std::int64_t deadline_ns() const { return deadline_ns_; }

  // The wait of one frame at `fps` as the player paces it, in nanoseconds.
  static std::int64_t PacingPeriodNs(double fps);

  // While set, steps do not advance (they still wait and keep the others in step). Set by the
  // controller's pause and play commands.
  std::atomic<bool> paused{false};
  // Playback loops over [first, second) of this pair when set.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> play_range;

 private:
  // Brings every linked actor to the primary's time and every companion to its actor's frame.
  void SyncLinked();
  // Sleeps, in slices, until the next deadline.
  void WaitForFrame();

  std::unique_ptr<AnimationSource> primary_;
  std::unique_ptr<AnimationSource> second_;
  std::vector<LinkedSource> linked_;
  // The primary take's frame clock, made when the first actor is linked.
  std::optional<FrameTimes> primary_times_;
  std::int64_t deadline_ns_ = 0;
  PlaybackPacing pacing_;
};

}  // namespace quorvel
