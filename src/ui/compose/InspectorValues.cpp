/*
 * Turns stored transforms, lenses and backdrops into the numbers and texts a panel shows, and
 * typed numbers and names back into values fit to store. The two transform functions mirror each
 * other: the rotation is built as Rz · Ry · Rx and read back with formulas for that same order, so
 * a change to one needs the other changed too. The preset tables are the one shared state:
 * function-local statics, built on first use and only read afterwards. The sensor, aspect and
 * backdrop lookups search them from the front, so the first match wins.
 */
#include "ui/compose/InspectorValues.h"

#include "ui/compose/ComposeViewHelpers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quorvel {

namespace {

// 180/π: multiplying turns radians into degrees, dividing turns degrees into radians.
constexpr double kDegrees = 57.29577951308232;
// Beyond this |sin Y| the X and Z formulas divide rounding residues: Y is taken as ±90.
constexpr double kGimbalLimit = 1.0 - 1e-12;

Backdrop MakeBackdrop(Eigen::Vector3d sky,
                      Eigen::Vector3d horizon,
                      Eigen::Vector3d floor,
                      bool checker) {
  Backdrop backdrop;
  backdrop.sky = sky;
  backdrop.horizon = horizon;
  backdrop.floor = floor;
  backdrop.checker = checker;
  return backdrop;
}

}  // namespace

Vec3Values GetTransformComponent(const Transform& transform, TransformComponent component) {
  if (component == TransformComponent::Position) {
    return {transform.t.x(), transform.t.y(), transform.t.z()};
  }
  if (component == TransformComponent::Scale) {
    return {transform.s.x(), transform.s.y(), transform.s.z()};
  }
  // The formulas below hold for a unit quaternion only.
  const double x = transform.r.x(), y = transform.r.y(), z = transform.r.z(), w = transform.r.w();
  const double sin_y = 2.0 * (w * y - x * z);
  // The limit is reached about 0.00008 degrees short of ±90, so a Y that close reads back as
  // exactly ±90 and X as 0.
  if (std::abs(sin_y) > kGimbalLimit) {
    // Only X + Z (or Z − X) is defined here: all of it goes to Z.
    const double angle_z = std::atan2(2.0 * (w * z - x * y), 1.0 - 2.0 * (x * x + z * z));
    return {0.0, sin_y > 0.0 ? 90.0 : -90.0, angle_z * kDegrees};
  }
  const double angle_x = std::atan2(2.0 * (w * x + y * z), 1.0 - 2.0 * (x * x + y * y));
  const double angle_y = std::asin(std::clamp(sin_y, -1.0, 1.0));
  const double angle_z = std::atan2(2.0 * (w * z + x * y), 1.0 - 2.0 * (y * y + z * z));
  return {angle_x * kDegrees, angle_y * kDegrees, angle_z * kDegrees};
}

Transform SetTransformComponent(const Transform& transform,
                                TransformComponent component,
                                const Vec3Values& values) {
  Transform result = transform;
  const Eigen::Vector3d v(values[0], values[1], values[2]);
  if (component == TransformComponent::Position) {
    result.t = v;
  } else if (component == TransformComponent::Scale) {
    result.s = v;
  } else {
    // A quaternion holds half the angle: Z = 90 gives w = z = cos 45° ≈ 0.7071, which reads back
    // as atan2(1, 0) = 90.
    const Eigen::Vector3d half = v / kDegrees * 0.5;
    const Eigen::Quaterniond qx(std::cos(half.x()), std::sin(half.x()), 0.0, 0.0);
    const Eigen::Quaterniond qy(std::cos(half.y()), 0.0, std::sin(half.y()), 0.0);
    const Eigen::Quaterniond qz(std::cos(half.z()), 0.0, 0.0, std::sin(half.z()));
    // The rightmost factor turns first: X, then Y, then Z.
    Eigen::Quaterniond q = qz * qy * qx;
    const double squared = q.squaredNorm();
    // Takes out the rounding of the two products, since reading the angles back relies on unit
    // length.
    if (squared > 0.0) q.coeffs() /= std::sqrt(squared);
    result.r = q;
  }
  return result;
}

// Values are compared with the first, not with each other: 0, 0.9 and -0.9 at tolerance 1 are not
// mixed. An empty list gives three false, as front() is read only inside the loop.
std::array<bool, 3> MixedAxes(const std::vector<Vec3Values>& values, double tolerance) {
  std::array<bool, 3> mixed{false, false, false};
  for (const Vec3Values& value : values) {
    for (int axis = 0; axis < 3; ++axis) {
      if (std::abs(value[axis] - values.front()[axis]) > tolerance) mixed[axis] = true;
    }
  }
  return mixed;
}

