// The orientation arithmetic of composition evaluation: turning an entity to look at a point
// with the point placed in its picture, pan and tilt, and the rotation part of a world matrix.
//
// Conventions: an entity looks along its own +Y with +Z up and +X to its right; world z up;
// angles of LookAt in radians, of ApplyPanTilt in degrees; matrices column-major.
//
// Thread safety: pure functions; any thread.
#pragma once

#include <Eigen/Core>

#include <optional>

namespace quorvel {

// The rotation by a about the world z axis, and about the x axis.
Eigen::Matrix3d RotationZ(double a);
Eigen::Matrix3d RotationX(double a);

// The rotation, without roll, that turns the viewing direction d = normalised (tan_h · fx, 1,
// tan_v · fy) onto the direction from `position` to `target`. None when the two points are
// within 1e-6 of each other or the target is straight above or below.
std::optional<Eigen::Matrix3d> LookAt(const Eigen::Vector3d& position,
                                      const Eigen::Vector3d& target,
                                      const Eigen::Vector2d& frame,
                                      double tan_h,
                                      double tan_v);

// Rz(−pan) · m · Rx(tilt): pan turns about the world's vertical (positive swings +Y towards
// +X), tilt about the entity's own x axis (positive raises +Y).
Eigen::Matrix3d ApplyPanTilt(const Eigen::Matrix3d& m, double pan_deg, double tilt_deg);

// The proper rotation nearest to a 3x3 block (its polar factor, by an SVD with the sign fixed
// so that the determinant is +1); the identity when the block holds a value that is not
// finite. For translation · rotation · positive scale it gives that rotation exactly up to
// rounding.
Eigen::Matrix3d RotationPart(const Eigen::Matrix3d& m);

}  // namespace quorvel
