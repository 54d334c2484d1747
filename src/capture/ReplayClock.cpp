/*
 * Turns recorded frame times into playback times and, when paced, sleeps until each is due on the
 * steady clock. A caller alternates WaitForCurrent, which leaves the index alone, with Advance,
 * which moves it; both work on the pass offset that ToPlaybackTime also adds. WaitForCurrent does
 * not consult the ended flag, so the caller has to check Ended after Advance.
 */
#include "capture/ReplayClock.h"

#include <limits>
#include <stdexcept>
#include <string>
#include <thread>

namespace quorvel {

namespace {

constexpr auto kWaitSlice = std::chrono::milliseconds(50);
// The largest distance in ms whose nanoseconds still fit a signed 64-bit number.
constexpr std::int64_t kMaxDistanceMs = std::numeric_limits<std::int64_t>::max() / 1'000'000;

}  // namespace

ReplayClock::ReplayClock(std::vector<std::int64_t> frame_times_ms,
                         bool loop,
                         bool paced,
                         ReplayStopTest stop_requested)
    : frame_times_ms_(std::move(frame_times_ms)),
      loop_(loop),
      paced_(paced),
      stop_requested_(std::move(stop_requested)),
      ended_(frame_times_ms_.empty()) {
  // The period is the mean frame spacing cut to whole ms: times 100, 140, 180 give a rate of 25
  // and a period of 40. A single frame or a span that is not positive keeps the default and avoids
  // a division by zero.
  if (frame_times_ms_.size() >= 2 && frame_times_ms_.back() > frame_times_ms_.front()) {
    const double rate = static_cast<double>(frame_times_ms_.size() - 1) * 1000.0 /
                        static_cast<double>(frame_times_ms_.back() - frame_times_ms_.front());
    frame_period_ms_ = static_cast<std::int64_t>(1000.0 / rate);
  }
}

void ReplayClock::CheckFrameTimes(const std::vector<std::int64_t>& frame_times_ms,
                                  const std::filesystem::path& what) {
  if (frame_times_ms.empty()) throw std::runtime_error(what.string() + " holds no frames");
  const std::int64_t first = frame_times_ms.front();
  for (const std::int64_t t : frame_times_ms) {
    // Widened first: the subtraction itself could overflow.
    const __int128 distance = static_cast<__int128>(t) - static_cast<__int128>(first);
    if (distance > kMaxDistanceMs || distance < -kMaxDistanceMs) {
      throw std::runtime_error(what.string() + ": frame time " + std::to_string(t) +
                               " ms is too far from the first frame");
    }
  }
}

std::optional<std::int64_t> ReplayClock::WaitForCurrent() {
  if (frame_times_ms_.empty()) return std::nullopt;
  const std::int64_t t = frame_times_ms_[index_] - frame_times_ms_.front() + loop_offset_ms_;
  if (!paced_) return t;
  auto now = std::chrono::steady_clock::now();
  if (!started_) {
    start_ = now;
    started_ = true;
  }
  const auto due = start_ + std::chrono::milliseconds(t);
  if (now - due > std::chrono::milliseconds(frame_period_ms_)) {
    // Due at 1000 ms but reached at 1200, the start moves by 200, so a frame recorded 40 ms later
    // falls due at 1240. A delay within one period leaves the start alone, and later waits absorb
    // it.
    start_ += now - due;  // the current frame becomes due now
    return t;
  }
  while (now < due) {
    if (stop_requested_ && stop_requested_()) return std::nullopt;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(due - now, kWaitSlice));
    now = std::chrono::steady_clock::now();
  }
  return t;
}

std::int64_t ReplayClock::ToPlaybackTime(std::int64_t recorded_ms) const {
  if (frame_times_ms_.empty()) return recorded_ms;
  return recorded_ms + loop_offset_ms_ - frame_times_ms_.front();
}

void ReplayClock::Advance() {
  if (frame_times_ms_.empty()) return;
  ++index_;
  if (index_ < frame_times_ms_.size()) return;
  index_ = 0;
  ended_ = !loop_;
  // Times 100, 140, 180 with period 40 add 80 + 40, so the second pass begins at 120.
  loop_offset_ms_ += frame_times_ms_.back() - frame_times_ms_.front() + frame_period_ms_;
}

}  // namespace quorvel
