/*
 * Turns one frame of keypoints into joint rotations and a root position. The constructor measures
 * the rest pose once; each Solve loads the caller's pose into work_, lets the stages pose that,
 * and WriteBack converts the joints flagged in written_ back to the rig. The stage order matters:
 * child joints are solved against the global rotations their parents received earlier in the
 * frame, and PlaceRoot reads the posed feet and leg_solved_. Limb states and the root offset carry
 * over between calls, so frames must arrive in time order.
 */
#include "pipeline/solve/BodySolver.h"

#include "pipeline/solve/BodySolverMath.h"
#include "pipeline/solve/RotationHelpers.h"
#include "skeleton/RigFloor.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <stdexcept>
#include <string>

namespace quorvel {

using body_solver::Point;
using body_solver::Valid;

// skeleton_ and work_ refer to the skeleton inside axes_, so axes_ has to stay declared before
// them in the class.
BodySolver::BodySolver(const Skeleton& skeleton,
                       const RetargetingData& calibration,
                       const BodySolverConfig& settings)
    : axes_(skeleton),
      skeleton_(&axes_.skeleton()),
      calibration_(calibration),
      settings_(settings),
      rest_foot_down_{Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero()},
      work_(axes_.skeleton()),
      written_(skeleton.JointCount(), 0) {
  SkeletonPose rest(*skeleton_);
  const std::array<std::int32_t, 2> feet = {Joint(16), Joint(20)};
  // Feet are grounded at their rest height over the rig's own floor (its origin for most rigs).
  const double rig_floor = RigFloorHeight(skeleton);
  for (std::size_t side = 0; side < 2; ++side) {
    rest_foot_height_[side] = rest.GlobalPosition(feet[side]).z() - rig_floor;
    // World down expressed in the foot's own frame; rotating it by a later foot rotation tells
    // where the sole then points.
    rest_foot_down_[side] = rest.GlobalRotation(feet[side]).conjugate() * -Eigen::Vector3d::UnitZ();
  }
  // Both ankles must pass: 0.08 and 0.13 give false, and so does a NaN, since its comparison is
  // false.
  ankles_plausible_ = calibration_.ankle_height[0] < 0.12 && calibration_.ankle_height[1] < 0.12;

  const std::int32_t neck = Joint(4);
  const std::int32_t head = Joint(5);
  std::int32_t head_top = head;
  // The first child in joint order marks the top of the head. Without a child, head_top stays the
  // head joint and the direction below runs from neck to head.
  for (std::size_t j = 0; j < skeleton_->JointCount(); ++j) {
    if (skeleton_->JointAt(j).parent == head) {
      head_top = static_cast<std::int32_t>(j);
      break;
    }
  }
  const std::int32_t hips = Joint(0);
  hips_ = hips;
  const Eigen::Vector3d u =
      NormalisedOrZero(rest.GlobalPosition(head_top) - rest.GlobalPosition(neck));
  const Eigen::Vector3d a = rest.GlobalRotation(hips) * Eigen::Vector3d::UnitZ();

  // The hips' Z axis loses its part along the neck-to-head direction, so the three columns form a
  // right-handed orthonormal frame even when the head leans forward at rest.
  const Eigen::Vector3d z_flat = NormalisedOrZero(a - a.dot(u) * u);
  const Eigen::Vector3d x = NormalisedOrZero(u.cross(z_flat));
  rest_head_frame_ << x, u, NormalisedOrZero(x.cross(u));
  rest_neck_rotation_ = rest.GlobalRotation(neck);
  // Same idea with world up as the Y column: the hips' Z axis is flattened onto the floor, which
  // leaves heading alone.
  const Eigen::Vector3d h = NormalisedOrZero(Eigen::Vector3d(a.x(), a.y(), 0.0));
  rest_facing_frame_ << NormalisedOrZero(Eigen::Vector3d::UnitZ().cross(h)),
      Eigen::Vector3d::UnitZ(), h;

  if (settings_.root_vertical == RootVerticalMode::foot_anchored && !ankles_plausible_) {
    std::cerr << "[BodySolver] calibration ankle heights (" << calibration_.ankle_height[0] << ", "
              << calibration_.ankle_height[1]
              << " m) look like feet out of frame; using scaled root height" << std::endl;
  }
}

std::int32_t BodySolver::Joint(std::int32_t id) const {
  return skeleton_->JointIndex(skeleton_->StandardNames().at(id));
}

Eigen::Quaterniond BodySolver::ParentRotation(SkeletonPose& pose, std::int32_t joint) const {
  const std::int32_t parent = skeleton_->JointAt(static_cast<std::size_t>(joint)).parent;
  return parent >= 0 ? pose.GlobalRotation(parent) : Eigen::Quaterniond::Identity();
}

Eigen::Quaterniond BodySolver::RestRotation(std::int32_t joint) const {
  const Eigen::Matrix3d block =
      skeleton_->JointAt(static_cast<std::size_t>(joint)).rest.block<3, 3>(0, 0);
  return QuaternionFromRotationBlock(block);
}

Eigen::Vector3d BodySolver::RestTranslation(std::int32_t joint) const {
  return skeleton_->JointAt(static_cast<std::size_t>(joint)).rest.block<3, 1>(0, 3);
}

Eigen::Vector3d BodySolver::RestAimDirection(std::int32_t joint) const {
  const Eigen::Vector3d offset = RestTranslation(joint);
  if (offset.norm() >= 1e-6) return offset.normalized();
  return Eigen::Vector3d::UnitY();
}

// Stages must pose through here: without the written_ flag, WriteBack would leave the caller's
// value in place.
void BodySolver::SetJoint(SkeletonPose& pose,
                          std::int32_t joint,
                          const Eigen::Quaterniond& rotation) {
  pose.SetLocal(joint, rotation.normalized(), RestTranslation(joint));
  written_[static_cast<std::size_t>(joint)] = 1;
}

void BodySolver::Solve(const BodyKeypointFrame& keypoints,
                       SkeletonPose& pose,
                       double left_weight,
                       double right_weight,
                       double dt) {
  if (pose.JointCount() != skeleton_->JointCount()) {
    throw std::invalid_argument("body solver: pose has " + std::to_string(pose.JointCount()) +
                                " joints, skeleton has " + std::to_string(skeleton_->JointCount()));
  }
  axes_.ToSolver(pose, work_);
  // Cleared each frame, so a joint posed last time but skipped now keeps what the caller's pose
  // holds.
  std::fill(written_.begin(), written_.end(), 0);
  try {
    SolveTorso(keypoints, work_);
    SolveHead(keypoints, work_);
    SolveShoulders(keypoints, work_);
    SolveArms(keypoints, work_);
    SolveLegs(keypoints, work_);
    PlaceRoot(keypoints, work_, left_weight, right_weight, dt);
  } catch (...) {
    // What the earlier stages wrote stays, as if they had posed the caller's pose directly.
    WriteBack(pose);
    throw;
  }
  WriteBack(pose);
}

void BodySolver::WriteBack(SkeletonPose& pose) {
  const SkeletonPose& solved = work_;
  for (std::size_t j = 0; j < written_.size(); ++j) {
    if (!written_[j]) continue;
    const std::int32_t index = static_cast<std::int32_t>(j);
    // Joints other than the Hips carry their rest translation; the rig's own is exact.
    const Eigen::Vector3d translation =
        index == hips_ ? axes_.RigLocalTranslation(index, solved.LocalTranslation(index))
                       : Eigen::Vector3d(axes_.rig().JointAt(j).rest.block<3, 1>(0, 3));
    pose.SetLocal(index, axes_.RigLocalRotation(index, solved.LocalRotation(index)), translation);
  }
}

// Places the hips from the scaled hip centre, then adds a vertical offset that brings the feet to
// their wanted heights. Without a valid hip centre, neither the root nor the stored offsets
// change.
void BodySolver::PlaceRoot(const BodyKeypointFrame& k,
                           SkeletonPose& pose,
                           double left_weight,
                           double right_weight,
                           double dt) {
  if (!Valid(k, 19)) return;
  const double s = calibration_.uniform_scale;
  const Eigen::Vector3d hip = Point(k, 19);
  Eigen::Vector2d xy = hip.head<2>();
  switch (settings_.root_horizontal) {
    case RootHorizontalMode::scaled_from_origin:
      xy = s * hip.head<2>();
      break;
    case RootHorizontalMode::scaled_from_calibration: {
      const Eigen::Vector2d h = calibration_.actor_hip_position.head<2>();
      // Scales about the calibrated hip position, which stays fixed: with h = 1, s = 0.9 and a hip
      // at 2, the result is 1.9, where scaling from the origin gives 1.8.
      xy = (hip.head<2>() - h) * s + h;
      break;
    }
    case RootHorizontalMode::actor:
    default:
      // A mode outside the three follows the actor, the default.
      break;
  }
  const double z = s * hip.z();
  const std::int32_t hips = Joint(0);
  const Eigen::Quaterniond rotation = pose.LocalRotation(hips);
  // Set before the feet are read below, because their global heights must include this root height
  // for m to be a correction to it.
  pose.SetLocal(hips, rotation, Eigen::Vector3d(xy.x(), xy.y(), z));
  written_[static_cast<std::size_t>(hips)] = 1;
  if (settings_.root_vertical != RootVerticalMode::foot_anchored || !ankles_plausible_) return;

  const std::array<double, 2> weights = {left_weight, right_weight};
  const std::array<std::size_t, 2> ankles = {15, 16};
  const std::array<std::int32_t, 2> feet_ids = {16, 20};
  std::array<bool, 2> part{};
  std::array<double, 2> lift{};
  std::array<double, 2> m{};
  for (std::size_t side = 0; side < 2; ++side) {
    if (!Valid(k, ankles[side]) || !leg_solved_[side]) continue;
    part[side] = true;
    // How far the ankle is above its calibrated height, in rig scale.
    lift[side] = s * (Point(k, ankles[side]).z() - calibration_.ankle_height[side]);
    const double c = std::clamp(weights[side], 0.0, 1.0);
    // Full contact holds the lift within 2 cm of the floor; no contact follows it upwards freely.
    // A lift of 0.10 at weight 0.5 gives 0.5 * 0.10 + 0.5 * 0.02 = 0.06.
    const double target =
        (1.0 - c) * std::max(lift[side], -0.02) + c * std::clamp(lift[side], -0.02, 0.02);
    m[side] = target + rest_foot_height_[side] - pose.GlobalPosition(Joint(feet_ids[side])).z();
  }
  const double g = std::max(left_weight, right_weight);
  double o = 0.0;
  if (part[0] || part[1]) {
    if (part[0] && part[1]) {
      // The lower foot gets the larger share: lifts of 0 and 0.04 give the left foot 1 / (1 +
      // exp(-2)), about 0.88.
      const double sigma = 1.0 / (1.0 + std::exp((lift[0] - lift[1]) / 0.02));
      const double m0 = std::min(m[0], m[1]);
      // Favours the foot that needs the root higher, which keeps the other from being pushed below
      // its target. The exponent's cap, reached at a 3 cm difference, limits this to a factor of
      // about 20.
      const double q_left = sigma * std::exp(std::min(3.0, (m[0] - m0) / 0.01));
      const double q_right = (1.0 - sigma) * std::exp(std::min(3.0, (m[1] - m0) / 0.01));
      o = (m[0] * q_left + m[1] * q_right) / (q_left + q_right);
    } else {
      o = part[0] ? m[0] : m[1];
    }
    // Weak contact leans on the held offset: g = 0.25, o = 0.04 and a held 0 give 0.01. Only
    // contact above 0.5 renews the held value, so a jump does not overwrite it.
    o = g * o + (1.0 - g) * held_root_offset_;
    if (g > 0.5) held_root_offset_ = o;
  } else {
    o = held_root_offset_;
  }
  // Limits the offset to 0.4 m/s, or 8 mm over 0.02 s, so a change of supporting foot does not
  // jolt the body. The first offset, or a dt of 0, is taken at once.
  if (dt > 0.0 && has_root_offset_) {
    o = root_offset_ + std::clamp(o - root_offset_, -0.4 * dt, 0.4 * dt);
  }
  root_offset_ = o;
  has_root_offset_ = true;
  pose.SetLocal(hips, rotation, Eigen::Vector3d(xy.x(), xy.y(), z + o));
}

}  // namespace quorvel
