// One pose of one Skeleton: per joint a local rotation and translation relative to its parent,
// with the global rotations and positions recomputed lazily, in one pass over the joints, at
// the first global read after a change.
//
// Conventions: quaternions are Eigen's (stored x, y, z, w; w the scalar part) and compose by
// the Hamilton product; a joint's global rotation is its parent's global rotation times its
// local rotation (parent on the left); 4x4 transforms are column-major with the translation in
// the last column.
//
// Thread safety: none. The global accessors rewrite the caches of a dirty pose, so they count
// as writes: a pose is used by one thread at a time.
#pragma once

#include "skeleton/Skeleton.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cstdint>
#include <string_view>
#include <vector>

namespace quorvel {

// The rotation of a rest transform's upper-left 3x3 block as a quaternion, by the trace
// method (Shepperd's method, as Eigen converts a rotation matrix), normalised when not zero.
// A tie between diagonal entries keeps the lower index; the picked component comes out
// positive.
Eigen::Quaterniond QuaternionFromRotationBlock(const Eigen::Matrix3d& r);

class SkeletonPose {
 public:
  // The pose of a shared empty skeleton (no joints): what a record that may lack a skeleton
  // holds, such as the view of a prop or of an actor not yet built.
  SkeletonPose();
  // The rest pose of `skeleton`, which must outlive the pose. The pose covers the joints the
  // skeleton has now.
  explicit SkeletonPose(const Skeleton& skeleton);

  // Stores the rotation normalised (a zero quaternion stays zero) and the translation. The
  // index is not checked: 0 <= joint < JointCount().
  void SetLocal(std::int32_t joint,
                const Eigen::Quaterniond& rotation,
                const Eigen::Vector3d& translation);
  // Throws the skeleton's "Joint not found: <name>"; the pose is then unchanged.
  void SetLocalByName(std::string_view name,
                      const Eigen::Quaterniond& rotation,
                      const Eigen::Vector3d& translation);

  // The stored local values; never recompute.
  const Eigen::Quaterniond& LocalRotation(std::int32_t joint) const {
    return local_rotations_[static_cast<std::size_t>(joint)];
  }
  const Eigen::Vector3d& LocalTranslation(std::int32_t joint) const {
    return local_translations_[static_cast<std::size_t>(joint)];
  }

  // Recompute the caches first when the pose is dirty.
  const Eigen::Quaterniond& GlobalRotation(std::int32_t joint);
  const Eigen::Vector3d& GlobalPosition(std::int32_t joint);
  Eigen::Matrix4d GlobalMatrix(std::int32_t joint);

  // Recomputes the global caches when the pose is dirty; otherwise does nothing.
  void UpdateGlobals();

  const Skeleton& skeleton() const { return *skeleton_; }
  std::size_t JointCount() const { return local_rotations_.size(); }
  // True while the global caches are out of date.
  bool IsDirty() const { return dirty_; }

 private:
  const Skeleton* skeleton_;
  std::vector<Eigen::Quaterniond> local_rotations_;
  std::vector<Eigen::Vector3d> local_translations_;
  std::vector<Eigen::Quaterniond> global_rotations_;
  std::vector<Eigen::Vector3d> global_positions_;
  bool dirty_ = true;
};

}  // namespace quorvel
