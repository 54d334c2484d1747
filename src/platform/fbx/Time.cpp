/*
 * Converts between seconds, frame numbers and a signed 64-bit tick count, clamping to the ends of
 * the range where arithmetic would overflow. Frame conversions go through a whole number of ticks
 * per frame, looked up from the mode's rate; a mode without a rate gives 0 throughout.
 */
#include "platform/fbx/Time.h"

#include <cmath>

namespace quorvel::fbx {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  // Addition overflows only when both operands share a sign, so b's sign tells which end was
  // passed.
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? kMax : kMin;
  return out;
}

std::int64_t SaturatingSub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  // Subtraction overflows only when the signs differ, so a negative b means the result was too
  // large.
  if (__builtin_sub_overflow(a, b, &out)) return b < 0 ? kMax : kMin;
  return out;
}

}  // namespace

double Time::GetFrameRate(std::uint32_t mode) {
  switch (static_cast<TimeMode>(mode)) {
    case TimeMode::kFrames120:
      return 120.0;
    case TimeMode::kFrames100:
      return 100.0;
    case TimeMode::kFrames60:
      return 60.0;
    case TimeMode::kFrames50:
      return 50.0;
    case TimeMode::kFrames48:
      return 48.0;
    case TimeMode::kFrames30:
    case TimeMode::kFrames30Drop:
      return 30.0;
    case TimeMode::kNtscDropFrame:
    case TimeMode::kNtscFullFrame:
      return 29.9700262;
    case TimeMode::kPal:
      return 25.0;
    case TimeMode::kFrames24:
      return 24.0;
    case TimeMode::kFrames1000:
      return 1000.0;
    case TimeMode::kFilmFullFrame:
      return 23.976;
    case TimeMode::kFrames96:
      return 96.0;
    case TimeMode::kFrames72:
      return 72.0;
    case TimeMode::kFrames59dot94:
      return 59.94;
    case TimeMode::kFrames119dot88:
      return 119.88;
    default:
      return 0.0;
  }
}

std::int64_t Time::TicksPerFrame(std::uint32_t mode) {
  const double rate = GetFrameRate(mode);
  if (rate <= 0) return 0;
  return std::llround(static_cast<double>(kTicksPerSecond) / rate);
}

void Time::SetSecondDouble(double seconds) {
  const double ticks = std::round(seconds * static_cast<double>(kTicksPerSecond));
  // The negated test also catches NaN, which becomes 0. The bound lies just under 2^63, keeping
  // the cast below in range.
  if (!(ticks < 9.2e18)) {
    ticks_ = std::isnan(ticks) ? 0 : kMax;
  } else if (ticks < -9.2e18) {
    ticks_ = kMin;
  } else {
    ticks_ = static_cast<std::int64_t>(ticks);
  }
}

void Time::SetFrame(std::int64_t frame, std::uint32_t mode) {
  const std::int64_t per_frame = TicksPerFrame(mode);
  std::int64_t out = 0;
  // per_frame is never negative, so the sign of frame picks the end.
  if (__builtin_mul_overflow(frame, per_frame, &out)) out = frame > 0 ? kMax : kMin;
  ticks_ = out;
}

std::int64_t Time::GetFrameCount(std::uint32_t mode) const {
  const std::int64_t per_frame = TicksPerFrame(mode);
  if (per_frame <= 0) return 0;
  // Forgives a time just short of a frame boundary: at 1000 ticks per frame, 1999 counts as frame
  // 2 but 1998 as frame 1.
  const std::int64_t tolerance = per_frame / 1000;
  if (ticks_ >= 0) return SaturatingAdd(ticks_, tolerance) / per_frame;
  // Adding 1 before negating avoids overflow at kMin, which has no positive counterpart.
  const std::int64_t magnitude = SaturatingAdd(-(ticks_ + 1), 1);  // |ticks|, saturated
  return -(SaturatingAdd(magnitude, tolerance) / per_frame);
}

Time Time::operator+(Time other) const { return Time(SaturatingAdd(ticks_, other.ticks_)); }
Time Time::operator-(Time other) const { return Time(SaturatingSub(ticks_, other.ticks_)); }

}  // namespace quorvel::fbx
