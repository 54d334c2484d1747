/*
 * Composes orientations from turns about z and x, and recovers a rotation from a scaled matrix.
 * LookAt solves pitch before yaw, because pitch alone sets the height of the viewing direction and
 * a turn about z leaves that height unchanged.
 */
#include "compose/evaluation/SceneMath.h"

#include <Eigen/Geometry>
#include <Eigen/SVD>

#include <algorithm>
#include <cmath>

namespace quorvel {

Eigen::Matrix3d RotationZ(double a) {
  return Eigen::AngleAxisd(a, Eigen::Vector3d::UnitZ()).toRotationMatrix();
}

Eigen::Matrix3d RotationX(double a) {
  return Eigen::AngleAxisd(a, Eigen::Vector3d::UnitX()).toRotationMatrix();
}

std::optional<Eigen::Matrix3d> LookAt(const Eigen::Vector3d& position,
                                      const Eigen::Vector3d& target,
                                      const Eigen::Vector2d& frame,
                                      double tan_h,
                                      double tan_v) {
  const Eigen::Vector3d v = target - position;
  const double length = v.norm();
  // Written as a negated comparison so that a NaN length is refused too.
  if (!(length >= 1e-6)) return std::nullopt;
  const Eigen::Vector3d n = v / length;
  if (!(std::hypot(n.x(), n.y()) >= 1e-6)) return std::nullopt;
  const Eigen::Vector3d d = Eigen::Vector3d(tan_h * frame.x(), 1.0, tan_v * frame.y()).normalized();
  // Solves hypot(d.y, d.z) · sin(pitch + atan2(d.z, d.y)) = n.z. With a centred frame and n = (0,
  // 0.6, 0.8), pitch is asin(0.8), about 53 degrees. The clamp keeps asin defined when the ratio
  // leaves [-1, 1].
  const double pitch =
      std::asin(std::clamp(n.z() / std::hypot(d.y(), d.z()), -1.0, 1.0)) - std::atan2(d.z(), d.y());
  const Eigen::Matrix3d rx = RotationX(pitch);
  const Eigen::Vector3d turned = rx * d;
  // For a centred target along +X this is 0 - 90 = -90 degrees, which takes +Y to +X.
  const double yaw = std::atan2(n.y(), n.x()) - std::atan2(turned.y(), turned.x());
  return RotationZ(yaw) * rx;
}

Eigen::Matrix3d ApplyPanTilt(const Eigen::Matrix3d& m, double pan_deg, double tilt_deg) {
  const double to_rad = M_PI / 180.0;
  return RotationZ(-pan_deg * to_rad) * m * RotationX(tilt_deg * to_rad);
}

Eigen::Matrix3d RotationPart(const Eigen::Matrix3d& m) {
  if (!m.allFinite()) return Eigen::Matrix3d::Identity();
  const Eigen::JacobiSVD<Eigen::Matrix3d> svd(m, Eigen::ComputeFullU | Eigen::ComputeFullV);
  // Eigen sorts singular values in decreasing order, so column 2 belongs to the smallest.
  Eigen::Matrix3d v = svd.matrixV();
  // A reflection (negative scale) or a lost axis (scale 0) would make U·Vᵀ improper: flipping
  // the axis of the smallest singular value keeps the rotation proper and nearest.
  if ((svd.matrixU() * v.transpose()).determinant() < 0.0) v.col(2) = -v.col(2);
  const Eigen::Matrix3d r = svd.matrixU() * v.transpose();
  return r.allFinite() ? r : Eigen::Matrix3d::Identity();
}

}  // namespace quorvel
