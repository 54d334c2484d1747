/*
 * Turns a camera entity's pose and lens into the view and projection matrices, eye point and
 * aspect the renderer draws with. The view is the inverse of the pose after a change of axes, and
 * the projection comes from clamped lens values. Both are computed in double, stored as float and
 * laid out column by column.
 */
#include "compose/editing/CameraSceneView.h"

#include "compose/editing/ComposeSession.h"

#include <Eigen/LU>

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

constexpr double kSmallest = 0.001;
// The least depth between near and far: equal planes divide by zero.
constexpr double kLeastDepth = 0.01;

}  // namespace

ViewpointCamera CameraSceneView(const Eigen::Matrix4d& pose,
                                const CameraComponent& lens,
                                double frame_aspect,
                                double output_aspect) {
  // Render camera axes to world: the entity's orientation after the render-to-entity basis.
  const Eigen::Matrix3d rotation = pose.topLeftCorner<3, 3>() * CameraBasis().transpose();
  // The full inverse, not the transpose: a pose that still carries scale inverts correctly.
  const Eigen::Matrix3d inverse = rotation.inverse();
  const Eigen::Vector3d translation = pose.topRightCorner<3, 1>();
  // Chosen so that the camera's own position maps to the view's origin.
  const Eigen::Vector3d inverse_translation = -inverse * translation;

  ViewpointCamera camera;
  for (int column = 0; column < 3; ++column) {
    for (int row = 0; row < 3; ++row) {
      camera.view[column * 4 + row] = static_cast<float>(inverse(row, column));
    }
    camera.view[column * 4 + 3] = 0.0f;
  }
  for (int row = 0; row < 3; ++row) {
    camera.view[12 + row] = static_cast<float>(inverse_translation(row));
  }
  camera.view[15] = 1.0f;

  // The floor comes first because std::max returns its first argument when the second is NaN.
  const double out_aspect = std::max(kSmallest, output_aspect);
  const double frame = std::max(kSmallest, frame_aspect);
  const double width = std::max(kSmallest, lens.sensor_mm.x());
  // Tangent of half the vertical field. A 36 mm sensor at 18 mm has a horizontal tangent of 1:
  // with frame aspect 2, an output of 4 gives 0.5, and an output of 1 gives 1.
  const double tan_half =
      (width / (2.0 * std::max(kSmallest, lens.focal_mm))) / std::min(out_aspect, frame);
  const float fov = static_cast<float>(2.0 * std::atan(tan_half));
  const float t = std::tan(fov * 0.5f);
  const float aspect = static_cast<float>(out_aspect);
  const double near_plane = std::max(kSmallest, lens.near);
  // Near 5 with far 2 gives 5.01.
  const double far_plane = std::max(near_plane + kLeastDepth, lens.far);
  const float n = static_cast<float>(near_plane);
  const float z = static_cast<float>(far_plane);

  camera.projection.fill(0.0f);
  camera.projection[0] = 1.0f / (aspect * t);
  camera.projection[5] = 1.0f / t;
  camera.projection[10] = -(z + n) / (z - n);
  // Makes clip w the distance ahead, so depth runs from −1 at near to 1 at far.
  camera.projection[11] = -1.0f;
  camera.projection[14] = -2.0f * z * n / (z - n);

  camera.eye = {static_cast<float>(translation.x()),
                static_cast<float>(translation.y()),
                static_cast<float>(translation.z())};
  // The frame's aspect, whereas the projection uses the output's.
  camera.aspect = static_cast<float>(frame);
  return camera;
}

}  // namespace quorvel
