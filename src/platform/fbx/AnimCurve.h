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

  // What a key holds beside its time and value: how the curve leaves it.
  struct KeyAttribute {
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
    bool operator==(const KeyAttribute&) const = default;
  };

  struct Key : KeyAttribute {
    Time time;
    float value = 0;
  };

  AnimCurve(std::int64_t id, std::string name) : Object(id, std::move(name)) {}

  int KeyGetCount() const { return static_cast<int>(times_.size()); }
  // A copy of a key (keys are stored packed); the index is not checked.
  Key KeyAt(int index) const;
  Time KeyGetTime(int index) const { return times_[static_cast<std::size_t>(index)]; }
  float KeyGetValue(int index) const { return values_[static_cast<std::size_t>(index)]; }
  // Keys must come in non-decreasing time order; the reader checks that.
  void SetKeys(const std::vector<Key>& keys);
  // Appends or replaces the key at `time` (keeping the order) and returns its index. A key
  // after the last one is appended in constant time.
  int KeyAdd(Time time, float value, Interpolation interpolation);
  // Whether two keys have the same flags, slopes, weights and TCB parameters.
  bool KeysShareAttribute(int a, int b) const;

  // The curve's value when it has no key.
  double GetDefaultValue() const { return default_value_; }
  void SetDefaultValue(double v) { default_value_ = v; }

  double Evaluate(Time time) const;

 private:
  // Keys of one curve mostly share their attribute (a whole curve of linear keys has one), so
  // each key refers to an entry of a table: a long curve costs 16 bytes a key.
  const KeyAttribute& AttributeOf(std::size_t k) const { return attributes_[attribute_ids_[k]]; }
  Interpolation InterpolationOf(std::size_t k) const;
  // The table entry for `attribute`: the one of the key before `k` or of key `k` when equal,
  // else a new one.
  std::uint32_t AttributeId(const KeyAttribute& attribute, std::size_t k);
  double EvaluateCubic(std::size_t k, double seconds) const;
  // Slope leaving key k (right) or arriving at key k (left), TCB keys computed from neighbours.
  double RightSlope(std::size_t k) const;
  double LeftSlopeOfNext(std::size_t k) const;
  double TcbSlope(std::size_t k, bool outgoing) const;

  std::vector<Time> times_;
  std::vector<float> values_;
  std::vector<std::uint32_t> attribute_ids_;
  std::vector<KeyAttribute> attributes_;
  double default_value_ = 0;
};

}  // namespace quorvel::fbx
