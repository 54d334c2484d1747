// The leg and foot stage of the body solver.
#include "pipeline/solve/BodySolver.h"
#include "pipeline/solve/BodySolverMath.h"
#include "pipeline/solve/RotationHelpers.h"

#include <algorithm>
#include <cmath>

namespace quorvel {
namespace {

using body_solver::kMinAimLength;
using body_solver::Point;
using body_solver::Valid;

constexpr double kPi = 3.14159265358979323846;
// Largest turn of the foot from its rest local rotation, and per frame.
constexpr double kFootLimit = kPi / 3.0;
constexpr double kFootStep = 0.10471975511965977;  // 6 degrees
// Largest |cos| between shin and foot for which the foot is taken from its keypoints.
constexpr double kFootAlongShin = 0.94;

Eigen::Quaterniond TurnAbout(const Eigen::Vector3d& unit_axis, double angle_rad) {
  return Eigen::Quaterniond(Eigen::AngleAxisd(angle_rad, unit_axis));
}

}  // namespace

void BodySolver::SolveLegs(const BodyKeypointFrame& k, SkeletonPose& pose) {
  leg_solved_[0] = SolveLeg(k, pose, {14, 15, 16, 17}, {11, 13, 15, 20}, 24, 0, leg_state_[0]);
  leg_solved_[1] = SolveLeg(k, pose, {18, 19, 20, 21}, {12, 14, 16, 21}, 25, 1, leg_state_[1]);
}

bool BodySolver::SolveLeg(const BodyKeypointFrame& k,
                          SkeletonPose& pose,
                          const std::array<std::int32_t, 4>& ids,
                          const std::array<std::size_t, 4>& keypoints,
                          std::size_t heel,
                          int side,
                          LimbState& state) {
  const auto [hip_slot, knee_slot, ankle_slot, toe_slot] = keypoints;
  if (!Valid(k, hip_slot) || !Valid(k, knee_slot) || !Valid(k, ankle_slot)) return false;
  const std::int32_t thigh = Joint(ids[0]);
  const std::int32_t shin = Joint(ids[1]);
  const std::int32_t foot_joint = Joint(ids[2]);
  // The toe base's name must exist; the joint is not posed.
  static_cast<void>(skeleton_->StandardNames().at(ids[3]));

  const Eigen::Vector3d hip = Point(k, hip_slot);
  const Eigen::Vector3d knee = Point(k, knee_slot);
  const Eigen::Vector3d ankle = Point(k, ankle_slot);
  // A leg that cannot be aimed is not posed.
  if ((knee - hip).norm() < kMinAimLength || (ankle - knee).norm() < kMinAimLength) return false;

  // The foot line, heel to toe, with heights below the floor (or the ankle) raised to it.
  bool foot = Valid(k, toe_slot) && Valid(k, heel);
  Eigen::Vector3d f = Eigen::Vector3d::Zero();
  Eigen::Vector3d side_axis = Eigen::Vector3d::Zero();
  if (foot) {
    const Eigen::Vector3d toe = Point(k, toe_slot);
    const Eigen::Vector3d heel_point = Point(k, heel);
    const double floor = std::min(ankle.z(), 0.0);
    const double toe_z = std::max(toe.z(), floor);
    const double heel_z = std::max(heel_point.z(), floor);
    f = Eigen::Vector3d(toe.x() - heel_point.x(), toe.y() - heel_point.y(), toe_z - heel_z);
    // Toe on the heel: no foot line, as if the foot were not seen.
    foot = f.norm() >= kMinAimLength;
    if (foot) {
      f.normalize();
      Eigen::Vector3d c(knee.x() - heel_point.x(), knee.y() - heel_point.y(), knee.z() - heel_z);
      c -= c.dot(f) * f;
      side_axis = c.norm() > 1e-6 ? NormalisedOrZero(f.cross(c.normalized())) : f.unitOrthogonal();
    } else {
      f.setZero();
    }
  }

  const Eigen::Vector3d t1 = (knee - hip).normalized();
  const Eigen::Vector3d t2 = (ankle - knee).normalized();
  const Eigen::Vector3d n = t1.cross(t2);
  const double bend = n.norm();

  Eigen::Vector3d b;
  if (foot) {
    Eigen::Vector3d a = bend > 1e-6 ? Eigen::Vector3d(-n / bend) : side_axis;
    if (a.dot(side_axis) < 0.0) a = -a;
    const double e = std::clamp((bend - 0.15) * 4.0, 0.0, 1.0);
    const double blend = e * e * (3.0 - 2.0 * e);
    b = NormalisedOrZero((1.0 - blend) * side_axis + blend * a);
  } else if (bend > 0.15) {
    b = -n / bend;
  } else {
    if (!state.initialised) return false;
    b = state.bend_axis;
  }

  if (!state.initialised) {
    state.bend_axis = b;
    state.initialised = true;
  } else {
    const double straight = 1.0 - std::clamp((bend - 0.15) / 0.85, 0.0, 1.0);
    const double rate = 0.7 + (0.15 - 0.7) * straight * straight;
    double confidence = 1.0;
    for (const std::size_t slot : keypoints) {
      if (Valid(k, slot)) confidence = std::min(confidence, k.weights[slot]);
    }
    if (foot) confidence = std::min(confidence, k.weights[heel]);
    const double gain = confidence * rate;
    state.bend_axis = NormalisedOrZero(gain * b + (1.0 - gain) * state.bend_axis);
  }

  // Thigh: +Y along the bone, +X on the hinge axis.
  const Eigen::Quaterniond hips = ParentRotation(pose, thigh);
  SetJoint(pose,
           thigh,
           FrameRotation(
               NormalisedOrZero(hips.conjugate() * t1), hips.conjugate() * state.bend_axis, 0));
  // Shin: turns about the thigh's X axis, without twist about its own bone.
  const Eigen::Quaterniond upper = ParentRotation(pose, shin);
  const Eigen::Quaterniond aimed =
      FrameRotation(NormalisedOrZero(upper.conjugate() * t2), Eigen::Vector3d::UnitX(), 0);
  SetJoint(pose, shin, SwingTwist(aimed, NormalisedOrZero(RestTranslation(foot_joint))).first);

  const Eigen::Vector3d shin_up = NormalisedOrZero(knee - ankle);
  const Eigen::Quaterniond rest = RestRotation(foot_joint);
  const Eigen::Quaterniond lower = ParentRotation(pose, foot_joint);
  Eigen::Quaterniond target;
  double confidence = 1.0;
  if (foot && std::abs(f.dot(shin_up)) < kFootAlongShin) {
    // Flex about the foot's own X axis by how far the shin-foot angle is from a right angle.
    const double flex = kPi / 2.0 - std::abs(SignedAngleAbout(knee - ankle, f, knee - ankle));
    const Eigen::Vector3d x_rest = rest * Eigen::Vector3d::UnitX();
    const Eigen::Quaterniond flexed = RotationAbout(x_rest, flex) * rest;
    Eigen::Vector3d x1 = NormalisedOrZero((lower * flexed) * Eigen::Vector3d::UnitX());
    x1 = NormalisedOrZero(x1 - x1.dot(shin_up) * shin_up);
    const Eigen::Vector3d s1 = NormalisedOrZero(side_axis - side_axis.dot(shin_up) * shin_up);
    target = flexed;
    if (x1.norm() > 1e-6 && s1.norm() > 1e-6) {
      // Turn about the shin so that the foot's X axis runs along the foot's side axis.
      const double turn = SignedAngleAbout(x1, s1, shin_up);
      target = lower.conjugate() * RotationAbout(shin_up, turn) * lower * flexed;
    }
    const auto [angle, axis] = AngleAndAxis(target * rest.conjugate());
    if (angle > kFootLimit) target = TurnAbout(axis, kFootLimit) * rest;
    confidence = std::min({k.weights[ankle_slot], k.weights[toe_slot], k.weights[heel]});
    target.normalize();
  } else {
    // Level the foot: turn its rest down direction under today's shin towards world down.
    const Eigen::Vector3d down = (lower * rest) * rest_foot_down_[static_cast<std::size_t>(side)];
    const auto [angle, axis] =
        AngleAndAxis(ShortestArc(NormalisedOrZero(down), -Eigen::Vector3d::UnitZ()));
    const Eigen::Quaterniond level = TurnAbout(axis, std::min(angle, kFootLimit));
    target = (lower.conjugate() * level * lower * rest).normalized();
  }
  SmoothFootRotation(foot_joint, target, state, pose, confidence);
  return true;
}

void BodySolver::SmoothFootRotation(std::int32_t foot,
                                    const Eigen::Quaterniond& rotation,
                                    LimbState& state,
                                    SkeletonPose& pose,
                                    double confidence) {
  Eigen::Quaterniond smoothed = rotation;
  if (state.has_foot_rotation) {
    smoothed = state.foot_rotation.slerp(confidence, rotation).normalized();
    const auto [angle, axis] = AngleAndAxis(state.foot_rotation.conjugate() * smoothed);
    if (angle > kFootStep) {
      smoothed = (state.foot_rotation * TurnAbout(axis, kFootStep)).normalized();
    }
  }
  state.foot_rotation = smoothed;
  state.has_foot_rotation = true;
  SetJoint(pose, foot, smoothed);
}

}  // namespace quorvel
