// imgui.h must come before ImGuizmo.h.
#include "ui/compose/ComposeGizmo.h"

#include "app/toolkit/Icons.h"
#include "app/toolkit/Translation.h"
#include "app/toolkit/Widgets.h"
#include "compose/editing/DocumentOperations.h"
#include "compose/evaluation/SceneMath.h"

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <ImGuizmo.h>
#include <imgui.h>

#include <algorithm>
#include <string>
#include <utility>

namespace quorvel {
namespace {

// Floor for each scale component a drag stores. At zero the entity's matrix could not be inverted,
// and a later drag, which multiplies the scale, could not bring it back.
constexpr double kSmallestScale = 0.001;

// Takes the rotation out of the decomposed matrix, leaving scale behind, so that the transpose can
// stand for the inverse where deltas are computed.
Eigen::Matrix3d RotationOf(const Eigen::Matrix4d& m) {
  return TransformFromMatrix(m).r.toRotationMatrix();
}

// The full affine inverse: the 3x3 part inverted by cofactors over the determinant (a singular
// part gives values that are not finite), the translation taken back through it.
Eigen::Matrix4d AffineInverse(const Eigen::Matrix4d& m) {
  const Eigen::Matrix3d inverse = m.block<3, 3>(0, 0).inverse();
  Eigen::Matrix4d out = Eigen::Matrix4d::Identity();
  out.block<3, 3>(0, 0) = inverse;
  // Solving y = A x + t for x gives A⁻¹ y - A⁻¹ t; this is the second term.
  out.block<3, 1>(0, 3) = -inverse * m.block<3, 1>(0, 3);
  return out;
}

Eigen::Vector3d ApplyAffine(const Eigen::Matrix4d& m, const Eigen::Vector3d& p) {
  return m.block<3, 3>(0, 0) * p + m.block<3, 1>(0, 3);
}

// Whether ImGuizmo's matrix is the drag's start matrix again, as near as its floats can say: a
// drag that brings the handle back to where it began moves nothing. The rotation-and-scale part
// and the position are compared each against its own size: far from the origin the position's
// floats are coarse, and a small turn must still count.
bool BackAtStart(const Eigen::Matrix4d& start, const Eigen::Matrix4f& current) {
  const Eigen::Matrix4d now = current.cast<double>();
  // `b` is the start. With a largest entry of 1 the tolerance is 0.00002, at 1000 m from the
  // origin it is about 0.01 m. The added 1.0 keeps it above zero when the start is all zeros.
  const auto near = [](const auto& a, const auto& b) {
    return (a - b).cwiseAbs().maxCoeff() <= 1e-5 * (1.0 + b.cwiseAbs().maxCoeff());
  };
  return near(now.block<3, 3>(0, 0), start.block<3, 3>(0, 0)) &&
         near(now.block<3, 1>(0, 3), start.block<3, 1>(0, 3));
}

// Asked before a transform is stored, since inverting a singular parent yields values that are not
// finite.
bool IsFinite(const Transform& t) {
  return t.t.allFinite() && t.r.coeffs().allFinite() && t.s.allFinite();
}

ImGuizmo::OPERATION GizmoCode(GizmoOperation operation) {
  switch (operation) {
    case GizmoOperation::kRotate:
      return ImGuizmo::ROTATE;
    case GizmoOperation::kScale:
      return ImGuizmo::SCALE;
    case GizmoOperation::kMove:
      break;
  }
  return ImGuizmo::TRANSLATE;
}

const char* EditName(GizmoOperation operation) {
  switch (operation) {
    case GizmoOperation::kRotate:
      return "Rotate";
    case GizmoOperation::kScale:
      return "Scale";
    case GizmoOperation::kMove:
      break;
  }
  return "Move";
}

// What ImGuizmo answered for one manipulation.
struct Manipulation {
  // The matrix was altered in this frame; a held handle that rests leaves it false.
  bool changed = false;
  bool in_use = false;
  // Held or hovered, so it is also true when the mouse has run off the handle during a drag.
  bool over = false;
};

// Runs ImGuizmo over the view on `matrix` (changed in place) inside the ID scope `id`.
Manipulation Manipulate(const SceneView& view,
                        const std::string& id,
                        ImGuizmo::OPERATION operation,
                        ImGuizmo::MODE mode,
                        Eigen::Matrix4f& matrix) {
  // ImGuizmo keeps these settings globally, so they are set again before each manipulation. The
  // queries below stay inside the ID scope to be answered for this gizmo.
  ImGuizmo::SetOrthographic(false);
  ImGuizmo::SetDrawlist(ImGui::GetWindowDrawList());
  ImGuizmo::SetRect(view.origin.x, view.origin.y, view.size.x, view.size.y);
  ImGuizmo::PushID(id.c_str());
  Manipulation result;
  result.changed = ImGuizmo::Manipulate(
      view.view.data(), view.projection.data(), operation, mode, matrix.data());
  result.in_use = ImGuizmo::IsUsing();
  // ImGuizmo draws no handles for a pivot behind the eye, and then leaves its idea of the
  // current operation unset (an invalid value before the first drawn gizmo): the hover is asked
  // of the operation given, and only where the handles were drawn, by ImGuizmo's own rule.
  const Eigen::Map<const Eigen::Matrix4f> view_matrix(view.view.data());
  const Eigen::Map<const Eigen::Matrix4f> projection(view.projection.data());
  // Column 3 of the product is the pivot's position in clip space.
  const float clip_z = (projection * view_matrix * matrix).col(3).z();
  result.over = result.in_use || (clip_z >= 0.001f && ImGuizmo::IsOver(operation));
  ImGuizmo::PopID();
  return result;
}

}  // namespace

// Compares with the pivot at the start of the drag, not with the last frame, so rounding does not
// add up over a long drag. Only the fields of the given operation are filled in, besides the pivot
// position.
GizmoDelta ComputeGizmoDelta(GizmoOperation operation,
                             const Eigen::Matrix4d& start_pivot,
                             const Eigen::Matrix4d& current_pivot) {
  GizmoDelta delta;
  delta.operation = operation;
  delta.pivot = start_pivot.block<3, 1>(0, 3);
  switch (operation) {
    case GizmoOperation::kMove:
      delta.translation = current_pivot.block<3, 1>(0, 3) - delta.pivot;
      break;
    case GizmoOperation::kRotate:
      // The turn in world axes that leads from the start to now: from 30 to 75 degrees about z it
      // is 45 degrees about z.
      delta.rotation = RotationOf(current_pivot) * RotationOf(start_pivot).transpose();
      break;
    case GizmoOperation::kScale:
      delta.pivot_axes = RotationOf(start_pivot);
      for (int i = 0; i < 3; ++i) {
        const double start_length = start_pivot.block<3, 1>(0, i).norm();
        // The length of a matrix column is the scale along that axis: from 2 to 3 gives a factor
        // of 1.5. A column without length has no ratio and counts as unchanged.
        delta.factors[i] =
            start_length > 1e-12 ? current_pivot.block<3, 1>(0, i).norm() / start_length : 1.0;
      }
      break;
  }
  return delta;
}

// Works in world space and comes back through the parent's inverse, so entities under different
// parents move together. It begins from the start transform, so whatever the operation does not
// touch keeps its starting value.
Transform ApplyGizmoDelta(const GizmoDelta& delta, const GizmoStart& start) {
  Transform result = start.local;
  const Eigen::Matrix4d world = start.parent * start.local.ToMatrix();
  const Eigen::Vector3d p = world.block<3, 1>(0, 3);
  const Eigen::Matrix4d parent_inverse = AffineInverse(start.parent);
  switch (delta.operation) {
    case GizmoOperation::kMove:
      result.t = ApplyAffine(parent_inverse, p + delta.translation);
      break;
    case GizmoOperation::kRotate: {
      // A camera's pan and tilt are channels apart from its rotation. They are put on first so
      // that the turn applies to the direction seen, then the negated angles lead back to the
      // rotation to store.
      const Eigen::Matrix3d shown = ApplyPanTilt(world.block<3, 3>(0, 0), start.pan, start.tilt);
      Eigen::Matrix4d turned = Eigen::Matrix4d::Identity();
      turned.block<3, 3>(0, 0) = ApplyPanTilt(delta.rotation * shown, -start.pan, -start.tilt);
      // The position orbits the pivot: with the pivot at (1, 0, 0), a point at (3, 0, 0) turned 90
      // degrees about z lands at (1, 2, 0).
      turned.block<3, 1>(0, 3) = delta.pivot + delta.rotation * (p - delta.pivot);
      const Transform local = TransformFromMatrix(parent_inverse * turned);
      result.t = local.t;
      // An entity that may not rotate still orbits with the group. The decomposed scale is not
      // taken over, so a turn leaves the stored scale as it was.
      if (start.can_rotate) result.r = local.r;
      break;
    }
    case GizmoOperation::kScale: {
      const Eigen::Matrix3d& axes = delta.pivot_axes;
      // The offset from the pivot is read in the pivot's axes, stretched there and turned back.
      // With world axes, factors (2, 1, 1) and the pivot at (1, 0, 0), a point at (3, 4, 0) goes
      // to (5, 4, 0).
      const Eigen::Vector3d stretched =
          delta.pivot + axes * delta.factors.asDiagonal() * axes.transpose() * (p - delta.pivot);
      result.t = ApplyAffine(parent_inverse, stretched);
      // An entity that may not scale has still moved with the group by now; only its size stays.
      if (!start.can_scale) break;
      // A transform holds one scale per own axis and cannot shear, so each own axis takes the
      // factor of the pivot axis it lies closest to. For an entity turned 90 degrees about z,
      // factors (2, 1, 1) stretch its own y, which lies along the pivot's x.
      for (int i = 0; i < 3; ++i) {
        const Eigen::Vector3d own = world.block<3, 1>(0, i);
        // An axis shrunk to nothing has no direction to compare.
        if (own.squaredNorm() < 1e-24) continue;
        const Eigen::Vector3d dots = (axes.transpose() * own.normalized()).cwiseAbs();
        int axis = 0;
        // The comparisons are strict, so a tie goes to the earlier axis.
        if (dots[2] > dots[0] && dots[2] > dots[1]) {
          axis = 2;
        } else if (dots[1] > dots[0]) {
          axis = 1;
        }
        result.s[i] *= delta.factors[axis];
      }
      break;
    }
  }
  return result;
}

// The middle of the bounding box, not the average: for x values 0, 0 and 10 it is 5, so a cluster
// does not pull the pivot towards itself. No points give the origin.
Eigen::Vector3d BoundsCentre(const std::vector<Eigen::Vector3d>& points) {
  if (points.empty()) return Eigen::Vector3d::Zero();
  Eigen::Vector3d low = points.front();
  Eigen::Vector3d high = points.front();
  for (const Eigen::Vector3d& p : points) {
    low = low.cwiseMin(p);
    high = high.cwiseMax(p);
  }
  return (low + high) / 2.0;
}

ComposeGizmo::ComposeGizmo(std::shared_ptr<ComposeSession> session)
    : session_(std::move(session)) {}

// Runs once per drawn view: settles which operation is possible, draws the toolbar, then lets
// ImGuizmo work and turns its matrix into edits. The toolbar comes before the manipulation, so a
// click there counts in the same frame. True means that the gizmo is held or hovered.
bool ComposeGizmo::Draw(const SceneView& view) {
  ComposeSession& session = *session_;
  session.Update();
  const Entity* primary = session.PrimaryEntity();
  if (session.document() == nullptr || primary == nullptr ||
      primary->id == session.look_through_id()) {
    // The selection can vanish during a drag; the open gesture must be closed then too.
    EndDrag();
    return false;
  }
  if (const auto point = session.SelectedPathPoint(); point && point->entity == primary->id) {
    return DrawPathPoint(view, *primary, *point);
  }

  // A character alone cannot be scaled, but in a larger selection scaling still spreads positions,
  // and ApplyGizmoDelta spares the character's size. Rotation depends on the primary entity alone.
  const bool can_scale = !(session.selection().size() <= 1 && primary->character);
  const bool can_rotate = !primary->aim;
  if (!can_scale && operation_ == GizmoOperation::kScale) operation_ = GizmoOperation::kMove;
  if (!can_rotate && operation_ == GizmoOperation::kRotate) operation_ = GizmoOperation::kMove;

  // Keys do not switch the operation while text is typed or during a drag: the start and current
  // matrices would suddenly be read as another kind of change.
  if (ImGui::IsWindowHovered() && !ImGui::GetIO().WantTextInput &&
      !ImGui::IsMouseDown(ImGuiMouseButton_Left) && !ImGui::IsMouseDown(ImGuiMouseButton_Middle) &&
      !ImGuizmo::IsUsingAny()) {
    if (ImGui::IsKeyPressed(ImGuiKey_W, false)) operation_ = GizmoOperation::kMove;
    if (ImGui::IsKeyPressed(ImGuiKey_E, false) && can_rotate) {
      operation_ = GizmoOperation::kRotate;
    }
    if (ImGui::IsKeyPressed(ImGuiKey_R, false) && can_scale) operation_ = GizmoOperation::kScale;
  }

  const std::vector<std::string> roots = SelectedRoots();
  RenderToolbar(view, can_scale, can_rotate, roots.size() > 1);

  // During a drag ImGuizmo gets its own last matrix back, not one read from the edited entities,
  // whose scale floor and rounding would feed into the drag.
  const Eigen::Matrix4d pivot = dragging_ ? current_pivot_ : PivotMatrix(*primary, roots);
  Eigen::Matrix4f matrix = pivot.cast<float>();
  if (!matrix.allFinite()) {
    // Beyond float range or degenerate: no handles to draw or drag.
    EndDrag();
    return false;
  }
  // The ID stays the one the drag began with even if the primary entity changes; under another ID
  // ImGuizmo would not know the handle as held.
  const Manipulation m = Manipulate(view,
                                    dragging_ ? drag_id_ : primary->id,
                                    GizmoCode(operation_),
                                    local_axes_ ? ImGuizmo::LOCAL : ImGuizmo::WORLD,
                                    matrix);

  if (m.in_use && !dragging_) {
    // The order matters: the gesture opens before the Alt copy so that it covers both the copy and
    // the moves, the ID is taken while `primary` is still sure to be valid, and BeginDrag comes
    // last because it reads the selection and document as the copy left them.
    session.BeginGesture();
    dragging_ = true;
    drag_id_ = primary->id;
    if (ImGui::GetIO().KeyAlt) session.Duplicate(session.selection());
    BeginDrag(pivot);
  }
  if (m.changed && dragging_) {
    const bool back = BackAtStart(start_pivot_, matrix);
    current_pivot_ = back ? start_pivot_ : Eigen::Matrix4d(matrix.cast<double>());
    const GizmoDelta delta = ComputeGizmoDelta(operation_, start_pivot_, current_pivot_);
    std::vector<std::pair<std::string, Transform>> edits;
    edits.reserve(starts_.size());
    for (const GizmoStart& start : starts_) {
      if (back) {
        // Earlier frames of the drag have already stored other values, so the start transform is
        // written back, exactly and not by way of floats.
        edits.emplace_back(start.entity, start.local);
        continue;
      }
      // Computed from the start transform each time, so edits replace one another instead of
      // piling up.
      Transform t = ApplyGizmoDelta(delta, start);
      t.s = t.s.cwiseMax(kSmallestScale);
      // A singular parent, or a pivot beyond float range, leaves nothing sound to store.
      if (IsFinite(t)) edits.emplace_back(start.entity, t);
    }
    if (!edits.empty()) session.SetTransforms(EditName(operation_), edits);
  }
  // Comes after the edits so that a change in the releasing frame still belongs to the gesture.
  if (!m.in_use && dragging_) EndDrag();
  return m.in_use || m.over;
}

void ComposeGizmo::RenderToolbar(const SceneView& view,
                                 bool can_scale,
                                 bool can_rotate,
                                 bool several) {
  const ImGuiStyle& style = ImGui::GetStyle();
  // Leaves room for one row of controls above the toolbar.
  ImGui::SetCursorScreenPos(
      ImVec2(view.origin.x + style.WindowPadding.x,
             view.origin.y + style.WindowPadding.y + ImGui::GetFrameHeight() + 4.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(2.0f, 2.0f));
  const auto label = [](const Icon& icon, const char* id) {
    // ImGui shows only what precedes the ##, here the icon; the rest keeps the button's ID
    // distinct.
    return std::string(icon.utf8) + "##" + id;
  };
  if (ToggleButton(label(kIconArrowsUpDownLeftRight, "gizmo_move").c_str(),
                   operation_ == GizmoOperation::kMove,
                   Translate("Move (W)"))) {
    operation_ = GizmoOperation::kMove;
  }
  ImGui::SameLine();
  if (ToggleButton(label(kIconRotateRight, "gizmo_rotate").c_str(),
                   operation_ == GizmoOperation::kRotate,
                   Translate(can_rotate ? "Rotate (E)" : "It aims (Inspector): the aim turns it"),
                   can_rotate)) {
    operation_ = GizmoOperation::kRotate;
  }
  ImGui::SameLine();
  if (ToggleButton(
          label(kIconExpand, "gizmo_scale").c_str(),
          operation_ == GizmoOperation::kScale,
          Translate(can_scale ? "Scale (R)" : "A character keeps its size: use another character"),
          can_scale)) {
    operation_ = GizmoOperation::kScale;
  }
  ImGui::SameLine(0.0f, 10.0f);
  // Lit for the world's axes, hence the negation.
  if (ToggleButton(label(kIconGlobe, "gizmo_axes").c_str(),
                   !local_axes_,
                   Translate(local_axes_ ? "Along the entity's own axes (click: the world's)"
                                         : "Along the world's axes (click: the entity's own)"))) {
    local_axes_ = !local_axes_;
  }
  ImGui::SameLine();
  const char* pivot_tip =
      !several           ? "About the picked's origin (pick more to turn them about their middle)"
      : pivot_at_middle_ ? "About the middle of the picked (click: the last picked's origin)"
                         : "About the last picked's origin (click: the middle of the picked)";
  // With one root there is nothing to choose, so the button is off and disabled, but the stored
  // choice stays for the next larger selection.
  if (ToggleButton(label(kIconObjectGroup, "gizmo_pivot").c_str(),
                   several && pivot_at_middle_,
                   Translate(pivot_tip),
                   several)) {
    pivot_at_middle_ = !pivot_at_middle_;
  }
  ImGui::PopStyleVar();
}

bool ComposeGizmo::DrawPathPoint(const SceneView& view,
                                 const Entity& primary,
                                 const ComposeSession::PathPoint& point) {
  ComposeSession& session = *session_;
  // Given in the space of the entity's parent: it goes out through the parent's matrix and comes
  // back through the inverse.
  const std::optional<Eigen::Vector3d> position = session.PathPointPosition(point);
  if (!position) return false;
  const Eigen::Matrix4d parent = session.ParentWorldMatrix(primary);
  Eigen::Matrix4d handle = Eigen::Matrix4d::Identity();
  handle.block<3, 1>(0, 3) = ApplyAffine(parent, *position);
  Eigen::Matrix4f matrix = handle.cast<float>();
  if (!matrix.allFinite()) {
    EndDrag();
    return false;
  }
  const Manipulation m =
      Manipulate(view, "path_point", ImGuizmo::TRANSLATE, ImGuizmo::WORLD, matrix);
  // Needs no BeginDrag: one point moves, so the handle and the point's own start position are all
  // there is to remember.
  if (m.in_use && !dragging_) {
    session.BeginGesture();
    dragging_ = true;
    start_pivot_ = handle;
    path_start_ = *position;
  }
  if (m.changed && dragging_) {
    // Back at the start, the remembered position is used as it was, without the rounding of a trip
    // through floats and the parent's inverse.
    const Eigen::Vector3d moved =
        BackAtStart(start_pivot_, matrix)
            ? path_start_
            : ApplyAffine(AffineInverse(parent), matrix.block<3, 1>(0, 3).cast<double>());
    if (moved.allFinite()) session.MovePathPoint(point, moved);
  }
  if (!m.in_use && dragging_) EndDrag();
  return m.over || m.in_use;
}

std::vector<std::string> ComposeGizmo::SelectedRoots() const {
  const ComposeSession& session = *session_;
  if (session.document() == nullptr) return {};
  std::vector<std::string> roots = SelectionRoots(*session.document(), session.selection());
  // Draw shows no gizmo for a primary entity that is looked through; this keeps a group drag from
  // moving it as well.
  std::erase(roots, session.look_through_id());
  return roots;
}

Eigen::Matrix4d ComposeGizmo::PivotMatrix(const Entity& primary,
                                          const std::vector<std::string>& roots) const {
  const ComposeSession& session = *session_;
  const Eigen::Matrix4d world = session.WorldMatrix(primary);
  // With a single root, or about the origin, the pivot is the full world matrix, scale included;
  // the middle pivot below has the primary's rotation and unit scale.
  if (!pivot_at_middle_ || roots.size() <= 1) return world;
  std::vector<Eigen::Vector3d> positions;
  for (const std::string& id : roots) {
    if (const Entity* entity = session.document()->FindEntity(id)) {
      positions.push_back(session.WorldMatrix(*entity).block<3, 1>(0, 3));
    }
  }
  Eigen::Matrix4d pivot = Eigen::Matrix4d::Identity();
  pivot.block<3, 3>(0, 0) = RotationOf(world);
  pivot.block<3, 1>(0, 3) = BoundsCentre(positions);
  return pivot;
}

// Records what the whole drag is measured from. Parents and channel values are read once here, so
// what the drag itself changes does not shift its own reference.
void ComposeGizmo::BeginDrag(const Eigen::Matrix4d& pivot) {
  const ComposeSession& session = *session_;
  start_pivot_ = pivot;
  current_pivot_ = pivot;
  starts_.clear();
  for (const std::string& id : SelectedRoots()) {
    const Entity* entity = session.document()->FindEntity(id);
    if (entity == nullptr) continue;
    GizmoStart start;
    start.entity = id;
    start.parent = session.ParentWorldMatrix(*entity);
    start.local = session.LocalTransform(*entity);
    if (entity->camera) {
      start.pan = session.ChannelValue(*entity, KeyChannel::kPan);
      start.tilt = session.ChannelValue(*entity, KeyChannel::kTilt);
    }
    start.can_scale = !entity->character;
    start.can_rotate = !entity->aim;
    starts_.push_back(std::move(start));
  }
}

void ComposeGizmo::EndDrag() {
  // Makes the call harmless without a drag, so Draw can use it on its early exits and each
  // BeginGesture is matched by a single EndGesture.
  if (!dragging_) return;
  session_->EndGesture();
  dragging_ = false;
}

}  // namespace quorvel
