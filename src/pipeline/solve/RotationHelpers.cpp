/*
 * Splits and builds rotations by projection and cross products, with thresholds that catch
 * directions too short or too parallel to divide by. The functions keep no state and can be called
 * in any order; the zero-preserving normalisation underlies the angle, frame and axis functions.
 */
#include "pipeline/solve/RotationHelpers.h"

#include "skeleton/SkeletonPose.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quorvel {

Eigen::Vector3d NormalisedOrZero(const Eigen::Vector3d& v) {
  const double squared = v.squaredNorm();
  return squared > 0.0 ? Eigen::Vector3d(v / std::sqrt(squared)) : v;
}

double SignedAngleAbout(const Eigen::Vector3d& a,
                        const Eigen::Vector3d& b,
                        const Eigen::Vector3d& axis) {
  // Rounding can push the dot product of two unit vectors just past 1, where acos gives NaN, hence
  // the clamp. A zero input gives a dot of 0 and a zero cross product, so the result is +pi/2.
  const double c = std::clamp(NormalisedOrZero(a).dot(NormalisedOrZero(b)), -1.0, 1.0);
  const double theta = std::acos(c);
  // Only the sign matters, so neither the axis nor the cross product is normalised.
  return axis.dot(a.cross(b)) >= 0.0 ? theta : -theta;
}

Eigen::Quaterniond FrameRotation(const Eigen::Vector3d& primary,
                                 const Eigen::Vector3d& secondary,
                                 int mode) {
  const Eigen::Vector3d y = NormalisedOrZero(primary);
  Eigen::Vector3d v = mode == 1 ? y.cross(secondary) : secondary.cross(y);
  // The secondary keeps its own length here, so one of 1e-7 takes the fallback even at right
  // angles to Y.
  if (v.norm() < 1e-6) {
    // The negated test also sends a NaN component to world Y.
    const Eigen::Vector3d e =
        std::abs(y.x()) < 0.9 ? Eigen::Vector3d::UnitX() : Eigen::Vector3d::UnitY();
    v = y.cross(e);
  }
  v = NormalisedOrZero(v);
  Eigen::Matrix3d frame;
  if (mode == 1) {
    const Eigen::Vector3d z = NormalisedOrZero(v.cross(y));
    frame << NormalisedOrZero(y.cross(z)), y, z;
  } else {
    frame << NormalisedOrZero(y.cross(v)), y, v;
  }
  return QuaternionFromRotationBlock(frame).normalized();
}

std::pair<Eigen::Quaterniond, Eigen::Quaterniond> SwingTwist(const Eigen::Quaterniond& q,
                                                             const Eigen::Vector3d& unit_axis) {
  const double p = q.vec().dot(unit_axis);
  // Keeps w and the vector part's projection on the axis: a quarter turn about the axis itself has
  // w = p = 0.707, so the twist is all of q and the swing is the identity.
  Eigen::Quaterniond twist(q.w(), p * unit_axis.x(), p * unit_axis.y(), p * unit_axis.z());
  if (twist.norm() < 1e-6) {
    twist = Eigen::Quaterniond::Identity();
  } else {
    twist.normalize();
  }
  Eigen::Quaterniond swing = q * twist.conjugate();
  swing.normalize();
  return {swing, twist};
}

Eigen::Quaterniond ShortestArc(const Eigen::Vector3d& from, const Eigen::Vector3d& to) {
  Eigen::Quaterniond q;
  q.setFromTwoVectors(from, to);
  return q;
}

Eigen::Quaterniond RotationAbout(const Eigen::Vector3d& axis, double angle_rad) {
  return Eigen::Quaterniond(Eigen::AngleAxisd(angle_rad, NormalisedOrZero(axis)));
}

double RotationAngleDeg(const Eigen::Quaterniond& q) {
  // Taking |w| keeps the angle within 0 to 180: w = -0.5 with a vector part of 0.866 gives 120,
  // not 240.
  return 2.0 * std::atan2(q.vec().norm(), std::abs(q.w())) * 180.0 / std::numbers::pi;
}

std::pair<double, Eigen::Vector3d> AngleAndAxis(const Eigen::Quaterniond& q) {
  const Eigen::AngleAxisd angle_axis(q);
  return {angle_axis.angle(), angle_axis.axis()};
}

}  // namespace quorvel
