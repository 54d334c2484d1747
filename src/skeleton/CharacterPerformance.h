// The animation of one character rig made from an actor performance: the rig's joint names,
// what it was made from (the rig and its signature, the actor performance's fingerprint, the
// options of the retargeting) and, per frame, the source frame number, the capture time, the
// observed flag, the root position and every rig joint's local rotation. Its files are written
// and read by the take files (takes/CharacterAnimationFiles.h).
//
// Thread safety: a plain value; share it as a pointer to a constant.
#pragma once

#include "skeleton/Skeleton.h"
#include "skeleton/SkeletonPose.h"

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel {

// Every per-frame list holds one entry per frame; the number of frames is the length of
// `root`.
struct CharacterPerformance {
  double fps = 30.0;
  // Names of the rig's joints in the rig's joint order; rotations follow this order.
  std::vector<std::string> joints;
  // The rig the animation was made for, as the producing job names it.
  std::string rig;
  // RigSignature of the rig the animation was made for; empty when the file holds none.
  std::string rig_signature;
  // Fingerprint of the actor performance the animation was made from.
  std::string actor_fingerprint;
  // Per frame: the source frame number.
  std::vector<std::uint64_t> frame;
  // Per frame: the capture time in milliseconds.
  std::vector<std::int64_t> ts_ms;
  // Per frame: the observed flag the character solve reported.
  std::vector<bool> observed;
  // Per frame: the root position in metres.
  std::vector<Eigen::Vector3d> root;
  // Per frame: the local rotation of every rig joint, in joint order.
  std::vector<std::vector<Eigen::Quaterniond>> rot;
  // The options the animation was made with ("retarget", "hands", "posture_correction", ...).
  nlohmann::json options = nlohmann::json::object();
  // The producer's report, stored and read back unchanged.
  nlohmann::json info = nlohmann::json::object();

  std::size_t FrameCount() const { return root.size(); }

  // The pose of `skeleton` (the rig the animation belongs to, which must outlive the pose) at
  // one frame. Throws std::out_of_range "frame index out of range: <frame>" for a frame the
  // animation does not hold.
  SkeletonPose PoseAt(const Skeleton& skeleton, std::uint64_t frame) const;
};

}  // namespace quorvel
