// The head's nod relative to the torso, measured from body keypoints, and the same for a rig's
// rest pose (its neutral head pitch). The character solve compares the two per frame; the
// standing calibration uses the rotation helpers.
//
// Thread safety: pure functions; safe from any thread.
#pragma once

#include "pipeline/solve/BodyKeypointFrame.h"
#include "skeleton/Skeleton.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <optional>

namespace quorvel {

// The part of q that turns about X: x and w kept, y and z zeroed, normalised; the identity
// when (x, w) is shorter than 1e-9. Its angle is 2 atan2(x, w).
Eigen::Quaterniond TwistAboutX(const Eigen::Quaterniond& q);

// The head's orientation seen from the torso, torso^T * head, as a unit quaternion; both
// matrices hold a frame's axes as columns.
Eigen::Quaterniond RelativeFrameRotation(const Eigen::Matrix3d& torso, const Eigen::Matrix3d& head);

// The twist about the torso's side axis of the head frame relative to the torso frame, both
// measured from the keypoints; empty when either frame is.
std::optional<Eigen::Quaterniond> HeadPitchFromKeypoints(const BodyKeypointFrame& frame);

// HeadPitchFromKeypoints of the rig's rest pose placed by its default body frame. Throws
// "joint not found: ..." like RigBodyFrame.
std::optional<Eigen::Quaterniond> RigHeadPitch(const Skeleton& skeleton);

}  // namespace quorvel
