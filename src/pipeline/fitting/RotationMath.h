// Rotation helpers of the skeleton fitter: the logarithm of a unit quaternion taken the short
// way, the inverse right Jacobian of the rotation group, and the capped right-hand steps that
// the Levenberg-Marquardt solves apply to a state.
//
// Conventions: quaternions stored x, y, z, w, Hamilton product; a step d is applied on the
// right, q * exp(d), d in radians in the joint's frame.
#pragma once

#include "pipeline/fitting/SkeletonFitter.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

namespace quorvel {

// The rotation vector of q, of angle at most pi: q is negated first when its w is negative.
Eigen::Vector3d RotationLog(const Eigen::Quaterniond& q);

// The inverse right Jacobian at w: maps a right-hand step d of exp(w) to the change of w.
Eigen::Matrix3d InverseRightJacobian(const Eigen::Vector3d& w);

// exp(v) as a quaternion; for angles below 1e-12 the normalised first-order form.
Eigen::Quaterniond RotationExp(const Eigen::Vector3d& v);

// Applies one frame's step (root translation, then a rotation vector per model joint) to a
// state: the root step is cut to 0.2 m and every rotation step to 0.5 rad, keeping their
// directions; each product is normalised unless it has zero length.
void ApplyFrameStep(State& state, const Eigen::Ref<const Eigen::VectorXd>& step);

}  // namespace quorvel
