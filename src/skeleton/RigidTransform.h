// Inversion of rotation-and-translation transforms, as the inverse bind matrices of a skinned
// mesh and the rig mapping's conversions need it.
#pragma once

#include <Eigen/Core>

namespace quorvel {

// The inverse of a 4x4 rotation-and-translation transform (column-major, translation in the
// last column): the rotation transposed, the translation -Rᵀt, the last row 0 0 0 1.
Eigen::Matrix4d RigidInverse(const Eigen::Matrix4d& m);

}  // namespace quorvel
