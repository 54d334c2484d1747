#include "pipeline/solve/RigBodyFrame.h"

#include "skeleton/FindJoint.h"
#include "skeleton/SkeletonPose.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <string>

namespace quorvel {
namespace {

Eigen::Vector3d FlatUnit(Eigen::Vector3d v) {
  v.z() = 0.0;
  const double length = v.norm();
  return length > 0.0 ? Eigen::Vector3d(v / length) : v;
}

}  // namespace

SlotTable RigBodyFrame(const Skeleton& skeleton, const RigFrameOffsets& offsets) {
  SkeletonPose rest(skeleton);
  const auto position = [&](const std::string& name) {
    return rest.GlobalPosition(FindJoint(skeleton, name));
  };
  const Eigen::Vector3d left = FlatUnit(position("LeftArm") - position("RightArm"));
  const Eigen::Vector3d forward = FlatUnit(position("LeftToe_End") - position("LeftFoot"));
  const Eigen::Vector3d up = Eigen::Vector3d::UnitZ();

  SlotTable table;
  // Looks the joints up (in call order, so the first missing one is reported) and stores the
  // world offset in the frame joint's local axes.
  const auto attach = [&](std::size_t slot,
                          const std::string& joint,
                          const std::string& frame,
                          const Eigen::Vector3d& world_offset) {
    KeypointAttachment& a = table[slot];
    a.anchor_joint = FindJoint(skeleton, joint);
    a.frame_joint = FindJoint(skeleton, frame);
    a.offset = rest.GlobalRotation(a.frame_joint).inverse() * world_offset;
  };
  // A triple (a, b, c) stands for a forward + b up + c third, third being outward or left.
  const auto along = [&](const Eigen::Vector3d& triple, const Eigen::Vector3d& third) {
    return Eigen::Vector3d(triple.x() * forward + triple.y() * up + triple.z() * third);
  };

  // Face and centre slots.
  attach(0, "Head", "Head", 0.1 * forward + 0.07 * up);
  attach(1, "Head", "Head", 0.085 * forward + 0.1 * up + 0.032 * left);
  attach(2, "Head", "Head", 0.085 * forward + 0.1 * up - 0.032 * left);
  attach(3, "Head", "Head", 0.08 * up + 0.075 * left);
  attach(4, "Head", "Head", 0.08 * up - 0.075 * left);
  attach(17, "HeadTop_End", "Head", Eigen::Vector3d::Zero());
  attach(18, "Neck", "Spine2", along(offsets.neck, left));
  attach(19, "Hips", "Hips", along(offsets.pelvis, left));

  // Each side's slots; `first` is 0 for the left side and 1 for the right.
  for (const std::size_t first : {std::size_t{0}, std::size_t{1}}) {
    const std::string side = first == 0 ? "Left" : "Right";
    const Eigen::Vector3d outward = first == 0 ? left : Eigen::Vector3d(-left);
    attach(5 + first, side + "Arm", side + "Shoulder", along(offsets.shoulder, outward));
    attach(7 + first, side + "ForeArm", side + "Arm", Eigen::Vector3d::Zero());
    attach(9 + first, side + "Hand", side + "ForeArm", Eigen::Vector3d::Zero());
    attach(11 + first, side + "UpLeg", "Hips", along(offsets.hip, outward));
    attach(13 + first, side + "Leg", side + "UpLeg", along(offsets.knee, outward));
    attach(15 + first, side + "Foot", side + "Leg", Eigen::Vector3d::Zero());
    attach(20 + first, side + "Toe_End", side + "ToeBase", -0.015 * outward);
    attach(22 + first, side + "ToeBase", side + "ToeBase", 0.04 * outward);
    // The heel sits 0.05 m behind the ankle, at most 0.02 m above the floor.
    const double ankle_height = position(side + "Foot").z();
    const double heel_height = std::min(position(side + "ToeBase").z(), 0.02);
    attach(24 + first,
           side + "Foot",
           side + "Foot",
           -0.05 * forward + (heel_height - ankle_height) * up);
  }
  return table;
}

Eigen::Vector3d AttachmentPosition(const KeypointAttachment& attachment,
                                   const Eigen::Vector3d& joint_position,
                                   const Eigen::Quaterniond& frame_rotation) {
  return joint_position + frame_rotation * attachment.offset;
}

BodyKeypoints AttachedKeypoints(const SlotTable& attachments, SkeletonPose& pose) {
  BodyKeypoints keypoints;
  for (std::size_t slot = 0; slot < kBodyKeypointCount; ++slot) {
    const KeypointAttachment& a = attachments[slot];
    const Eigen::Vector3d p = AttachmentPosition(
        a, pose.GlobalPosition(a.anchor_joint), pose.GlobalRotation(a.frame_joint));
    keypoints[slot] = {p.x(), p.y(), p.z(), true};
  }
  return keypoints;
}

}  // namespace quorvel
