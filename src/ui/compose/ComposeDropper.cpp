/*
 * Turns a drag of a placeable over the composition view into a wireframe ghost and, on release,
 * into an added entity. HandleDrop first checks the payload and what the session holds, then casts
 * the mouse ray against the evaluated pose. The one hit point goes both to PlaceDropPreview and to
 * the session's Add, so the entity is added at the point where the ghost stood. The ghost is built
 * from world-space segments passed to DrawWorldLine. The dropper keeps no state of its own between
 * frames except the shared session, so the ghost simply stops being drawn when a check fails.
 */
#include "ui/compose/ComposeDropper.h"

#include "app/toolkit/Theme.h"
#include "compose/document/PrimitiveMesh.h"
#include "ui/compose/ComposeViewHelpers.h"
#include "ui/compose/RayPicking.h"

#include <imgui_internal.h>

#include <cmath>
#include <utility>

namespace quorvel {
namespace {

// Steps of 7.5 degrees: a chord strays from the true circle by about 0.2 percent of the radius.
constexpr int kEllipseSegments = 48;
constexpr double kPi = 3.14159265358979323846;

// An ellipse of 48 segments around `centre` with semi-axes `a` along `u` and `b` along `v`.
void DrawEllipse(const SceneView& view,
                 ImDrawList* list,
                 const Eigen::Vector3d& centre,
                 const Eigen::Vector3d& u,
                 const Eigen::Vector3d& v,
                 double a,
                 double b,
                 ImU32 colour,
                 float thickness) {
  // Starts at angle 0, the tip of the `a` axis. The last step, i = 48, is the full turn and closes
  // the curve there. `u` and `v` must be perpendicular unit vectors for `a` and `b` to be lengths
  // in metres.
  Eigen::Vector3d previous = centre + a * u;
  for (int i = 1; i <= kEllipseSegments; ++i) {
    const double angle = 2.0 * kPi * i / kEllipseSegments;
    const Eigen::Vector3d next = centre + a * std::cos(angle) * u + b * std::sin(angle) * v;
    DrawWorldLine(view, list, previous, next, colour, thickness);
    previous = next;
  }
}

// The rectangle (x ± hx, y ± hy) at height z.
void DrawRectangle(const SceneView& view,
                   ImDrawList* list,
                   const Eigen::Vector3d& p,
                   double hx,
                   double hy,
                   double z,
                   ImU32 colour,
                   float thickness) {
  // Listed in order around the rectangle, so that neighbours share an edge; another order would
  // draw diagonals. Only x and y of `p` count, which lets the box reuse one point for its base and
  // its top.
  const Eigen::Vector3d corners[4] = {{p.x() - hx, p.y() - hy, z},
                                      {p.x() + hx, p.y() - hy, z},
                                      {p.x() + hx, p.y() + hy, z},
                                      {p.x() - hx, p.y() + hy, z}};
  // The modulo joins corner 3 back to corner 0.
  for (int i = 0; i < 4; ++i) {
    DrawWorldLine(view, list, corners[i], corners[(i + 1) % 4], colour, thickness);
  }
}

}  // namespace

void PlaceDropPreview(const SceneView& view,
                      ImDrawList* list,
                      PrimitiveShape shape,
                      const Eigen::Vector3d& size,
                      const Eigen::Vector3d& point,
                      ImU32 colour) {
  const double hx = 0.5 * size.x();
  const double hy = 0.5 * size.y();
  const double h = size.z();
  const double x = point.x();
  const double y = point.y();
  const double z = point.z();
  const Eigen::Vector3d ex = Eigen::Vector3d::UnitX();
  const Eigen::Vector3d ey = Eigen::Vector3d::UnitY();
  const Eigen::Vector3d ez = Eigen::Vector3d::UnitZ();
  const auto line = [&](const Eigen::Vector3d& a, const Eigen::Vector3d& b, float thickness) {
    DrawWorldLine(view, list, a, b, colour, thickness);
  };
  switch (shape) {
    // `size` is not used for a mesh: a fixed marker is drawn, a circle of 0.25 m radius with a
    // stem as tall.
    case PrimitiveShape::kMesh:
      DrawEllipse(view, list, point, ex, ey, 0.25, 0.25, colour, 1.0f);
      line(point, point + 0.25 * ez, 1.5f);
      break;
    case PrimitiveShape::kBox:
      DrawRectangle(view, list, point, hx, hy, z, colour, 1.5f);
      DrawRectangle(view, list, point, hx, hy, z + h, colour, 1.5f);
      for (const double sx : {-hx, hx}) {
        for (const double sy : {-hy, hy}) line({x + sx, y + sy, z}, {x + sx, y + sy, z + h}, 1.5f);
      }
      break;
    case PrimitiveShape::kCylinder:
      DrawEllipse(view, list, point, ex, ey, hx, hy, colour, 1.0f);
      DrawEllipse(view, list, point + h * ez, ex, ey, hx, hy, colour, 1.0f);
      // Uprights at the ends of the two semi-axes, where the base and top ellipses are sure to
      // have a point.
      for (const Eigen::Vector3d& side : {Eigen::Vector3d(hx, 0.0, 0.0),
                                          Eigen::Vector3d(-hx, 0.0, 0.0),
                                          Eigen::Vector3d(0.0, hy, 0.0),
                                          Eigen::Vector3d(0.0, -hy, 0.0)}) {
        line(point + side, point + side + h * ez, 1.5f);
      }
      break;
    case PrimitiveShape::kSphere: {
      // Raised by half the height so that the lowest point touches the surface. One ellipse in
      // each coordinate plane also shows unequal sizes correctly, as an ellipsoid.
      const Eigen::Vector3d centre(x, y, z + 0.5 * h);
      DrawEllipse(view, list, centre, ex, ey, hx, hy, colour, 1.0f);
      DrawEllipse(view, list, centre, ex, ez, hx, 0.5 * h, colour, 1.0f);
      DrawEllipse(view, list, centre, ey, ez, hy, 0.5 * h, colour, 1.0f);
      break;
    }
    case PrimitiveShape::kPlane:
      DrawRectangle(view, list, point, hx, hy, z, colour, 1.5f);
      break;
    case PrimitiveShape::kWedge: {
      DrawRectangle(view, list, point, hx, hy, z, colour, 1.5f);
      // The high edge is on the +y side: the face there is upright, and the slope runs down to the
      // base edge at -y.
      const Eigen::Vector3d top_left(x - hx, y + hy, z + h);
      const Eigen::Vector3d top_right(x + hx, y + hy, z + h);
      line(top_left, top_right, 1.5f);
      line({x - hx, y + hy, z}, top_left, 1.5f);
      line({x + hx, y + hy, z}, top_right, 1.5f);
      line({x - hx, y - hy, z}, top_left, 1.5f);
      line({x + hx, y - hy, z}, top_right, 1.5f);
      break;
    }
    default:
      break;
  }
}

ComposeDropper::ComposeDropper(std::shared_ptr<ComposeSession> session)
    : session_(std::move(session)) {}

void ComposeDropper::HandleDrop(const SceneView& view) {
  // Only peeks at the drag in progress and is null without one, so frames without a placeable drag
  // end here.
  const ImGuiPayload* payload = ImGui::GetDragDropPayload();
  if (payload == nullptr || !payload->IsDataType(kPlaceablePayload)) return;
  const std::shared_ptr<const CompositionState>& state = session_->state();
  // The slot says what is dragged, the pose is what the ray is tested against, and the document is
  // what receives the entity.
  if (!session_->dragged_placeable || !state || !state->pose || !session_->document()) return;

  // The target is the view's whole rectangle rather than the last item drawn.
  const ImRect rect(view.origin, ImVec2(view.origin.x + view.size.x, view.origin.y + view.size.y));
  if (!ImGui::BeginDragDropTargetCustom(rect, ImGui::GetID("##place"))) return;
  const WorldRay ray = MouseRay(view, ImGui::GetIO().MousePos);
  if (const std::optional<Eigen::Vector3d> point =
          RaySurfacePoint(*state->pose, ray.origin, ray.direction)) {
    // A copy: adding changes the session the slot lives in.
    const ComposeSession::Placeable placeable = *session_->dragged_placeable;
    ImVec4 accent = ActivePalette().accent;
    accent.w = 0.9f;
    PlaceDropPreview(view,
                     ImGui::GetWindowDrawList(),
                     placeable.shape,
                     PrimitiveDefaults(placeable.shape).size,
                     *point,
                     ImGui::ColorConvertFloat4ToU32(accent));
    // Reached only with a surface point, so a release elsewhere adds nothing. Without the flag for
    // accepting before delivery, ImGui returns null here until the mouse button is let go; the
    // flag given suppresses its own highlight, as the ghost marks the target.
    const ImGuiPayload* delivered =
        ImGui::AcceptDragDropPayload(kPlaceablePayload, ImGuiDragDropFlags_AcceptNoDrawDefaultRect);
    if (delivered != nullptr && delivered->IsDelivery()) {
      session_->Add(placeable, std::string(), *point);
      session_->focus_view_requested = true;
    }
  }
  // Owed for each target that was opened, also when the ray met nothing.
  ImGui::EndDragDropTarget();
}

}  // namespace quorvel