std::optional<double> CheckedNumber(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  return std::clamp(value, -kLargestFieldValue, kLargestFieldValue);
}

// `lower` replaces only values at or below 0 and is no minimum: with 0.01, -5 becomes 0.01 but
// 0.001 stays.
std::optional<double> CheckedPositive(double value, double lower) {
  std::optional<double> checked = CheckedNumber(value);
  if (checked && !(*checked > 0.0)) checked = lower;
  return checked;
}

std::string CutName(const std::string& name, std::size_t max_bytes) {
  if (name.size() <= max_bytes) return name;
  // name[end] is the first byte left out, and exists because the name is longer than the limit.
  // "aé" is three bytes: cut at 2, it steps back to 1 and gives "a".
  std::size_t end = max_bytes;
  // Back over continuation bytes (10xxxxxx) to the start of the character that did not fit.
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return name.substr(0, end);
}

// The tangent is that of half the horizontal angle; dividing by the aspect gives the vertical one.
// Tangent 1 at aspect 2 gives 90 and about 53.13 degrees. The floor of 0.001 keeps a zero or
// negative aspect out of the division.
std::array<double, 2> FieldOfViewDegrees(const CameraComponent& camera, double aspect) {
  const double tangent = HalfFovTangent(camera);
  return {2.0 * std::atan(tangent) * kDegrees,
          2.0 * std::atan(tangent / std::max(0.001, aspect)) * kDegrees};
}

const std::vector<SensorPreset>& SensorPresets() {
  static const std::vector<SensorPreset> presets = {
      {"Full frame", 36.0, 24.0},
      {"Super 35", 24.89, 18.66},
      {"APS-C", 23.6, 15.6},
      {"Micro Four Thirds", 17.3, 13.0},
      {"1\"", 13.2, 8.8},
  };
  return presets;
}

const std::vector<AspectPreset>& AspectPresets() {
  static const std::vector<AspectPreset> presets = {
      {"16:9", 16.0 / 9.0},
      {"9:16", 0.5625},
      {"1:1", 1.0},
      {"4:3", 4.0 / 3.0},
      {"4:5", 0.8},
      {"2.39:1", 2.39},
  };
  return presets;
}

const std::vector<BackdropPreset>& BackdropPresets() {
  static const std::vector<BackdropPreset> presets = {
      {"Studio light", MakeBackdrop({0.8, 0.81, 0.83}, {0.7, 0.71, 0.73}, {0.6, 0.6, 0.61}, false)},
      {"Studio dark", MakeBackdrop({0.09, 0.09, 0.1}, {0.2, 0.2, 0.21}, {0.26, 0.26, 0.27}, false)},
      {"Daylight", MakeBackdrop({0.35, 0.55, 0.85}, {0.8, 0.86, 0.92}, {0.52, 0.5, 0.47}, true)},
      {"Green screen",
       MakeBackdrop({0.0, 0.69, 0.25}, {0.0, 0.69, 0.25}, {0.0, 0.69, 0.25}, false)},
  };
  return presets;
}

int SensorPresetIndex(const Eigen::Vector2d& sensor_mm) {
  const auto& presets = SensorPresets();
  for (std::size_t i = 0; i < presets.size(); ++i) {
    const Eigen::Vector2d size(presets[i].width_mm, presets[i].height_mm);
    // The distance covers both sides together, so 0.0008 off in each (about 0.0011) is no match,
    // nor is a preset with its sides swapped.
    if ((size - sensor_mm).norm() <= 0.001) return static_cast<int>(i);
  }
  return -1;
}

std::string SensorText(const Eigen::Vector2d& sensor_mm) {
  char size[64];
  std::snprintf(size, sizeof(size), "%.2f x %.2f mm", sensor_mm.x(), sensor_mm.y());
  const int preset = SensorPresetIndex(sensor_mm);
  if (preset < 0) return size;
  return std::string(SensorPresets()[preset].name) + "  (" + size + ")";
}

std::string AspectText(double aspect) {
  for (const AspectPreset& preset : AspectPresets()) {
    // 1.778 is 0.0002 from 16/9 and reads "16:9"; 1.85 matches none and reads "1.850:1".
    if (std::abs(preset.aspect - aspect) < 0.001) return preset.label;
  }
  char text[64];
  std::snprintf(text, sizeof(text), "%.3f:1", aspect);
  return text;
}

const char* BackdropPresetName(const Backdrop& backdrop) {
  for (const BackdropPreset& preset : BackdropPresets()) {
    if (preset.backdrop == backdrop) return preset.name;
  }
  return nullptr;
}

}  // namespace quorvel
