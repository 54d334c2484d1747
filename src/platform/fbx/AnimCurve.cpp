/*
 * Evaluates a keyed curve at a time. Evaluate finds the segment around the time and lets the
 * segment's first key choose how to interpolate; cubic segments go to EvaluateCubic, which takes
 * its end slopes from the keys or, for TCB keys, from TcbSlope. The searches in KeyAdd and
 * Evaluate are binary, so keys_ must stay sorted by time.
 */
#include "platform/fbx/AnimCurve.h"

#include <algorithm>
#include <cmath>

namespace quorvel::fbx {

AnimCurve::Interpolation AnimCurve::Key::interpolation() const {
  // Flags 0x108 masked give 0x8, cubic. No bit, or several bits at once, falls back to linear.
  switch (flags & kInterpolationMask) {
    case static_cast<std::uint32_t>(Interpolation::kConstant):
      return Interpolation::kConstant;
    case static_cast<std::uint32_t>(Interpolation::kCubic):
      return Interpolation::kCubic;
    default:
      return Interpolation::kLinear;
  }
}

int AnimCurve::KeyAdd(Time time, float value, Interpolation interpolation) {
  // Finds the first key not earlier than the time. With keys at 0, 10 and 20, adding 10 replaces
  // index 1 and adding 15 inserts at index 2. A replaced key loses its old slopes, weights and
  // flags.
  const auto it = std::lower_bound(
      keys_.begin(), keys_.end(), time, [](const Key& k, Time t) { return k.time < t; });
  Key key;
  key.time = time;
  key.value = value;
  key.flags = static_cast<std::uint32_t>(interpolation);
  if (it != keys_.end() && it->time == time) {
    *it = key;
    return static_cast<int>(it - keys_.begin());
  }
  return static_cast<int>(keys_.insert(it, key) - keys_.begin());
}

double AnimCurve::Evaluate(Time time) const {
  if (keys_.empty()) return default_value_;
  // These two end tests guarantee that the search below finds a key on both sides, so k and k + 1
  // are valid indices.
  if (time <= keys_.front().time) return keys_.front().value;
  if (time >= keys_.back().time) return keys_.back().value;
  // The segment [k, k + 1] with keys[k].time <= time < keys[k + 1].time.
  const auto next = std::upper_bound(
      keys_.begin(), keys_.end(), time, [](Time t, const Key& k) { return t < k.time; });
  const auto k = static_cast<std::size_t>(next - keys_.begin()) - 1;
  const Key& a = keys_[k];
  const Key& b = keys_[k + 1];
  switch (a.interpolation()) {
    case Interpolation::kConstant:
      return (a.flags & kConstantNext) != 0 ? b.value : a.value;
    case Interpolation::kCubic:
      return EvaluateCubic(k, (time - a.time).GetSecondDouble());
    case Interpolation::kLinear:
    default: {
      // Never zero: the segment starts at or before the time and ends strictly after it, even when
      // keys share a time.
      const double span = static_cast<double>((b.time - a.time).Get());
      const double u = static_cast<double>((time - a.time).Get()) / span;
      return a.value + (static_cast<double>(b.value) - a.value) * u;
    }
  }
}

double AnimCurve::EvaluateCubic(std::size_t k, double seconds) const {
  const Key& a = keys_[k];
  const Key& b = keys_[k + 1];
  const double dt = (b.time - a.time).GetSecondDouble();
  const double w0 = (a.flags & kWeightedRight) != 0
                        ? std::clamp(static_cast<double>(a.right_weight), 0.0, 1.0)
                        : kDefaultWeight;
  const double w1 = (a.flags & kWeightedNextLeft) != 0
                        ? std::clamp(static_cast<double>(a.next_left_weight), 0.0, 1.0)
                        : kDefaultWeight;
  const double v0 = a.value;
  const double v3 = b.value;
  // The inner control points lie along the end slopes. From 0 to 3 over 1 second with both slopes
  // 3 and default weights, v1 = 3 * 1/3 = 1 and v2 = 3 - 1 = 2, a straight line.
  const double v1 = v0 + RightSlope(k) * w0 * dt;
  const double v2 = v3 - LeftSlopeOfNext(k) * w1 * dt;
  // Time runs along the Bezier curve too: x(u) = 3(1-u)²u·w0 + 3(1-u)u²·(1-w1) + u³, which is
  // u itself for the default weights of one third and monotone for weights in [0, 1].
  const double x = std::clamp(seconds / dt, 0.0, 1.0);
  double u = x;
  // The exact comparison works because an unweighted side holds this very constant.
  if (w0 != kDefaultWeight || w1 != kDefaultWeight) {
    double lo = 0, hi = 1;
    // Bisection for the u whose x(u) is the wanted time; 60 halvings shrink the interval to 2^-60,
    // finer than a double resolves near 1.
    for (int i = 0; i < 60; ++i) {
      u = 0.5 * (lo + hi);
      const double m = 1 - u;
      const double xu = 3 * m * m * u * w0 + 3 * m * u * u * (1 - w1) + u * u * u;
      (xu < x ? lo : hi) = u;
    }
  }
  const double m = 1 - u;
  return m * m * m * v0 + 3 * m * m * u * v1 + 3 * m * u * u * v2 + u * u * u * v3;
}

double AnimCurve::RightSlope(std::size_t k) const {
  const Key& a = keys_[k];
  // A TCB key's stored right slope is ignored in favour of the computed one.
  return (a.flags & kTangentTcb) != 0 ? TcbSlope(k, true) : a.right_slope;
}

double AnimCurve::LeftSlopeOfNext(std::size_t k) const {
  const Key& b = keys_[k + 1];
  // The next key's own TCB parameters decide its incoming slope.
  if ((b.flags & kTangentTcb) != 0 && b.interpolation() == Interpolation::kCubic) {
    return TcbSlope(k + 1, false);
  }
  // Otherwise the arriving slope is the one stored with the key that starts the segment.
  return keys_[k].next_left_slope;
}

// Kochanek-Bartels slopes over unevenly spaced keys: blends of the slopes of the segments
// before and after the key; at the ends of the curve the one segment there is used.
double AnimCurve::TcbSlope(std::size_t k, bool outgoing) const {
  const Key& key = keys_[k];
  auto segment_slope = [&](std::size_t i) {
    const double dt = (keys_[i + 1].time - keys_[i].time).GetSecondDouble();
    // Keys at the same time give slope 0 instead of a division by zero.
    return dt > 0 ? (static_cast<double>(keys_[i + 1].value) - keys_[i].value) / dt : 0.0;
  };
  const bool has_before = k > 0;
  const bool has_after = k + 1 < keys_.size();
  if (!has_before && !has_after) return 0;
  // At an end of the curve both sides use the same segment, so with zero parameters the result is
  // that segment's own slope.
  const double before = has_before ? segment_slope(k - 1) : segment_slope(k);
  const double after = has_after ? segment_slope(k) : segment_slope(k - 1);
  const double t = key.tension, c = key.continuity, b = key.bias;
  if (outgoing) {
    // With all parameters 0 this is the plain average: slopes 2 and 4 give 3. Tension 1 flattens
    // it to 0. Continuity enters the two returns with opposite signs, so a non-zero value can make
    // a corner at the key.
    return 0.5 * (1 - t) * ((1 + c) * (1 + b) * before + (1 - c) * (1 - b) * after);
  }
  return 0.5 * (1 - t) * ((1 - c) * (1 + b) * before + (1 + c) * (1 - b) * after);
}

}  // namespace quorvel::fbx
