/*
 * Turns world points into screen pixels and screen pixels back into world rays with the view and
 * projection matrices of a SceneView. Matrices are widened to double first. Points pass through
 * eye space, where the near depth is tested or the segment is cut, before the perspective divide
 * gives pixels.
 */
#include "ui/compose/ComposeViewHelpers.h"

#include <Eigen/LU>

namespace quorvel {
namespace {

Eigen::Matrix4d ToDouble(const Mat4f& m) {
  return Eigen::Map<const Eigen::Matrix4f>(m.data()).cast<double>();
}

Eigen::Vector3d ToEye(const SceneView& view, const Eigen::Vector3d& point) {
  return (ToDouble(view.view) * point.homogeneous()).head<3>();
}

// The screen point of an eye-space point in front of the near depth.
ImVec2 EyeToScreen(const SceneView& view, const Eigen::Vector3d& eye) {
  // The divide by w needs a depth in front of the eye, so callers test or cut against kViewNearZ
  // first.
  const Eigen::Vector4d clip = ToDouble(view.projection) * eye.homogeneous();
  const double ndc_x = clip.x() / clip.w();
  const double ndc_y = clip.y() / clip.w();
  return {static_cast<float>(view.origin.x + view.size.x * (0.5 + 0.5 * ndc_x)),
          static_cast<float>(view.origin.y + view.size.y * (0.5 - 0.5 * ndc_y))};
}

}  // namespace

std::optional<ImVec2> WorldToScreen(const SceneView& view, const Eigen::Vector3d& point) {
  const Eigen::Vector3d eye = ToEye(view, point);
  // Written as a negated comparison so that a NaN depth is refused too.
  if (!(eye.z() <= -kViewNearZ)) return std::nullopt;
  return EyeToScreen(view, eye);
}

void DrawWorldLine(const SceneView& view,
                   ImDrawList* list,
                   const Eigen::Vector3d& a,
                   const Eigen::Vector3d& b,
                   ImU32 colour,
                   float thickness) {
  Eigen::Vector3d ea = ToEye(view, a);
  Eigen::Vector3d eb = ToEye(view, b);
  const bool a_behind = !(ea.z() <= -kViewNearZ);
  const bool b_behind = !(eb.z() <= -kViewNearZ);
  if (a_behind && b_behind) return;
  // Only one end is behind here, so the two depths differ and the cut is well defined.
  const auto cut = [](const Eigen::Vector3d& behind, const Eigen::Vector3d& front) {
    // With front z −1.02 and behind z 0.98, s is (−0.02 + 1.02) / 2 = 0.5, halfway along the
    // segment.
    const double s = (-kViewNearZ - front.z()) / (behind.z() - front.z());
    Eigen::Vector3d p = front + s * (behind - front);
    // Set outright, so rounding cannot leave the end a hair off the near depth.
    p.z() = -kViewNearZ;
    return p;
  };
  if (a_behind) ea = cut(ea, eb);
  if (b_behind) eb = cut(eb, ea);
  if (!ea.allFinite() || !eb.allFinite()) return;
  list->AddLine(EyeToScreen(view, ea), EyeToScreen(view, eb), colour, thickness);
}

WorldRay MouseRay(const SceneView& view, ImVec2 mouse) {
  const double ndc_x = 2.0 * (mouse.x - view.origin.x) / view.size.x - 1.0;
  const double ndc_y = 1.0 - 2.0 * (mouse.y - view.origin.y) / view.size.y;
  const Eigen::Matrix4d inverse = (ToDouble(view.projection) * ToDouble(view.view)).inverse();
  // Depths −1 and 1 are the clip volume's two ends; both points need the divide by w after the
  // inverse.
  const Eigen::Vector4d near_h = inverse * Eigen::Vector4d(ndc_x, ndc_y, -1.0, 1.0);
  const Eigen::Vector4d far_h = inverse * Eigen::Vector4d(ndc_x, ndc_y, 1.0, 1.0);
  WorldRay ray;
  ray.origin = near_h.head<3>() / near_h.w();
  ray.direction = far_h.head<3>() / far_h.w() - ray.origin;
  const double length = ray.direction.norm();
  if (length > 0.0) ray.direction /= length;
  return ray;
}

}  // namespace quorvel
