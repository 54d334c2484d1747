// Small rotation maths shared by the live body and hand solvers: the signed angle between two
// directions about an axis, the rotation of a frame built from a primary and a secondary
// direction, the split of a rotation into swing and twist, and thin wrappers over the Eigen
// operations the solvers name (shortest arc, angle and axis of a quaternion).
//
// Conventions: quaternions are Eigen's doubles (stored x, y, z, w), Hamilton products, p * q
// applies q first. A frame's rotation is that of the matrix whose columns are its X, Y and Z
// axes. To normalise is to divide by the length when the squared length is positive; a zero
// vector stays zero. Nothing here throws or allocates.
//
// Thread safety: pure functions; safe from any thread.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <utility>

namespace quorvel {

// `v` divided by its length when its squared length is positive, else `v` itself.
Eigen::Vector3d NormalisedOrZero(const Eigen::Vector3d& v);

// The angle from `a` to `b` in [-pi, pi], its sign that of axis . (a x b) (0 counts as
// positive). Neither the inputs nor the axis need unit length.
double SignedAngleAbout(const Eigen::Vector3d& a,
                        const Eigen::Vector3d& b,
                        const Eigen::Vector3d& axis);

// The rotation of the frame whose Y axis runs along `primary`. Mode 1: its Z axis is
// `secondary` made orthogonal to Y (X = Y x Z). Any other mode: its X axis is `secondary` made
// orthogonal to Y (Z = X x Y). When `secondary` is parallel to `primary` or zero, the world X
// axis stands in for it (world Y when |Y.x| >= 0.9). A zero primary gives the half turn about X
// of the zero matrix; callers that can meet one guard it first.
Eigen::Quaterniond FrameRotation(const Eigen::Vector3d& primary,
                                 const Eigen::Vector3d& secondary,
                                 int mode);

// q = swing * twist with the twist about `unit_axis` (not normalised here). The twist keeps
// the sign of q.w; a twist shorter than 1e-6 (a half-turn swing) is the identity.
std::pair<Eigen::Quaterniond, Eigen::Quaterniond> SwingTwist(const Eigen::Quaterniond& q,
                                                             const Eigen::Vector3d& unit_axis);

// The shortest-arc rotation taking the direction of `from` onto that of `to` (Eigen's
// setFromTwoVectors, with its singular-vector axis for opposite directions).
Eigen::Quaterniond ShortestArc(const Eigen::Vector3d& from, const Eigen::Vector3d& to);

// The rotation by `angle_rad` about `axis` (normalised here).
Eigen::Quaterniond RotationAbout(const Eigen::Vector3d& axis, double angle_rad);

// The angle of a rotation in degrees, 2 atan2(|vector part|, |w|): the same for q and -q, so
// the reports of the character solve read one figure whatever the sign a product left.
double RotationAngleDeg(const Eigen::Quaterniond& q);

// Angle (radians, in [0, pi]) and unit axis of a quaternion as Eigen's AngleAxis takes them:
// the axis is (1, 0, 0) for a zero turn.
std::pair<double, Eigen::Vector3d> AngleAndAxis(const Eigen::Quaterniond& q);

}  // namespace quorvel
