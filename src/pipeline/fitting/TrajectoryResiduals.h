// The residuals of the trajectory fit with their Jacobians, shared by the cost and the normal
// equations so that both always agree. Every residual is already divided by its sigma; a term
// costs ½|r|² times its weight unless a Cauchy loss applies.
#pragma once

#include <Eigen/Core>

#include <cmath>

namespace quorvel {

// Projections on or behind the camera plane are ignored.
inline constexpr double kMinProjectionDepth = 1e-6;
// Bones shorter than this give no direction, hence no Jacobian.
inline constexpr double kMinBoneLength = 1e-9;

// Reprojection of world point `X` through camera `P` against the observation (x, y):
// r = ((u - x), (v - y)) / sigma. Returns false (nothing written) when the depth w is not above
// kMinProjectionDepth. `jacobian` (may be null) receives dr/dX, rows
// (P0 - u P2) / (w sigma) and (P1 - v P2) / (w sigma).
inline bool ReprojectionResidual(const Eigen::Matrix<double, 3, 4>& P,
                                 const Eigen::Vector3d& X,
                                 double x,
                                 double y,
                                 double sigma,
                                 Eigen::Vector2d* residual,
                                 Eigen::Matrix<double, 2, 3>* jacobian) {
  const Eigen::Vector3d h = P.leftCols<3>() * X + P.col(3);
  const double w = h.z();
  if (!(w > kMinProjectionDepth)) return false;
  const double u = h.x() / w;
  const double v = h.y() / w;
  *residual = Eigen::Vector2d((u - x) / sigma, (v - y) / sigma);
  if (jacobian) {
    const double s = 1.0 / (w * sigma);
    jacobian->row(0) = (P.block<1, 3>(0, 0) - u * P.block<1, 3>(2, 0)) * s;
    jacobian->row(1) = (P.block<1, 3>(1, 0) - v * P.block<1, 3>(2, 0)) * s;
  }
  return true;
}

// Pixel distance of the projection of `X` from (x, y), or NaN when it is not in front.
inline double ReprojectionErrorPx(const Eigen::Matrix<double, 3, 4>& P,
                                  const Eigen::Vector3d& X,
                                  double x,
                                  double y) {
  Eigen::Vector2d r;
  if (!ReprojectionResidual(P, X, x, y, 1.0, &r, nullptr)) return std::nan("");
  return r.norm();
}

// Bone length residual rho = (|pa - pb| - length) / sigma. `direction` (may be null) receives
// n = (pa - pb) / (|pa - pb| sigma), the Jacobian row of rho with respect to pa (and -n with
// respect to pb). Returns false, with only rho written, when the bone is shorter than
// kMinBoneLength.
inline bool BoneResidual(const Eigen::Vector3d& pa,
                         const Eigen::Vector3d& pb,
                         double length,
                         double sigma,
                         double* rho,
                         Eigen::Vector3d* direction) {
  const Eigen::Vector3d d = pa - pb;
  const double l = d.norm();
  *rho = (l - length) / sigma;
  if (l < kMinBoneLength) return false;
  if (direction) *direction = d / (l * sigma);
  return true;
}

// Acceleration residual (next - 2 current + previous) / s; its Jacobians are I / s, -2 I / s
// and I / s.
inline Eigen::Vector3d AccelerationResidual(const Eigen::Vector3d& previous,
                                            const Eigen::Vector3d& current,
                                            const Eigen::Vector3d& next,
                                            double s) {
  return (next - 2.0 * current + previous) / s;
}

// Floor residual z / sigma of a floor keypoint, active when its height is not >= 0 (below the
// floor or not a number); its Jacobian is (0, 0, 1 / sigma).
inline bool FloorActive(double z) { return !(z >= 0.0); }

// Anchor residual (p - target) / sigma; Jacobian I / sigma.
inline Eigen::Vector3d AnchorResidual(const Eigen::Vector3d& p,
                                      const Eigen::Vector3d& target,
                                      double sigma) {
  return (p - target) / sigma;
}

// Contact step residual (current - previous) / sigma, weighted by w(t) w(t-1); Jacobians
// -I / sigma and I / sigma.
inline Eigen::Vector3d ContactResidual(const Eigen::Vector3d& previous,
                                       const Eigen::Vector3d& current,
                                       double sigma) {
  return (current - previous) / sigma;
}

// Cauchy loss of a squared normalised residual q with scale c: (c² / 2) log(1 + q / c²);
// a scale of 0 or less gives the plain ½q.
inline double CauchyCost(double q, double c) {
  if (!(c > 0.0)) return 0.5 * q;
  const double c2 = c * c;
  return 0.5 * c2 * std::log1p(q / c2);
}

// The IRLS weight of the Cauchy loss, its derivative with respect to ½q: 1 / (1 + q / c²);
// 1 for a scale of 0 or less.
inline double CauchyWeight(double q, double c) {
  if (!(c > 0.0)) return 1.0;
  return 1.0 / (1.0 + q / (c * c));
}

}  // namespace quorvel
