/*
 * Computes, from a rig's rest pose, one constant rotation per joint that leads from the solvers'
 * axes to the rig's own, and converts poses both ways with it. The constructor samples the global
 * rest rotations and positions, derives the body frame from them, sets the changes and ends with
 * Rebuild, which makes the skeleton copy with the new axes. SetAxes changes one joint later and
 * rebuilds again. ToSolver and the two Rig functions undo each other, so a change to one formula
 * must be mirrored in the others and in Rebuild.
 */
#include "pipeline/solve/SolverAxes.h"

#include <array>
#include <optional>
#include <string>
#include <utility>

namespace quorvel {
namespace {

// Empty both for an id without a name and for a name the rig lacks, so callers skip the joint
// instead of looking up a missing one.
std::optional<std::int32_t> StandardJoint(const Skeleton& skeleton, std::int32_t id) {
  const auto it = skeleton.StandardNames().find(id);
  if (it == skeleton.StandardNames().end() || !skeleton.HasJoint(it->second)) return std::nullopt;
  return skeleton.JointIndex(it->second);
}

// Dropping the height difference keeps left perpendicular to up, which the orthonormal body frame
// needs.
Eigen::Vector3d Flat(Eigen::Vector3d v) {
  v.z() = 0.0;
  return v;
}

// A change this close to the identity is the identity, so that a rig that already has the
// solvers' axes is posed exactly as if there were no helper.
Eigen::Quaterniond Snapped(Eigen::Quaterniond q) {
  q.normalize();
  if (q.w() < 0.0) q.coeffs() = -q.coeffs();
  // The vector part of a unit quaternion has length sin(angle / 2), so the limit is a turn of
  // about 2e-12 rad. The exact identity matters because IsIdentity compares with ==, and only then
  // do the conversions pass values through unrounded.
  if (q.vec().norm() < 1e-12) return Eigen::Quaterniond::Identity();
  return q;
}

}  // namespace

SolverAxes::SolverAxes(const Skeleton& rig) : rig_(rig) {
  const std::size_t n = rig_.JointCount();
  change_.assign(n, Eigen::Quaterniond::Identity());
  rest_global_.resize(n);
  rest_position_.resize(n);
  SkeletonPose rest(rig_);
  for (std::size_t j = 0; j < n; ++j) {
    rest_global_[j] = rest.GlobalRotation(static_cast<std::int32_t>(j));
    rest_position_[j] = rest.GlobalPosition(static_cast<std::int32_t>(j));
  }
  const auto joint = [&](std::int32_t id) { return StandardJoint(rig_, id); };

  // Left across the upper arms, else across the thighs.
  const std::array<std::pair<std::int32_t, std::int32_t>, 2> across = {{{7, 11}, {14, 18}}};
  // The first pair with both joints present and a horizontal gap wins. If neither qualifies, left_
  // keeps its default +X and forward becomes X x Z = -Y.
  for (const auto& [l, r] : across) {
    const auto a = joint(l);
    const auto b = joint(r);
    if (!a || !b) continue;
    const Eigen::Vector3d v = Flat(rest_position_[*a] - rest_position_[*b]);
    if (v.norm() < 1e-9) continue;
    left_ = v.normalized();
    break;
  }
  const Eigen::Vector3d up = Eigen::Vector3d::UnitZ();
  forward_ = left_.cross(up).normalized();

  if (const auto hips = joint(0)) {
    Eigen::Matrix3d frame;
    frame << left_, up, forward_;
    // The change solves rest_global = frame * A for A. The columns are right-handed because
    // forward is left x up, so the matrix is a proper rotation.
    change_[*hips] = Snapped(QuaternionFromRotationBlock(frame).conjugate() * rest_global_[*hips]);
  }
  // Spine, neck and head: +X to the left. The head aims at its first child (the head top).
  const std::array<std::pair<std::int32_t, std::int32_t>, 4> trunk = {
      {{1, 2}, {2, 3}, {3, 4}, {4, 5}}};
  for (const auto& [from, to] : trunk) {
    const auto a = joint(from);
    const auto b = joint(to);
    if (a && b) AssignAxes(*a, *b, left_, HintAxis::kX);
  }
  if (const auto head = joint(5)) {
    for (std::size_t j = 0; j < n; ++j) {
      if (rig_.JointAt(j).parent != *head) continue;
      AssignAxes(*head, static_cast<std::int32_t>(j), left_, HintAxis::kX);
      break;
    }
  }
  for (const std::int32_t side : {0, 1}) {
    // Clavicle, upper arm and forearm: +Z on the hinge of a forward elbow bend.
    const double sigma = side == 0 ? 1.0 : -1.0;
    // Each joint aims at the next id: 6, 7, 8 at 7, 8, 9 on side 0 and 10, 11, 12 at 11, 12, 13 on
    // side 1.
    for (std::int32_t k = 0; k < 3; ++k) {
      const auto a = joint(6 + 4 * side + k);
      const auto b = joint(7 + 4 * side + k);
      if (!a || !b) continue;
      const Eigen::Vector3d bone = rest_position_[*b] - rest_position_[*a];
      // The cross product flips between the arms and sigma undoes that. With straight arms and
      // forward -Y, the left gives X x -Y = -Z, and the right gives -X x -Y = +Z, negated to -Z as
      // well.
      AssignAxes(*a, *b, sigma * bone.cross(forward_), HintAxis::kZ);
    }
    // Thigh, shin and foot: +X to the actor's right.
    for (std::int32_t k = 0; k < 3; ++k) {
      const auto a = joint(14 + 4 * side + k);
      const auto b = joint(15 + 4 * side + k);
      if (a && b) AssignAxes(*a, *b, -left_, HintAxis::kX);
    }
  }
  Rebuild();
}

void SolverAxes::SetAxes(std::int32_t joint,
                         std::int32_t toward,
                         const Eigen::Vector3d& hint,
                         HintAxis axis) {
  AssignAxes(joint, toward, hint, axis);
  Rebuild();
}

void SolverAxes::AssignAxes(std::int32_t joint,
                            std::int32_t toward,
                            const Eigen::Vector3d& hint,
                            HintAxis axis) {
  const Eigen::Vector3d bone = rest_position_[toward] - rest_position_[joint];
  if (bone.norm() < 1e-9) return;
  const Eigen::Vector3d y = bone.normalized();
  // Removes the hint's part along the bone: with y = (0, 1, 0), a hint of (1, 1, 0) becomes (1, 0,
  // 0). The bone direction stays exact and the hint gives way.
  const Eigen::Vector3d across = hint - hint.dot(y) * y;
  if (across.norm() < 1e-9) return;
  const Eigen::Vector3d h = across.normalized();
  Eigen::Matrix3d frame;
  if (axis == HintAxis::kX) {
    frame << h, y, h.cross(y);
  } else {
    frame << y.cross(h), y, h;
  }
  change_[joint] = Snapped(QuaternionFromRotationBlock(frame).conjugate() * rest_global_[joint]);
}

// Returns a reference, so the identity used for a root has to be static to outlive the call.
const Eigen::Quaterniond& SolverAxes::ParentChange(std::int32_t joint) const {
  static const Eigen::Quaterniond kIdentity = Eigen::Quaterniond::Identity();
  const std::int32_t parent = rig_.JointAt(static_cast<std::size_t>(joint)).parent;
  return parent >= 0 ? change_[static_cast<std::size_t>(parent)] : kIdentity;
}

void SolverAxes::Rebuild() {
  // Built apart and swapped in at the end, so a copy of this object that shares the old skeleton
  // keeps it unchanged.
  auto copy = std::make_shared<Skeleton>();
  for (std::size_t j = 0; j < rig_.JointCount(); ++j) {
    const SkeletonJoint& joint = rig_.JointAt(j);
    const std::int32_t index = static_cast<std::int32_t>(j);
    const Eigen::Quaterniond& a_parent = ParentChange(index);
    const Eigen::Quaterniond& a = change_[j];
    Eigen::Matrix4d rest = joint.rest;
    if (!IsIdentity(a_parent) || !IsIdentity(a)) {
      const Eigen::Matrix3d block = joint.rest.block<3, 3>(0, 0);
      const Eigen::Quaterniond local = QuaternionFromRotationBlock(block);
      // From global_solver = global_rig * conj(A), the parent's change enters on the left and the
      // joint's own on the right. The offset below is expressed in the parent's axes, so it turns
      // with the parent's change alone and global rest positions stay put.
      rest.block<3, 3>(0, 0) = (a_parent * local * a.conjugate()).normalized().toRotationMatrix();
      rest.block<3, 1>(0, 3) = a_parent * Eigen::Vector3d(joint.rest.block<3, 1>(0, 3));
    }
    // Joints are added in the rig's order, so one index serves the rig, the copy and change_.
    copy->AddJoint(joint.name, joint.parent, rest);
  }
  copy->SetStandardJointNames(rig_.StandardNames());
  copy->SetRestSkinLowest(rig_.RestSkinLowest());
  solver_skeleton_ = std::move(copy);
}

bool SolverAxes::IsIdentity(const Eigen::Quaterniond& q) {
  return q.w() == 1.0 && q.x() == 0.0 && q.y() == 0.0 && q.z() == 0.0;
}

void SolverAxes::ToSolver(const SkeletonPose& rig_pose, SkeletonPose& solver_pose) const {
  for (std::size_t j = 0; j < rig_.JointCount(); ++j) {
    const std::int32_t index = static_cast<std::int32_t>(j);
    const Eigen::Quaterniond& a_parent = ParentChange(index);
    const Eigen::Quaterniond& a = change_[j];
    const Eigen::Quaterniond& rotation = rig_pose.LocalRotation(index);
    const Eigen::Vector3d& translation = rig_pose.LocalTranslation(index);
    if (IsIdentity(a_parent) && IsIdentity(a)) {
      solver_pose.SetLocal(index, rotation, translation);
    } else {
      solver_pose.SetLocal(index, a_parent * rotation * a.conjugate(), a_parent * translation);
    }
  }
}

Eigen::Quaterniond SolverAxes::RigLocalRotation(std::int32_t joint,
                                                const Eigen::Quaterniond& local) const {
  const Eigen::Quaterniond& a_parent = ParentChange(joint);
  const Eigen::Quaterniond& a = change_[static_cast<std::size_t>(joint)];
  if (IsIdentity(a_parent) && IsIdentity(a)) return local;
  // Undoes ToSolver: conj(A_parent) * (A_parent * r * conj(A)) * A gives r back.
  return (a_parent.conjugate() * local * a).normalized();
}

Eigen::Vector3d SolverAxes::RigLocalTranslation(std::int32_t joint,
                                                const Eigen::Vector3d& local) const {
  const Eigen::Quaterniond& a_parent = ParentChange(joint);
  if (IsIdentity(a_parent)) return local;
  return a_parent.conjugate() * local;
}

}  // namespace quorvel
