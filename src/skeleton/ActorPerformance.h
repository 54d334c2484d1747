// The solved motion of one actor: the skeleton it was solved on and, per frame, the root
// position and every joint's local rotation. Only the members the skeleton layer uses are
// here; the take files add the rest.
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

struct ActorPerformance {
  // The actor's skeleton; poses made from this performance point at it.
  Skeleton skeleton;
  // The RigSignature of the rig skeleton this skeleton was made from; empty when none.
  std::string base_rig_signature;
  // Per frame: the position given to the "Hips" joint, in metres.
  std::vector<Eigen::Vector3d> root;
  // Per frame: one local rotation per joint of `skeleton`, in joint-index order.
  std::vector<std::vector<Eigen::Quaterniond>> rot;

  std::size_t FrameCount() const { return root.size(); }

  // The pose of one frame (PoseFromRotations of the skeleton with the frame's root and
  // rotations). The pose points at `skeleton`. Throws std::out_of_range "frame index out of
  // range: <frame>" for a frame the performance does not hold.
  SkeletonPose PoseAt(std::uint64_t frame) const;
};

}  // namespace quorvel
