#include "offline/AnimationPlayer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

namespace quorvel {
namespace {

// Seeks `companion` to the frame shown at the lead's frame `lead_frame`, scaled by the two
// frame rates and rounded, never past the companion's last frame. Nothing happens while the
// lead has no positive rate or the companion no frames.
void SeekCompanion(AnimationSource& companion, std::uint64_t lead_frame, double lead_fps) {
  const std::uint64_t count = companion.FrameCount();
  if (!(lead_fps > 0.0) || count == 0) return;
  const std::uint64_t last = count - 1;
  const double scaled = companion.FrameRate() * (static_cast<double>(lead_frame) / lead_fps) + 0.5;
  std::uint64_t frame = last;
  // A rate that is not a number, or a frame beyond the last, shows the last frame; one before
  // the start shows the first. Only values inside the range are converted.
  if (scaled < static_cast<double>(last)) {
    frame = scaled > 0.0 ? std::min(static_cast<std::uint64_t>(scaled), last) : 0;
  }
  companion.Seek(frame);
}

// A frame index as the 32-bit frame clocks and edits count it.
std::int32_t ClockFrame(std::uint64_t frame) {
  return static_cast<std::int32_t>(
      std::min<std::uint64_t>(frame, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

AnimationPlayer::AnimationPlayer(std::unique_ptr<AnimationSource> primary,
                                 std::unique_ptr<AnimationSource> second,
                                 PlaybackPacing pacing)
    : primary_(std::move(primary)), second_(std::move(second)), pacing_(std::move(pacing)) {
  if (primary_ == nullptr) throw std::invalid_argument("a player needs a primary source");
  if (!pacing_.now_ns) {
    pacing_.now_ns = [] {
      return std::chrono::duration_cast<std::chrono::nanoseconds>(
                 std::chrono::steady_clock::now().time_since_epoch())
          .count();
    };
  }
  if (!pacing_.sleep) {
    pacing_.sleep = [](std::chrono::nanoseconds duration) {
      std::this_thread::sleep_for(duration);
    };
  }
  if (!pacing_.stop_requested) pacing_.stop_requested = [] { return false; };
}

// Members go in reverse order: the linked actors, then the second source, then the primary.
AnimationPlayer::~AnimationPlayer() = default;

bool AnimationPlayer::LinkSource(std::unique_ptr<TakeAnimationSource> source,
                                 std::unique_ptr<AnimationSource> second) {
  const auto* primary_take = dynamic_cast<const TakeAnimationSource*>(primary_.get());
  if (primary_take == nullptr || source == nullptr || source->FrameCount() == 0) return false;
  if (!primary_times_) primary_times_.emplace(primary_take->performance());
  FrameTimes times(source->performance());
  if (second != nullptr && second->FrameCount() == 0) second.reset();
  linked_.push_back(LinkedSource{std::move(source), std::move(times), std::move(second)});
  SyncLinked();
  return true;
}

PostProcessState AnimationPlayer::Step() {
  PostProcessState state;
  state.open = true;
  state.path = primary_->Path();
  state.kind = primary_->Kind();
  state.has_live = second_ != nullptr;

  if (!paused.load()) {
    // Unsigned on purpose: with no frames, n - 1 wraps and lo stays the range's start.
    const std::uint64_t n = primary_->FrameCount();
    std::uint64_t lo = 0;
    std::uint64_t hi = n;
    if (play_range) {
      const auto [start, end] = *play_range;
      lo = std::min(start, n - 1);
      hi = n < end ? n : std::max(end, lo + 1);
    }
    const std::uint64_t next = primary_->CurrentFrame() + 1;
    primary_->Seek(lo <= next && next < hi ? next : lo);
  }
  SyncLinked();
  WaitForFrame();

  state.playing = !paused.load();
  state.frame = primary_->CurrentFrame();
  state.frame_count = primary_->FrameCount();
  state.fps = static_cast<float>(primary_->FrameRate());
  return state;
}

void AnimationPlayer::SetFrame(std::uint64_t frame) {
  primary_->Seek(frame);
  SyncLinked();
}

std::int64_t AnimationPlayer::PacingPeriodNs(double fps) {
  const double paced =
      std::isfinite(fps) && fps > 0.0 ? std::clamp(fps, kMinPacedFps, kMaxPacedFps) : kFallbackFps;
  return static_cast<std::int64_t>((1.0 / paced) * 1e9);
}

void AnimationPlayer::SyncLinked() {
  const std::uint64_t current = primary_->CurrentFrame();
  const double fps = primary_->FrameRate();
  if (primary_times_) {
    const std::int64_t time_ms = primary_times_->TimeAt(ClockFrame(current));
    for (LinkedSource& entry : linked_) {
      const std::int32_t frame = entry.times.FrameAt(time_ms);
      entry.source->Seek(frame > 0 ? static_cast<std::uint64_t>(frame) : 0);
      if (entry.second != nullptr) SeekCompanion(*entry.second, current, fps);
    }
  }
  if (second_ != nullptr) SeekCompanion(*second_, current, fps);
}

void AnimationPlayer::WaitForFrame() {
  const std::int64_t period = PacingPeriodNs(primary_->FrameRate());
  const std::int64_t now = pacing_.now_ns();
  std::int64_t deadline = deadline_ns_ + period;
  if (deadline < now) deadline = now + period;
  deadline_ns_ = deadline;
  constexpr std::int64_t kMillisecond = 1'000'000;
  const std::int64_t slice_ms = kSleepSlice.count();
  while (!pacing_.stop_requested()) {
    const std::int64_t remaining = deadline - pacing_.now_ns();
    if (remaining <= 0) break;
    // Whole milliseconds, rounded up, at most one slice.
    const std::int64_t ms = std::min((remaining + kMillisecond - 1) / kMillisecond, slice_ms);
    pacing_.sleep(std::chrono::milliseconds(ms));
  }
}

}  // namespace quorvel
