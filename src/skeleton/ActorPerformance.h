// The solved motion of one actor: the skeleton it was solved on, how the 26 body keypoints
// hang on that skeleton and, per frame, the source frame number, the capture time, whether the
// frame was observed, the root position and every joint's local rotation. The offline actor
// solve and the clip import make one; its files are written and read by the take files
// (takes/ActorPerformanceFiles.h).
//
// Thread safety: a plain value; share it as a pointer to a constant.
#pragma once

#include "skeleton/KeypointSlot.h"
#include "skeleton/Skeleton.h"
#include "skeleton/SkeletonPose.h"

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvel {

// Every per-frame list holds one entry per frame; the number of frames is the length of
// `root`, and every `rot` entry holds one rotation per skeleton joint.
struct ActorPerformance {
  // The actor's skeleton; poses made from this performance point at it.
  Skeleton skeleton;
  // The RigSignature of the rig skeleton this skeleton was made from; empty when none.
  std::string base_rig_signature;
  // The fingerprint as read back from the header; empty in a new performance (writing returns
  // the fingerprint and leaves this member as it is).
  std::string fingerprint;
  // One per body keypoint, halpe26 order; unattached (-1, -1, zero offset) in a new one.
  std::array<KeypointAttachment, kKeypointAttachmentCount> keypoints{};
  double fps = 30.0;
  // Per frame: the take's frame number the frame was solved from.
  std::vector<std::uint64_t> frame;
  // Per frame: the capture time in milliseconds.
  std::vector<std::int64_t> ts_ms;
  // Per frame: whether the solver had enough valid keypoints to count the frame as observed.
  std::vector<bool> observed;
  // Per frame: the position given to the "Hips" joint, in metres.
  std::vector<Eigen::Vector3d> root;
  // Per frame: one local rotation per joint of `skeleton`, in joint-index order.
  std::vector<std::vector<Eigen::Quaterniond>> rot;
  // The producer's report, stored and read back unchanged.
  nlohmann::json info = nlohmann::json::object();

  std::size_t FrameCount() const { return root.size(); }

  // The pose of one frame (PoseFromRotations of the skeleton with the frame's root and
  // rotations). The pose points at `skeleton`. Throws std::out_of_range "frame index out of
  // range: <frame>" for a frame the performance does not hold.
  SkeletonPose PoseAt(std::uint64_t frame) const;
};

}  // namespace quorvel
