// The transform gizmo of the composition view: 3D handles over the selection that move, turn
// and scale it (Alt at the start of a drag duplicates it first), a small toolbar in the view's
// corner choosing the operation, world or own axes, and the pivot of several picked entities,
// and a plain move handle for a selected point of a motion path. The handles are ImGuizmo's;
// what follows turns its manipulated pivot matrix into the session's edits "Move", "Rotate" and
// "Scale", each drag one gesture.
//
// Thread safety: GUI thread only, inside the composition view's window.
#pragma once

#include "compose/editing/ComposeSession.h"
#include "render/SceneView.h"

#include <Eigen/Core>

#include <memory>
#include <string>
#include <vector>

namespace quorvel {

enum class GizmoOperation : int { kMove = 0, kRotate = 1, kScale = 2 };

// What one dragged entity looked like when its drag began.
struct GizmoStart {
  std::string entity;
  // Its parent's world matrix.
  Eigen::Matrix4d parent = Eigen::Matrix4d::Identity();
  // Its local transform as shown.
  Transform local;
  // Its pan and tilt as shown, degrees; 0 without a camera part.
  double pan = 0.0;
  double tilt = 0.0;
  // No character part: a character keeps its size.
  bool can_scale = true;
  // No aim part: an aim decides its rotation.
  bool can_rotate = true;
};

// What one manipulation did to the pivot; only the operation's part is filled.
struct GizmoDelta {
  GizmoOperation operation = GizmoOperation::kMove;
  // The start pivot's position.
  Eigen::Vector3d pivot = Eigen::Vector3d::Zero();
  // Move: current position − start position.
  Eigen::Vector3d translation = Eigen::Vector3d::Zero();
  // Rotate: the current pivot's rotation times the start pivot's transposed.
  Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();
  // Scale: the start pivot's rotation, whose columns the factors stretch along.
  Eigen::Matrix3d pivot_axes = Eigen::Matrix3d::Identity();
  Eigen::Vector3d factors = Eigen::Vector3d::Ones();
};

// The delta from the pivot matrix at the start of a drag to the manipulated one.
GizmoDelta ComputeGizmoDelta(GizmoOperation operation,
                             const Eigen::Matrix4d& start_pivot,
                             const Eigen::Matrix4d& current_pivot);

// The entity's new local transform after `delta`, from its state at the drag's start. A
// singular parent gives values that are not finite: the caller drops them.
Transform ApplyGizmoDelta(const GizmoDelta& delta, const GizmoStart& start);

// The centre of the axis-aligned box around the points; the origin without points.
Eigen::Vector3d BoundsCentre(const std::vector<Eigen::Vector3d>& points);

class ComposeGizmo {
 public:
  explicit ComposeGizmo(std::shared_ptr<ComposeSession> session);

  // Draws the toolbar and the handles (or a selected path point's handle) and applies a drag.
  // True while the handles are dragged or under the mouse.
  bool Draw(const SceneView& view);

  // The selection's roots without the looked-through camera.
  std::vector<std::string> SelectedRoots() const;
  // The matrix the handles stand on: the primary's world matrix, or with the pivot at the
  // middle of several roots, its rotation at the centre of their positions.
  Eigen::Matrix4d PivotMatrix(const Entity& primary, const std::vector<std::string>& roots) const;

  GizmoOperation operation() const { return operation_; }
  bool local_axes() const { return local_axes_; }
  bool pivot_at_middle() const { return pivot_at_middle_; }
  bool dragging() const { return dragging_; }

 private:
  void RenderToolbar(const SceneView& view, bool can_scale, bool can_rotate, bool several);
  bool DrawPathPoint(const SceneView& view,
                     const Entity& primary,
                     const ComposeSession::PathPoint& point);
  void BeginDrag(const Eigen::Matrix4d& pivot);
  void EndDrag();

  std::shared_ptr<ComposeSession> session_;
  GizmoOperation operation_ = GizmoOperation::kMove;
  bool local_axes_ = false;
  bool pivot_at_middle_ = false;
  bool dragging_ = false;
  std::string drag_id_;
  Eigen::Matrix4d start_pivot_ = Eigen::Matrix4d::Identity();
  Eigen::Matrix4d current_pivot_ = Eigen::Matrix4d::Identity();
  std::vector<GizmoStart> starts_;
  // Where the dragged path point was when its drag began.
  Eigen::Vector3d path_start_ = Eigen::Vector3d::Zero();
};

}  // namespace quorvel
