// Helpers the composition view's tools and the Inspector share: projecting world points onto
// the view, drawing world segments clipped in front of the eye, and the world ray under a
// screen point.
//
// Thread safety: pure functions (DrawWorldLine writes only the given draw list); any thread.
#pragma once

#include "compose/document/CompositionDocument.h"
#include "render/SceneView.h"

#include <Eigen/Core>
#include <imgui.h>

#include <algorithm>
#include <optional>

namespace quorvel {

// Eye-space depth in front of which points and segment ends count as visible: the eye looks
// down its −z, and a point at z above −kViewNearZ is behind the eye or too close to it.
inline constexpr double kViewNearZ = 0.02;

// A ray in world space: its origin and unit direction.
struct WorldRay {
  Eigen::Vector3d origin = Eigen::Vector3d::Zero();
  Eigen::Vector3d direction = Eigen::Vector3d::Zero();
};

// The tangent of half the horizontal field of view: the sensor's width over twice the focal
// length (at least 0.001 mm), both in millimetres.
inline double HalfFovTangent(const CameraComponent& camera) {
  return camera.sensor_mm.x() / (2.0 * std::max(0.001, camera.focal_mm));
}

// Where `point` lands on the view's screen rectangle (y grows downward); none when it lies less
// than kViewNearZ in front of the eye.
std::optional<ImVec2> WorldToScreen(const SceneView& view, const Eigen::Vector3d& point);

// Draws the world segment from `a` to `b` into `list`. Ends behind the near depth are moved
// along the segment onto it, so a segment running behind the eye never mirrors onto the screen;
// a segment wholly behind draws nothing.
void DrawWorldLine(const SceneView& view,
                   ImDrawList* list,
                   const Eigen::Vector3d& a,
                   const Eigen::Vector3d& b,
                   ImU32 colour,
                   float thickness);

// The world ray under the screen point `mouse`: from the near plane's point toward the far
// plane's, the direction normalised when it has length.
WorldRay MouseRay(const SceneView& view, ImVec2 mouse);

}  // namespace quorvel
