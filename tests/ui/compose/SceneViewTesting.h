// Views of the composition for the tests of the scene tools: a pinhole camera standing in the
// world looking along +Y with +Z up, whose screen positions follow from similar triangles, so
// the tests can check the projection without the matrices.
#pragma once

#include "compose/editing/CameraSceneView.h"
#include "render/SceneView.h"
#include "support/UiHarness.h"

#include <Eigen/Core>
#include <imgui.h>

#include <cmath>
#include <functional>
#include <optional>

namespace quorvel::testing {

struct PinholeView {
  // Where the eye stands; it looks along +Y with +Z up.
  Eigen::Vector3d eye = Eigen::Vector3d(0.0, -5.0, 1.0);
  // The view image's top-left corner and size on screen.
  ImVec2 origin = ImVec2(40.0f, 30.0f);
  ImVec2 size = ImVec2(640.0f, 360.0f);
  // The tangent of half the horizontal field of view (36 mm sensor at 18 mm: 1).
  double half_fov_tangent = 1.0;

  SceneView View(bool clicked = false) const {
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    pose.block<3, 1>(0, 3) = eye;
    CameraComponent lens;
    lens.sensor_mm = Eigen::Vector2d(36.0, 24.0);
    lens.focal_mm = 18.0 / half_fov_tangent;
    lens.near = 0.05;
    lens.far = 500.0;
    const double aspect = static_cast<double>(size.x) / size.y;
    const ViewpointCamera camera = CameraSceneView(pose, lens, aspect, aspect);
    return SceneView{origin, size, camera.view, camera.projection, clicked};
  }

  // The screen point of `p` by similar triangles (`p` in front of the eye).
  ImVec2 Pinhole(const Eigen::Vector3d& p) const {
    const Eigen::Vector3d d = p - eye;
    const double pixels_per_unit = size.x / 2.0 / half_fov_tangent;
    return ImVec2(static_cast<float>(origin.x + size.x / 2.0 + d.x() / d.y() * pixels_per_unit),
                  static_cast<float>(origin.y + size.y / 2.0 - d.z() / d.y() * pixels_per_unit));
  }
};

// A gizmo handle on screen: hovers the pixels from `origin` toward `toward` (the screen points of
// the handle's centre and of a point along its axis), 20 to 200 pixels out, and returns the
// middle of the first run where `over` says a handle is under the mouse, hovered again; none
// when no pixel is over one.
inline std::optional<ImVec2> FindHandle(UiHarness& ui,
                                        const UiHarness::DrawFn& draw,
                                        ImVec2 origin,
                                        ImVec2 toward,
                                        const std::function<bool()>& over) {
  const float length = std::hypot(toward.x - origin.x, toward.y - origin.y);
  const ImVec2 dir((toward.x - origin.x) / length, (toward.y - origin.y) / length);
  int first = -1;
  int last = -1;
  for (int k = 20; k <= 200; k += 3) {
    ui.HoverAt(ImVec2(origin.x + k * dir.x, origin.y + k * dir.y), draw);
    if (over()) {
      if (first < 0) first = k;
      last = k;
    } else if (first >= 0) {
      break;
    }
  }
  if (first < 0) return std::nullopt;
  const float k = (first + last) / 2.0f;
  const ImVec2 handle(origin.x + k * dir.x, origin.y + k * dir.y);
  ui.HoverAt(handle, draw);
  return handle;
}

}  // namespace quorvel::testing
