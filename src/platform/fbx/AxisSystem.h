// Which way is up in a scene, which way is front, and which axis points right, as FBX files
// declare it (GlobalSettings UpAxis, FrontAxis and CoordAxis, each with a sign), and the
// conversion of a scene from its declared system to another one.
//
// Conversion is what the SDK's scene conversion does: the rotation that takes the source's up
// and front directions onto the target's is put in front of the transforms of the root node's
// children (so every global transform changes by it, and the root children's local transforms
// with it), and the clusters' bind matrices are rotated alike; geometry and animation curves
// stay as they are. When the two systems differ in handedness only up and front are matched:
// the result is a rotation, never a mirror.
#pragma once

#include <Eigen/Core>

#include <optional>

namespace quorvel::fbx {

class Scene;

class AxisSystem {
 public:
  // Axis numbers 0 (x), 1 (y), 2 (z); signs +1 or -1, as in the file.
  struct Axes {
    int up_axis = 1, up_sign = 1;
    int front_axis = 2, front_sign = 1;
    int coord_axis = 0, coord_sign = 1;
    bool operator==(const Axes&) const = default;
  };

  // Z up, right-handed, front along -Y (what Maya and 3ds Max write for Z-up scenes).
  static AxisSystem MayaZUp();
  // Y up, right-handed, front along +Z (the FBX default).
  static AxisSystem MayaYUp();
  // nullopt when the axes are not a permutation of x, y, z or a sign is not +1 or -1.
  static std::optional<AxisSystem> FromAxes(const Axes& axes);

  const Axes& axes() const { return axes_; }
  bool operator==(const AxisSystem& other) const { return axes_ == other.axes_; }

  // The rotation taking coordinates of `source` to coordinates of this system.
  Eigen::Matrix3d ConversionFrom(const AxisSystem& source) const;

  // Converts the scene from the axis system of its global settings to this one, and records
  // this one in its global settings. Converting to the system a scene already has does nothing.
  void ConvertScene(Scene& scene) const;

 private:
  explicit AxisSystem(const Axes& axes) : axes_(axes) {}
  // Columns: the right, up and front directions in this system's coordinates.
  Eigen::Matrix3d Basis() const;

  Axes axes_;
};

}  // namespace quorvel::fbx
