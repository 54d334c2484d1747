// The numbers behind the Inspector's rows: Euler angles of a rotation, mixed values of a
// multi-selection, the check of typed numbers, names cut to the rename buffer and the texts of
// the lens, aspect and backdrop rows.
//
// Thread safety: pure functions; any thread.
#pragma once

#include "compose/document/CompositionDocument.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

enum class TransformComponent : int { Position = 0, Rotation = 1, Scale = 2 };

using Vec3Values = std::array<double, 3>;

// Position, Scale, or the rotation as Euler angles X, Y, Z in degrees of R = Rz · Ry · Rx
// (X and Z in [−180, 180], Y in [−90, 90]; at Y = ±90 exactly, X is 0).
Vec3Values GetTransformComponent(const Transform& transform, TransformComponent component);
// The transform with that component replaced (the rotation from Euler angles in degrees).
Transform SetTransformComponent(const Transform& transform,
                                TransformComponent component,
                                const Vec3Values& values);
// Per axis, whether any value differs from the first by more than `tolerance`.
std::array<bool, 3> MixedAxes(const std::vector<Vec3Values>& values, double tolerance);

// The largest magnitude a typed number keeps (metres, seconds, degrees).
inline constexpr double kLargestFieldValue = 1e6;
// A number from a field, before its edit: none when not finite (the edit is refused), else
// within ±1e6.
std::optional<double> CheckedNumber(double value);
// The same for a field that must stay above 0: a value not above 0 becomes `lower`.
std::optional<double> CheckedPositive(double value, double lower);

// The longest start of `name` within `max_bytes` bytes that ends at a whole UTF-8 character.
std::string CutName(const std::string& name, std::size_t max_bytes = 127);

// The horizontal and vertical field of view in degrees for the composition's aspect.
std::array<double, 2> FieldOfViewDegrees(const CameraComponent& camera, double aspect);
// "Full frame  (36.00 x 24.00 mm)" for a sensor within 0.001 of a preset, else the size.
std::string SensorText(const Eigen::Vector2d& sensor_mm);
// The index of the sensor preset within 0.001 of the size; -1 for none.
int SensorPresetIndex(const Eigen::Vector2d& sensor_mm);
// "16:9" for the first aspect preset within 0.001, else "%.3f:1".
std::string AspectText(double aspect);
// The untranslated name of the backdrop preset equal to `backdrop`, else null.
const char* BackdropPresetName(const Backdrop& backdrop);

struct SensorPreset {
  const char* name;
  double width_mm;
  double height_mm;
};
struct AspectPreset {
  const char* label;
  double aspect;
};
struct BackdropPreset {
  const char* name;
  Backdrop backdrop;
};
const std::vector<SensorPreset>& SensorPresets();
const std::vector<AspectPreset>& AspectPresets();
const std::vector<BackdropPreset>& BackdropPresets();

}  // namespace quorvel
