// Turns a stored frame (a root position and one rotation per joint; bone lengths from the
// skeleton) into a pose.
//
// Thread safety: pure function of its arguments.
#pragma once

#include "skeleton/Skeleton.h"
#include "skeleton/SkeletonPose.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cstdint>
#include <vector>

namespace quorvel {

// The rest pose of `skeleton` with rotations[i] (normalised) on joint i and `root` as the
// translation of the hips joint (FindJoint "Hips"); the other joints keep their rest
// translations. Joints beyond the rotation list keep their rest values; extra rotations are
// ignored. Throws FindJoint's "joint not found: <prefix>Hips" before building anything.
SkeletonPose PoseFromRotations(const Skeleton& skeleton,
                               const Eigen::Vector3d& root,
                               const std::vector<Eigen::Quaterniond>& rotations);

// PoseFromRotations of one frame of a stored animation's per-frame root and rotation lists.
// Throws std::out_of_range "frame index out of range: <frame>" for a frame the lists do not
// both hold.
SkeletonPose PoseOfStoredFrame(const Skeleton& skeleton,
                               const std::vector<Eigen::Vector3d>& root,
                               const std::vector<std::vector<Eigen::Quaterniond>>& rot,
                               std::uint64_t frame);

}  // namespace quorvel
