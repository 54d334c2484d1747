/*
 * Converts between unit quaternions and rotation vectors and applies solver steps to a state.
 * RotationLog and RotationExp undo each other up to the quaternion's sign, and ApplyFrameStep uses
 * RotationExp for each joint after capping the step. Near zero angle each conversion switches to a
 * form that divides by nothing small.
 */
#include "pipeline/fitting/RotationMath.h"

#include "pipeline/fitting/SkeletonModel.h"

#include <cmath>

namespace quorvel {
namespace {

constexpr double kRootStepCap_m = 0.2;
constexpr double kRotationStepCap_rad = 0.5;

}  // namespace

Eigen::Vector3d RotationLog(const Eigen::Quaterniond& q) {
  Eigen::Vector3d v = q.vec();
  double w = q.w();
  if (w < 0.0) {
    v = -v;
    w = -w;
  }
  const double n = v.norm();
  if (n < 1e-12) return 2.0 * v;
  return v * (2.0 * std::atan2(n, w) / n);
}

Eigen::Matrix3d InverseRightJacobian(const Eigen::Vector3d& w) {
  const double theta = w.norm();
  const Eigen::Matrix3d cross = CrossMatrix(w);
  Eigen::Matrix3d m = Eigen::Matrix3d::Identity() + 0.5 * cross;
  if (theta < 1e-5) return m;
  // Both terms grow like 1 / theta^2 and nearly cancel, so the early return above keeps tiny
  // angles away from this difference.
  const double c =
      1.0 / (theta * theta) - (1.0 + std::cos(theta)) / (2.0 * theta * std::sin(theta));
  return m + c * cross * cross;
}

Eigen::Quaterniond RotationExp(const Eigen::Vector3d& v) {
  const double theta = v.norm();
  if (theta < 1e-12) {
    Eigen::Quaterniond q(1.0, 0.5 * v.x(), 0.5 * v.y(), 0.5 * v.z());
    q.normalize();
    return q;
  }
  const Eigen::Vector3d axis = v * (std::sin(0.5 * theta) / theta);
  return Eigen::Quaterniond(std::cos(0.5 * theta), axis.x(), axis.y(), axis.z());
}

void ApplyFrameStep(State& state, const Eigen::Ref<const Eigen::VectorXd>& step) {
  Eigen::Vector3d root_step = step.head<3>();
  const double root_length = root_step.norm();
  // Scaling the whole vector keeps its direction: a 0.5 m step is multiplied by 0.4 and becomes
  // 0.2 m.
  if (root_length > kRootStepCap_m) root_step *= kRootStepCap_m / root_length;
  state.root += root_step;
  for (std::size_t k = 0; k < state.rotations.size(); ++k) {
    Eigen::Vector3d v = step.segment<3>(static_cast<Eigen::Index>(3 + 3 * k));
    const double angle = v.norm();
    if (angle > kRotationStepCap_rad) v *= kRotationStepCap_rad / angle;
    Eigen::Quaterniond q = state.rotations[k] * RotationExp(v);
    if (q.squaredNorm() > 0.0) q.normalize();
    state.rotations[k] = q;
  }
}

}  // namespace quorvel
