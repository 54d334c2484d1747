/*
 * Holds a pose as local transforms and derives global ones from them on demand. Construction turns
 * the skeleton's rest matrices into local rotations and translations; setters replace these and
 * mark the pose dirty. The global accessors first run UpdateGlobals, which recomputes every joint
 * from its parent if the pose is dirty and then clears the flag.
 */
#include "skeleton/SkeletonPose.h"

#include <algorithm>
#include <cmath>

namespace quorvel {
namespace {

// Dividing a zero quaternion by its length would give no usable rotation, so it is left as it is.
void NormaliseIfNotZero(Eigen::Quaterniond& q) {
  if (q.squaredNorm() > 0.0) q.normalize();
}

}  // namespace

Eigen::Quaterniond QuaternionFromRotationBlock(const Eigen::Matrix3d& r) {
  // Components indexed 0, 1, 2 for x, y, z, then w.
  double c[3];
  double w;
  const double t = r(0, 0) + r(1, 1) + r(2, 2);
  if (t > 0.0) {
    // The trace is positive here, so s exceeds 1 and the division below cannot hit zero. A quarter
    // turn about z has trace 1: s = 1.414, w = 0.707 and z = 2 * 0.354 = 0.707.
    double s = std::sqrt(t + 1.0);
    w = 0.5 * s;
    s = 0.5 / s;
    c[0] = (r(2, 1) - r(1, 2)) * s;
    c[1] = (r(0, 2) - r(2, 0)) * s;
    c[2] = (r(1, 0) - r(0, 1)) * s;
  } else {
    // With w small, dividing by it would lose precision, so the largest diagonal entry picks the
    // component to divide by. A half turn about y has diagonal (-1, 1, -1): i = 1, s = 2, y = 1
    // and w = 0.
    int i = 0;
    if (r(1, 1) > r(0, 0)) i = 1;
    if (r(2, 2) > r(i, i)) i = 2;
    const int j = (i + 1) % 3;
    const int k = (j + 1) % 3;
    double s = std::sqrt(r(i, i) - r(j, j) - r(k, k) + 1.0);
    c[i] = 0.5 * s;
    s = 0.5 / s;
    w = (r(k, j) - r(j, k)) * s;
    c[j] = (r(j, i) + r(i, j)) * s;
    c[k] = (r(k, i) + r(i, k)) * s;
  }
  Eigen::Quaterniond q(w, c[0], c[1], c[2]);
  NormaliseIfNotZero(q);
  return q;
}

namespace {

// Never changed after construction, so every thread may read it.
const Skeleton& EmptySkeleton() {
  static const Skeleton empty;
  return empty;
}

}  // namespace

SkeletonPose::SkeletonPose() : SkeletonPose(EmptySkeleton()) {}

// The global arrays are only placeholders at first; the pose starts dirty, so the first global
// read fills them.
SkeletonPose::SkeletonPose(const Skeleton& skeleton)
    : skeleton_(&skeleton),
      local_rotations_(skeleton.JointCount()),
      local_translations_(skeleton.JointCount()),
      global_rotations_(skeleton.JointCount(), Eigen::Quaterniond::Identity()),
      global_positions_(skeleton.JointCount(), Eigen::Vector3d::Zero()) {
  for (std::size_t i = 0; i < skeleton.JointCount(); ++i) {
    const Eigen::Matrix4d& rest = skeleton.JointAt(i).rest;
    local_rotations_[i] = QuaternionFromRotationBlock(rest.topLeftCorner<3, 3>());
    local_translations_[i] = rest.topRightCorner<3, 1>();
  }
}

void SkeletonPose::SetLocal(std::int32_t joint,
                            const Eigen::Quaterniond& rotation,
                            const Eigen::Vector3d& translation) {
  const auto i = static_cast<std::size_t>(joint);
  local_rotations_[i] = rotation;
  NormaliseIfNotZero(local_rotations_[i]);
  local_translations_[i] = translation;
  // Only the flag is set, so a run of edits costs one recomputation at the next global read.
  dirty_ = true;
}

void SkeletonPose::SetLocalByName(std::string_view name,
                                  const Eigen::Quaterniond& rotation,
                                  const Eigen::Vector3d& translation) {
  SetLocal(skeleton_->JointIndex(name), rotation, translation);
}

const Eigen::Quaterniond& SkeletonPose::GlobalRotation(std::int32_t joint) {
  UpdateGlobals();
  return global_rotations_[static_cast<std::size_t>(joint)];
}

const Eigen::Vector3d& SkeletonPose::GlobalPosition(std::int32_t joint) {
  UpdateGlobals();
  return global_positions_[static_cast<std::size_t>(joint)];
}

Eigen::Matrix4d SkeletonPose::GlobalMatrix(std::int32_t joint) {
  UpdateGlobals();
  const auto i = static_cast<std::size_t>(joint);
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  m.topLeftCorner<3, 3>() = global_rotations_[i].toRotationMatrix();
  m.topRightCorner<3, 1>() = global_positions_[i];
  return m;
}

void SkeletonPose::UpdateGlobals() {
  if (!dirty_) return;
  // Walks the skeleton's current joint count (the pose's own when they agree); parents come
  // before their children, so each parent's globals are fresh when a child needs them.
  const std::size_t count = std::min(skeleton_->JointCount(), local_rotations_.size());
  for (std::size_t i = 0; i < count; ++i) {
    const std::int32_t p = skeleton_->JointAt(i).parent;
    if (p < 0) {
      global_rotations_[i] = local_rotations_[i];
      global_positions_[i] = local_translations_[i];
      continue;
    }
    const auto pi = static_cast<std::size_t>(p);
    Eigen::Quaterniond g = global_rotations_[pi] * local_rotations_[i];
    // Renormalising at each joint keeps rounding errors from building up in the rotation's length
    // down a long chain.
    NormaliseIfNotZero(g);
    global_rotations_[i] = g;
    // q * v is v + w c + u x c with u = (x, y, z) and c = 2 (u x v).
    global_positions_[i] = global_positions_[pi] + global_rotations_[pi] * local_translations_[i];
  }
  dirty_ = false;
}

}  // namespace quorvel
