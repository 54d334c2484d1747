#include "platform/fbx/AnimCurve.h"

#include <algorithm>
#include <cmath>

namespace quorvel::fbx {

namespace {

AnimCurve::Interpolation InterpolationOfFlags(std::uint32_t flags) {
  switch (flags & AnimCurve::kInterpolationMask) {
    case static_cast<std::uint32_t>(AnimCurve::Interpolation::kConstant):
      return AnimCurve::Interpolation::kConstant;
    case static_cast<std::uint32_t>(AnimCurve::Interpolation::kCubic):
      return AnimCurve::Interpolation::kCubic;
    default:
      return AnimCurve::Interpolation::kLinear;
  }
}

}  // namespace

AnimCurve::Interpolation AnimCurve::KeyAttribute::interpolation() const {
  return InterpolationOfFlags(flags);
}

AnimCurve::Interpolation AnimCurve::InterpolationOf(std::size_t k) const {
  return InterpolationOfFlags(AttributeOf(k).flags);
}

AnimCurve::Key AnimCurve::KeyAt(int index) const {
  const auto k = static_cast<std::size_t>(index);
  Key key;
  static_cast<KeyAttribute&>(key) = AttributeOf(k);
  key.time = times_[k];
  key.value = values_[k];
  return key;
}

bool AnimCurve::KeysShareAttribute(int a, int b) const {
  return AttributeOf(static_cast<std::size_t>(a)) == AttributeOf(static_cast<std::size_t>(b));
}

std::uint32_t AnimCurve::AttributeId(const KeyAttribute& attribute, std::size_t k) {
  for (const std::size_t neighbour : {k - 1, k}) {
    if (neighbour < attribute_ids_.size() && attributes_[attribute_ids_[neighbour]] == attribute) {
      return attribute_ids_[neighbour];
    }
  }
  attributes_.push_back(attribute);
  return static_cast<std::uint32_t>(attributes_.size() - 1);
}

void AnimCurve::SetKeys(const std::vector<Key>& keys) {
  times_.clear();
  values_.clear();
  attribute_ids_.clear();
  attributes_.clear();
  times_.reserve(keys.size());
  values_.reserve(keys.size());
  attribute_ids_.reserve(keys.size());
  for (const Key& key : keys) {
    attribute_ids_.push_back(AttributeId(key, times_.size()));
    times_.push_back(key.time);
    values_.push_back(key.value);
  }
}

int AnimCurve::KeyAdd(Time time, float value, Interpolation interpolation) {
  KeyAttribute a;
  a.flags = static_cast<std::uint32_t>(interpolation);
  std::size_t k = times_.size();
  if (!times_.empty() && !(times_.back() < time)) {
    k = static_cast<std::size_t>(std::lower_bound(times_.begin(), times_.end(), time) -
                                 times_.begin());
  }
  if (k < times_.size() && times_[k] == time) {
    values_[k] = value;
    attribute_ids_[k] = AttributeId(a, k);
    return static_cast<int>(k);
  }
  const std::uint32_t id = AttributeId(a, k);
  const auto at = static_cast<std::ptrdiff_t>(k);
  times_.insert(times_.begin() + at, time);
  values_.insert(values_.begin() + at, value);
  attribute_ids_.insert(attribute_ids_.begin() + at, id);
  return static_cast<int>(k);
}

double AnimCurve::Evaluate(Time time) const {
  if (times_.empty()) return default_value_;
  if (time <= times_.front()) return values_.front();
  if (time >= times_.back()) return values_.back();
  // The segment [k, k + 1] with times[k] <= time < times[k + 1].
  const auto next = std::upper_bound(times_.begin(), times_.end(), time);
  const auto k = static_cast<std::size_t>(next - times_.begin()) - 1;
  const float a = values_[k];
  const float b = values_[k + 1];
  switch (InterpolationOf(k)) {
    case Interpolation::kConstant:
      return (AttributeOf(k).flags & kConstantNext) != 0 ? b : a;
    case Interpolation::kCubic:
      return EvaluateCubic(k, (time - times_[k]).GetSecondDouble());
    case Interpolation::kLinear:
    default: {
      const double span = static_cast<double>((times_[k + 1] - times_[k]).Get());
      const double u = static_cast<double>((time - times_[k]).Get()) / span;
      return a + (static_cast<double>(b) - a) * u;
    }
  }
}

double AnimCurve::EvaluateCubic(std::size_t k, double seconds) const {
  const KeyAttribute& a = AttributeOf(k);
  const double dt = (times_[k + 1] - times_[k]).GetSecondDouble();
  const double w0 = (a.flags & kWeightedRight) != 0
                        ? std::clamp(static_cast<double>(a.right_weight), 0.0, 1.0)
                        : kDefaultWeight;
  const double w1 = (a.flags & kWeightedNextLeft) != 0
                        ? std::clamp(static_cast<double>(a.next_left_weight), 0.0, 1.0)
                        : kDefaultWeight;
  const double v0 = values_[k];
  const double v3 = values_[k + 1];
  const double v1 = v0 + RightSlope(k) * w0 * dt;
  const double v2 = v3 - LeftSlopeOfNext(k) * w1 * dt;
  // Time runs along the Bezier curve too: x(u) = 3(1-u)²u·w0 + 3(1-u)u²·(1-w1) + u³, which is
  // u itself for the default weights of one third and monotone for weights in [0, 1].
  const double x = std::clamp(seconds / dt, 0.0, 1.0);
  double u = x;
  if (w0 != kDefaultWeight || w1 != kDefaultWeight) {
    double lo = 0, hi = 1;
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
  const KeyAttribute& a = AttributeOf(k);
  return (a.flags & kTangentTcb) != 0 ? TcbSlope(k, true) : a.right_slope;
}

double AnimCurve::LeftSlopeOfNext(std::size_t k) const {
  // The next key's own TCB parameters decide its incoming slope.
  if ((AttributeOf(k + 1).flags & kTangentTcb) != 0 &&
      InterpolationOf(k + 1) == Interpolation::kCubic) {
    return TcbSlope(k + 1, false);
  }
  return AttributeOf(k).next_left_slope;
}

// Kochanek-Bartels slopes over unevenly spaced keys: blends of the slopes of the segments
// before and after the key; at the ends of the curve the one segment there is used.
double AnimCurve::TcbSlope(std::size_t k, bool outgoing) const {
  const KeyAttribute& key = AttributeOf(k);
  auto segment_slope = [&](std::size_t i) {
    const double dt = (times_[i + 1] - times_[i]).GetSecondDouble();
    return dt > 0 ? (static_cast<double>(values_[i + 1]) - values_[i]) / dt : 0.0;
  };
  const bool has_before = k > 0;
  const bool has_after = k + 1 < times_.size();
  if (!has_before && !has_after) return 0;
  const double before = has_before ? segment_slope(k - 1) : segment_slope(k);
  const double after = has_after ? segment_slope(k) : segment_slope(k - 1);
  const double t = key.tension, c = key.continuity, b = key.bias;
  if (outgoing) {
    return 0.5 * (1 - t) * ((1 + c) * (1 + b) * before + (1 - c) * (1 - b) * after);
  }
  return 0.5 * (1 - t) * ((1 - c) * (1 + b) * before + (1 + c) * (1 - b) * after);
}

}  // namespace quorvel::fbx
