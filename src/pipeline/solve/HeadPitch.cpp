/*
 * Builds a torso frame and a head frame from body keypoints, takes the rotation between them and
 * keeps its turn about X. A rig goes the same way: keypoints are derived from its rest pose and
 * measured by the same function, so both pitches can be compared directly.
 */
#include "pipeline/solve/HeadPitch.h"

#include "pipeline/fitting/BodyAxes.h"
#include "pipeline/solve/RigBodyFrame.h"
#include "skeleton/SkeletonPose.h"

#include <cmath>

namespace quorvel {

Eigen::Quaterniond TwistAboutX(const Eigen::Quaterniond& q) {
  const double length = std::hypot(q.x(), q.w());
  // A half turn about an axis perpendicular to X has x = w = 0, which leaves nothing to normalise.
  if (length < 1e-9) return Eigen::Quaterniond::Identity();
  return Eigen::Quaterniond(q.w() / length, q.x() / length, 0.0, 0.0);
}

Eigen::Quaterniond RelativeFrameRotation(const Eigen::Matrix3d& torso,
                                         const Eigen::Matrix3d& head) {
  return QuaternionFromRotationBlock(torso.transpose() * head);
}

std::optional<Eigen::Quaterniond> HeadPitchFromKeypoints(const BodyKeypointFrame& frame) {
  const BodyAxes torso = TorsoFrameFromKeypoints(frame.keypoints);
  const BodyAxes head = HeadFrameFromKeypoints(frame.keypoints);
  if (!torso || !head) return std::nullopt;
  return TwistAboutX(RelativeFrameRotation(*torso, *head));
}

std::optional<Eigen::Quaterniond> RigHeadPitch(const Skeleton& skeleton) {
  SkeletonPose rest(skeleton);
  BodyKeypointFrame frame;
  frame.keypoints = AttachedKeypoints(RigBodyFrame(skeleton, RigFrameOffsets()), rest);
  frame.weights.fill(1.0);
  return HeadPitchFromKeypoints(frame);
}

}  // namespace quorvel
