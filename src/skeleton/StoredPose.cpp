/*
 * Rebuilds a pose from stored animation data. PoseOfStoredFrame checks the frame number and passes
 * that frame's root and rotations to PoseFromRotations, which overwrites a rest pose joint by
 * joint.
 */
#include "skeleton/StoredPose.h"

#include "skeleton/FindJoint.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace quorvel {

SkeletonPose PoseFromRotations(const Skeleton& skeleton,
                               const Eigen::Vector3d& root,
                               const std::vector<Eigen::Quaterniond>& rotations) {
  const std::int32_t hips = FindJoint(skeleton, "Hips");
  SkeletonPose pose(skeleton);
  // With 22 joints and 20 rotations, joints 20 and 21 stay at rest.
  const std::size_t count = std::min(skeleton.JointCount(), rotations.size());
  for (std::size_t i = 0; i < count; ++i) {
    const auto joint = static_cast<std::int32_t>(i);
    if (joint == hips) {
      pose.SetLocal(joint, rotations[i], root);
    } else {
      // SetLocal replaces both parts, so the rest translation is passed again to keep the bone
      // length.
      pose.SetLocal(joint, rotations[i], skeleton.JointAt(i).rest.topRightCorner<3, 1>());
    }
  }
  return pose;
}

SkeletonPose PoseOfStoredFrame(const Skeleton& skeleton,
                               const std::vector<Eigen::Vector3d>& root,
                               const std::vector<std::vector<Eigen::Quaterniond>>& rot,
                               std::uint64_t frame) {
  // The lists may differ in length: with 10 roots and 8 rotation lists, frame 8 throws.
  if (frame >= root.size() || frame >= rot.size()) {
    throw std::out_of_range("frame index out of range: " + std::to_string(frame));
  }
  return PoseFromRotations(skeleton, root[frame], rot[frame]);
}

}  // namespace quorvel
