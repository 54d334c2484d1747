// Times of the FBX layer: signed 64-bit ticks of 1/46186158000 s, the unit in which FBX files
// store key and span times, and the file's time modes (frame rates).
//
// The infinite time is the largest tick value; evaluating a node there gives its default
// (unanimated) transform.
#pragma once

#include <compare>
#include <cstdint>
#include <limits>

namespace quorvel::fbx {

// The time modes as numbered in FBX files (GlobalSettings "TimeMode").
enum class TimeMode : std::uint32_t {
  kDefault = 0,
  kFrames120 = 1,
  kFrames100 = 2,
  kFrames60 = 3,
  kFrames50 = 4,
  kFrames48 = 5,
  kFrames30 = 6,
  kFrames30Drop = 7,
  kNtscDropFrame = 8,
  kNtscFullFrame = 9,
  kPal = 10,
  kFrames24 = 11,
  kFrames1000 = 12,
  kFilmFullFrame = 13,
  kCustom = 14,
  kFrames96 = 15,
  kFrames72 = 16,
  kFrames59dot94 = 17,
  kFrames119dot88 = 18,
};

class Time {
 public:
  static constexpr std::int64_t kTicksPerSecond = 46186158000;

  constexpr Time() = default;
  constexpr explicit Time(std::int64_t ticks) : ticks_(ticks) {}
  static constexpr Time Infinite() { return Time(std::numeric_limits<std::int64_t>::max()); }

  // Frames per second of a mode; 0 for the default and custom modes and unknown numbers, whose
  // rate is not fixed by the mode.
  static double GetFrameRate(std::uint32_t mode);
  // Ticks of one frame of a mode (rounded to whole ticks); 0 where the rate is 0.
  static std::int64_t TicksPerFrame(std::uint32_t mode);

  std::int64_t Get() const { return ticks_; }
  void Set(std::int64_t ticks) { ticks_ = ticks; }
  bool IsInfinite() const { return ticks_ == std::numeric_limits<std::int64_t>::max(); }

  void SetSecondDouble(double seconds);
  double GetSecondDouble() const { return static_cast<double>(ticks_) / kTicksPerSecond; }
  // Sets the time of frame `frame` of `mode` (saturating instead of overflowing). A mode without
  // a fixed rate leaves the time 0.
  void SetFrame(std::int64_t frame, std::uint32_t mode);
  // Whole frames of `mode` in this time, truncated toward zero; 0 for a mode without a fixed
  // rate. A time within a thousandth of a frame below a whole frame counts as that frame, so
  // that key times written by rounding seconds to ticks land on their frames.
  std::int64_t GetFrameCount(std::uint32_t mode) const;

  Time operator+(Time other) const;  // saturating
  Time operator-(Time other) const;  // saturating
  auto operator<=>(const Time&) const = default;

 private:
  std::int64_t ticks_ = 0;
};

struct TimeSpan {
  Time start;
  Time stop;
  Time GetStart() const { return start; }
  Time GetStop() const { return stop; }
  Time GetDuration() const { return stop - start; }
};

}  // namespace quorvel::fbx
