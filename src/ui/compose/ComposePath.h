// The motion path of the composition view: when the primary selected entity has two or more
// transform keys, the curve its position follows between the first and the last key (with a
// dot per frame, thinned on long paths), a square per key and, for the selected key, its in
// and out handles. Keys are dragged along the floor (or, with Shift, up and down on an upright
// plane facing the view), handles shape the curve, a double-click goes to a key and a right
// click opens its menu ("Go to Key", "Auto Handles"). Each drag is one gesture: one undo step,
// saved once.
//
// Keys and handles live in the entity's parent space; the path is drawn through the parent's
// world matrix at the playhead, so it moves with the parent's current pose.
//
// Thread safety: GUI thread only, inside the composition view's scene-tool callback.
#pragma once

#include "compose/editing/ComposeSession.h"
#include "render/SceneView.h"

#include <Eigen/Core>
#include <imgui.h>

#include <memory>
#include <optional>

namespace quorvel {

// Where the mouse ray under `mouse` meets the plane through `point` with `normal`; none when
// the ray runs parallel to it (|n · d| below 1e-6) or meets it at or behind the ray's origin.
std::optional<Eigen::Vector3d> RayPlaneHit(const SceneView& view,
                                           ImVec2 mouse,
                                           const Eigen::Vector3d& point,
                                           const Eigen::Vector3d& normal);

// The direction the view's eye looks along, in the world.
Eigen::Vector3d ViewForward(const SceneView& view);

class ComposePath {
 public:
  // At most about this many segments and frame dots are drawn for one path.
  static constexpr double kMaxSamples = 1800.0;

  struct PathDrag {
    ComposeSession::PathPoint point;
    Eigen::Vector3d plane_point = Eigen::Vector3d::Zero();
    Eigen::Vector3d plane_normal = Eigen::Vector3d::UnitZ();
    // The dragged point's world position minus where the mouse ray first met the plane.
    Eigen::Vector3d offset = Eigen::Vector3d::Zero();
  };

  explicit ComposePath(std::shared_ptr<ComposeSession> session);

  // Draws the path of the primary entity into the current window's draw list, clipped to the
  // view. With `enabled` false (the gizmo is in use) nothing is hovered or started, but a drag
  // under way goes on. True while a key or handle is under the mouse or a drag is under way.
  bool Draw(const SceneView& view, bool enabled);

  const std::optional<PathDrag>& drag() const { return drag_; }
  const std::optional<ComposeSession::PathPoint>& menu_point() const { return menu_point_; }

 private:
  // Ends the gesture of a drag under way.
  void StopDrag();

  std::shared_ptr<ComposeSession> session_;
  std::optional<PathDrag> drag_;
  std::optional<ComposeSession::PathPoint> menu_point_;
};

}  // namespace quorvel
