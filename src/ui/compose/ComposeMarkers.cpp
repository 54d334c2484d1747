/*
 * Draws the camera and light symbols of the composition view each frame and tells the caller which
 * one the mouse is over. Draw brings the session up to date, then walks the entities in document
 * order, building one Marker from each world matrix and handing it to the camera, point light or
 * sun routine. Those routines project world points through the SceneView, so parts of fixed pixel
 * size and parts with a true world size mix in one symbol. Besides drawing, Draw writes the free
 * camera's pose back into the session.
 */
#include "ui/compose/ComposeMarkers.h"

#include "app/toolkit/ThemePalette.h"
#include "compose/editing/DocumentOperations.h"
#include "ui/compose/ComposeViewHelpers.h"

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace quorvel {
namespace {

constexpr float kHoverRadius = 12.0f;
constexpr double kPi = 3.14159265358979323846;

// Channels are limited to 0..1 before packing, so a colour of (2, 0.5, -1) is drawn as (1, 0.5,
// 0). Nothing but the light's colour counts here; the caller picks the alpha.
ImU32 LightColour(const LightComponent& light, float alpha) {
  const Eigen::Vector3d c = light.color.cwiseMax(0.0).cwiseMin(1.0);
  return ImGui::ColorConvertFloat4ToU32(ImVec4(
      static_cast<float>(c.x()), static_cast<float>(c.y()), static_cast<float>(c.z()), alpha));
}

// One marker's place and look for this frame.
struct Marker {
  Eigen::Vector3d position;
  Eigen::Matrix3d axes;  // the rotation of its world matrix, without scale
  float thickness = 1.25f;
  bool selected = false;
  bool hovered = false;
};

// The pyramid's base lies half a unit along the local Y axis, the way the camera looks, with local
// Z as up. The symbol is measured in world units, so it shrinks with distance.
void DrawCamera(const SceneView& view,
                ImDrawList* list,
                const Marker& m,
                const CameraComponent& camera,
                double aspect,
                ImU32 colour) {
  // Half the width of the base at distance 0.5: a half-angle tangent of 0.5 gives e = 0.25, and
  // with an aspect of 2 the half height d is 0.125. The lower bound on the aspect keeps a zero
  // from dividing.
  const double e = 0.5 * HalfFovTangent(camera);
  const double d = e / std::max(0.001, aspect);
  const Eigen::Vector3d x = m.axes.col(0);
  const Eigen::Vector3d centre = m.position + 0.5 * m.axes.col(1);
  const Eigen::Vector3d z = m.axes.col(2);
  // The corners run round the rectangle in order, since the loop joins each to the next and the
  // modulo closes the last to the first.
  const std::array<Eigen::Vector3d, 4> corners = {centre - e * x - d * z,
                                                  centre + e * x - d * z,
                                                  centre + e * x + d * z,
                                                  centre - e * x + d * z};
  for (std::size_t i = 0; i < corners.size(); ++i) {
    DrawWorldLine(view, list, m.position, corners[i], colour, m.thickness);
    DrawWorldLine(view, list, corners[i], corners[(i + 1) % corners.size()], colour, m.thickness);
  }
  // The up triangle stands just clear of the top edge, which is at 1.0 d: its base is at 1.1 d and
  // its tip at 1.5 d.
  const Eigen::Vector3d apex = centre + 1.5 * d * z;
  const Eigen::Vector3d left = centre - 0.35 * e * x + 1.1 * d * z;
  const Eigen::Vector3d right = centre + 0.35 * e * x + 1.1 * d * z;
  DrawWorldLine(view, list, left, apex, colour, m.thickness);
  DrawWorldLine(view, list, apex, right, colour, m.thickness);
  DrawWorldLine(view, list, right, left, colour, m.thickness);
}

void DrawPointLight(const SceneView& view,
                    ImDrawList* list,
                    const Marker& m,
                    const LightComponent& light) {
  // A centre that has no screen position loses only the disc and ring; the reach circles below are
  // still tried, as part of them may be in view.
  if (const auto at = WorldToScreen(view, m.position)) {
    list->AddCircleFilled(*at, 6.0f, LightColour(light, 1.0f));
    const float ring_thickness = m.selected || m.hovered ? 2.0f : 1.25f;
    if (m.selected) {
      list->AddCircle(*at, 9.0f, IM_COL32(255, 255, 255, 240), 0, ring_thickness);
    } else {
      list->AddCircle(*at, 7.5f, IM_COL32(0, 0, 0, 160), 0, ring_thickness);
    }
  }
  if (!m.selected) return;
  // The reach of the light as three world circles, in the world's XY, XZ and YZ planes.
  constexpr int kSegments = 48;
  const ImU32 colour = LightColour(light, 0.55f);
  // Each pair names the two axes a circle runs in; the third coordinate stays that of the light.
  const std::array<std::pair<int, int>, 3> planes = {{{0, 1}, {0, 2}, {1, 2}}};
  for (const auto& [u, v] : planes) {
    const auto point = [&](int k) {
      const double angle = 2.0 * kPi * k / kSegments;
      Eigen::Vector3d p = m.position;
      p[u] += light.range * std::cos(angle);
      p[v] += light.range * std::sin(angle);
      return p;
    };
    // Each step is 7.5 degrees, and the last one ends at k = 48, a full turn, which closes the
    // circle.
    for (int k = 0; k < kSegments; ++k) {
      DrawWorldLine(view, list, point(k), point(k + 1), colour, 1.0f);
    }
  }
}

void DrawSun(const SceneView& view,
             ImDrawList* list,
             const Marker& m,
             const LightComponent& light) {
  const ImU32 colour = LightColour(light, m.selected || m.hovered ? 1.0f : 0.85f);
  // The direction line follows the local Y axis for 0.8 world units. It is drawn before the early
  // return below, so it does not depend on the sun's own position being on screen.
  const Eigen::Vector3d tip = m.position + 0.8 * m.axes.col(1);
  DrawWorldLine(view, list, m.position, tip, colour, m.thickness);
  if (const auto at = WorldToScreen(view, tip)) list->AddCircleFilled(*at, 3.0f, colour);
  const auto at = WorldToScreen(view, m.position);
  if (!at) return;
  list->AddCircle(*at, 7.0f, colour, 0, m.thickness);
  // Eight rays at 45 degree steps, laid out in pixels from 10 to 14 around the centre, just
  // outside the ring of radius 7, so they keep their size at any distance.
  for (int k = 0; k < 8; ++k) {
    const float angle = static_cast<float>(k * kPi / 4.0);
    const ImVec2 direction(std::cos(angle), std::sin(angle));
    list->AddLine(ImVec2(at->x + 10.0f * direction.x, at->y + 10.0f * direction.y),
                  ImVec2(at->x + 14.0f * direction.x, at->y + 14.0f * direction.y),
                  colour,
                  m.thickness);
  }
}

}  // namespace

ComposeMarkers::ComposeMarkers(std::shared_ptr<ComposeSession> session)
    : session_(std::move(session)) {}

std::string ComposeMarkers::Draw(const SceneView& view) {
  ComposeSession& session = *session_;
  session.Update();
  // This copy of the pointer keeps the document alive for the whole call; hovered_entity points
  // into it until the tooltip is set.
  const std::shared_ptr<const CompositionDocument> document = session.document();
  if (document == nullptr) return {};

  // While a camera is looked through, the view belongs to that camera, so the stored pose stays
  // the last one of the free view.
  if (session.look_through_id().empty()) {
    Eigen::Matrix4d pose =
        Eigen::Map<const Eigen::Matrix4f>(view.view.data()).cast<double>().inverse();
    // The inverse is taken of a matrix widened from float; writing the last row exactly keeps
    // rounding out of it, so the pose stays affine.
    pose.row(3) << 0.0, 0.0, 0.0, 1.0;
    session.editor_view_pose = pose;
  }

  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 view_end(view.origin.x + view.size.x, view.origin.y + view.size.y);
  list->PushClipRect(view.origin, view_end, true);
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  // The right and bottom edges are outside the view, the left and top ones inside. The window test
  // also rules out a mouse that is over another window lying on top.
  const bool hover_testing = ImGui::IsWindowHovered() && view.origin.x <= mouse.x &&
                             mouse.x < view_end.x && view.origin.y <= mouse.y &&
                             mouse.y < view_end.y;

  const std::shared_ptr<const CompositionState>& state = session.state();
  const double time = state != nullptr ? state->time : 0.0;
  const std::string& seen_camera = document->CameraAt(time);
  const ImU32 accent = ImGui::ColorConvertFloat4ToU32(kDarkPalette.accent);

  std::string hovered_id;
  const Entity* hovered_entity = nullptr;
  // Only a marker closer than 12 pixels can be hit, and each hit lowers the limit: with markers at
  // 8 and then 5 pixels, the id of the second is returned. At equal distance the earlier entity
  // keeps it.
  float best = kHoverRadius;
  for (const Entity& entity : document->entities) {
    if (!entity.camera && !entity.light) continue;
    // The sampled visibility decides, not a stored flag, so a keyed entity loses its marker while
    // its value is below 0.5.
    if (session.ChannelValue(entity, KeyChannel::kVisibility) < 0.5) continue;
    // The view sits at the tip of this camera's own pyramid, so its lines would only clutter the
    // picture.
    if (entity.id == session.look_through_id()) continue;

    const Eigen::Matrix4d world = session.WorldMatrix(entity);
    Marker m;
    m.position = world.block<3, 1>(0, 3);
    // Taking the rotation alone keeps a scaled entity or parent from stretching the symbol.
    m.axes = TransformFromMatrix(world).r.toRotationMatrix();
    m.selected = session.IsSelected(entity.id);
    // A camera is hit at the middle of its pyramid, 0.25 along an axis 0.5 long, rather than at
    // its tip; a light at its centre.
    const Eigen::Vector3d anchor =
        entity.camera ? Eigen::Vector3d(m.position + 0.25 * m.axes.col(1)) : m.position;
    if (hover_testing) {
      if (const auto at = WorldToScreen(view, anchor)) {
        const float distance = std::hypot(at->x - mouse.x, at->y - mouse.y);
        if (distance < best) {
          best = distance;
          hovered_id = entity.id;
          hovered_entity = &entity;
          m.hovered = true;
        }
      }
    }
    m.thickness = m.selected ? 2.5f : (m.hovered ? 2.0f : 1.25f);

    // The line to the aim point is drawn for a selected entity only, and needs an evaluated pose
    // that holds such a point.
    if (m.selected && entity.aim && state != nullptr && state->pose != nullptr) {
      const EntityPose* posed = state->pose->Find(entity.id);
      if (posed != nullptr && posed->aim_point) {
        const ImU32 aim_colour = IM_COL32(255, 255, 255, 110);
        DrawWorldLine(view, list, m.position, *posed->aim_point, aim_colour, 1.0f);
        if (const auto at = WorldToScreen(view, *posed->aim_point)) {
          list->AddCircle(*at, 6.0f, aim_colour, 0, 1.5f);
        }
      }
    }

    if (entity.camera) {
      // Selection wins over the accent, which marks the camera the composition shows at the
      // current time.
      const ImU32 colour = m.selected                 ? IM_COL32(255, 255, 255, 240)
                           : entity.id == seen_camera ? accent
                                                      : IM_COL32(200, 202, 212, 200);
      // The sampled values make the pyramid follow an animated camera; without a sample the
      // entity's own component is used.
      const CameraComponent camera = session.SampledCamera(entity).value_or(*entity.camera);
      DrawCamera(view, list, m, camera, document->aspect, colour);
    } else if (entity.light->kind == LightKind::kPoint) {
      DrawPointLight(view, list, m, *entity.light);
    } else {
      DrawSun(view, list, m, *entity.light);
    }
  }
  list->PopClipRect();
  if (hovered_entity != nullptr) ImGui::SetTooltip("%s", hovered_entity->name.c_str());
  return hovered_id;
}

}  // namespace quorvel
