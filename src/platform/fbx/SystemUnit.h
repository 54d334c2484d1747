// The length unit of a scene, as centimetres per unit (FBX's "UnitScaleFactor": 1 for
// centimetres, 100 for metres, 2.54 for inches).
#pragma once

namespace quorvel::fbx {

class SystemUnit {
 public:
  explicit constexpr SystemUnit(double centimetres_per_unit = 1.0, double multiplier = 1.0)
      : scale_factor_(centimetres_per_unit), multiplier_(multiplier) {}

  static constexpr SystemUnit Centimetre() { return SystemUnit(1.0); }
  static constexpr SystemUnit Metre() { return SystemUnit(100.0); }

  double GetScaleFactor() const { return scale_factor_; }
  double GetMultiplier() const { return multiplier_; }
  // How many `target` units one unit of this system is (metres per unit for Metre()). Not
  // greater than 0 when either unit is degenerate; callers check.
  double GetConversionFactorTo(const SystemUnit& target) const {
    const double target_cm = target.scale_factor_ * target.multiplier_;
    return target_cm != 0 ? scale_factor_ * multiplier_ / target_cm : 0.0;
  }

  bool operator==(const SystemUnit&) const = default;

 private:
  double scale_factor_;
  double multiplier_;
};

}  // namespace quorvel::fbx
