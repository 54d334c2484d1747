// How the 26 body keypoint slots hang on a rig: each sits at a joint plus an offset that turns
// with another joint, placed from the rig's rest pose along its body frame (forward from the
// left foot to the left toe end, left from the right to the left upper arm, up +Z), with five
// tunable offset triples. The offline solves, the standing calibration and the skeleton fitter
// take their keypoint slots from here.
//
// Thread safety: pure functions; safe from any thread.
#pragma once

#include "pipeline/fitting/SkeletonFitter.h"
#include "skeleton/Skeleton.h"
#include "skeleton/SkeletonPose.h"

#include <Eigen/Core>

namespace quorvel {

// Offset triples (forward, up, outward) in metres along the rig's body frame; for the neck
// and the pelvis the third component runs along the left direction.
struct RigFrameOffsets {
  Eigen::Vector3d shoulder{0.0, 0.03, 0.015};  // slots 5, 6
  Eigen::Vector3d hip{0.0, -0.04, 0.025};      // slots 11, 12
  Eigen::Vector3d pelvis{0.0, -0.04, 0.0};     // slot 19
  Eigen::Vector3d neck{0.02, -0.03, 0.0};      // slot 18
  Eigen::Vector3d knee{0.02, 0.0, 0.0};        // slots 13, 14
};

// The 26 attachments of a rig. Placed back on the rest pose, each keypoint lands at its
// joint's rest position plus its world offset. Throws FindJoint's std::runtime_error
// "joint not found: <prefixed name>" for the first missing joint. A degenerate left or forward
// direction is no error: it stays zero and the offset components along it vanish.
SlotTable RigBodyFrame(const Skeleton& skeleton, const RigFrameOffsets& offsets);

// The world position of one attachment in a posed skeleton (global rotations and positions).
Eigen::Vector3d AttachmentPosition(const KeypointAttachment& attachment,
                                   const Eigen::Vector3d& joint_position,
                                   const Eigen::Quaterniond& frame_rotation);

// The 26 keypoints of a pose placed by its attachments, every slot valid. Every attachment
// must name joints of the pose's skeleton.
BodyKeypoints AttachedKeypoints(const SlotTable& attachments, SkeletonPose& pose);

}  // namespace quorvel
