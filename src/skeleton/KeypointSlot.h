// How one body keypoint sits on a skeleton: the world position of one joint plus an offset
// turned by the world rotation of another. The skeleton fitter, the rig body frame and the
// actor performance (26 of them, one per body keypoint) share this record.
//
// Thread safety: a plain value.
#pragma once

#include <Eigen/Core>

#include <cstddef>
#include <cstdint>

namespace quorvel {

// Where one body keypoint sits on the skeleton: the world position of `anchor_joint` plus the
// world rotation of `frame_joint` applied to `offset`. Both joints -1 and a zero offset mean
// the slot is not attached. The performance files store the members under "joint", "frame"
// and "offset".
struct KeypointSlot {
  std::int32_t anchor_joint = -1;
  std::int32_t frame_joint = -1;
  Eigen::Vector3d offset = Eigen::Vector3d::Zero();  // metres, in frame_joint's frame
};

// The name the result files and solvers use for the same record.
using KeypointAttachment = KeypointSlot;

// One attachment per body keypoint (the halpe26 order).
inline constexpr std::size_t kKeypointAttachmentCount = 26;

}  // namespace quorvel
