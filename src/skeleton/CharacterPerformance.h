// The animation of one character rig: the rig's joint names and signature and, per frame,
// the root position and every rig joint's local rotation. Only the members the skeleton layer
// uses are here; the take files add the rest.
//
// Thread safety: a plain value; share it as a pointer to a constant.
#pragma once

#include "skeleton/Skeleton.h"
#include "skeleton/SkeletonPose.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel {

struct CharacterPerformance {
  // Names of the rig's joints in the rig's joint order; rotations follow this order.
  std::vector<std::string> joints;
  // RigSignature of the rig the animation was made for; empty when the file holds none.
  std::string rig_signature;
  // Per frame: the root position in metres.
  std::vector<Eigen::Vector3d> root;
  // Per frame: the local rotation of every rig joint, in joint order.
  std::vector<std::vector<Eigen::Quaterniond>> rot;

  std::size_t FrameCount() const { return root.size(); }

  // The pose of `skeleton` (the rig the animation belongs to, which must outlive the pose) at
  // one frame. Throws std::out_of_range "frame index out of range: <frame>" for a frame the
  // animation does not hold.
  SkeletonPose PoseAt(const Skeleton& skeleton, std::uint64_t frame) const;
};

}  // namespace quorvel
