/*
 * Inverts a rotation-and-translation matrix by transposing the 3x3 block, which equals its inverse
 * only without scale or shear.
 */
#include "skeleton/RigidTransform.h"

namespace quorvel {

Eigen::Matrix4d RigidInverse(const Eigen::Matrix4d& m) {
  Eigen::Matrix4d inverse = Eigen::Matrix4d::Identity();
  const Eigen::Matrix3d rt = m.topLeftCorner<3, 3>().transpose();
  inverse.topLeftCorner<3, 3>() = rt;
  inverse.topRightCorner<3, 1>() = -rt * m.topRightCorner<3, 1>();
  return inverse;
}

}  // namespace quorvel
