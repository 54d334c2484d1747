// One animated scalar: keys at times with values, each key saying how the curve runs to the
// next key (constant, linear or cubic).
//
// Evaluation follows the FBX curve model: before the first key and after the last the curve
// holds the end value (constant extrapolation); a constant key holds its value until the next
// key (or takes the next key's value at once, "constant next"); a linear key interpolates; a
// cubic key runs a Bezier segment whose end tangents are the key's right slope and the next
// key's left slope (values per second), with control points a third of the segment in unless
// the key is weighted. TCB keys take Kochanek-Bartels slopes from their neighbours; the
// "velocity" refinement of cubic keys is not applied.
#pragma once

#include "platform/fbx/Object.h"
#include "platform/fbx/Time.h"

#include <vector>

namespace quorvel::fbx {

class AnimCurve : public Object {
 public:
  enum class Interpolation : std::uint32_t { kConstant = 0x2, kLinear = 0x4, kCubic = 0x8 };

  // Bits of the key flags as files store them ("KeyAttrFlags").
  static constexpr std::uint32_t kInterpolationMask = 0x0000000e;
  static constexpr std::uint32_t kConstantNext = 0x00000100;
  static constexpr std::uint32_t kTangentTcb = 0x00000200;
  static constexpr std::uint32_t kWeightedRight = 0x01000000;
  static constexpr std::uint32_t kWeightedNextLeft = 0x02000000;
  static constexpr double kDefaultWeight = 1.0 / 3.0;

  struct Key {
    Time time;
    float value = 0;
    std::uint32_t flags = static_cast<std::uint32_t>(Interpolation::kLinear);
    // Slopes in value per second: leaving this key, and arriving at the next key.
    float right_slope = 0;
    float next_left_slope = 0;
    // Tangent lengths as fractions of the segment (used when the weighted bits are set).
    float right_weight = static_cast<float>(kDefaultWeight);
    float next_left_weight = static_cast<float>(kDefaultWeight);
    // Tension, continuity and bias of a TCB key.
    float tension = 0, continuity = 0, bias = 0;

    Interpolation interpolation() const;
  };

  AnimCurve(std::int64_t id, std::string name) : Object(id, std::move(name)) {}

  int KeyGetCount() const { return static_cast<int>(keys_.size()); }
  const Key& KeyAt(int index) const { return keys_[static_cast<std::size_t>(index)]; }
  const std::vector<Key>& keys() const { return keys_; }
  // Keys must come in non-decreasing time order; the reader checks that.
  void SetKeys(std::vector<Key> keys) { keys_ = std::move(keys); }
  // Appends or replaces the key at `time` (keeping the order) and returns its index.
  int KeyAdd(Time time, float value, Interpolation interpolation);

  // The curve's value when it has no key.
  double GetDefaultValue() const { return default_value_; }
  void SetDefaultValue(double v) { default_value_ = v; }

  double Evaluate(Time time) const;

 private:
  double EvaluateCubic(std::size_t k, double seconds) const;
  // Slope leaving key k (right) or arriving at key k (left), TCB keys computed from neighbours.
  double RightSlope(std::size_t k) const;
  double LeftSlopeOfNext(std::size_t k) const;
  double TcbSlope(std::size_t k, bool outgoing) const;

  std::vector<Key> keys_;
  double default_value_ = 0;
};

}  // namespace quorvel::fbx
