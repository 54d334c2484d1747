/*
 * Compares measured body lengths with the same distances on the rig's rest pose and turns each
 * ratio into a scale for a group of joints. The keypoints' pair list first becomes a map keyed by
 * ordered slot pairs, from which each group draws one length, averaged over both sides where it
 * has two. The ratios collect in one factor per joint, starting at 1, and the skeleton is rebuilt
 * from them in a single pass at the end, so no group sees another's scaling.
 */
#include "pipeline/solve/FitBodyShape.h"

#include "skeleton/FindJoint.h"
#include "skeleton/SkeletonPose.h"

#include <array>
#include <cmath>
#include <stdexcept>
#include <string>

namespace quorvel {
namespace {

constexpr double kMinRigDistance = 1e-6;

using SlotPair = std::pair<std::size_t, std::size_t>;

// Gives both spellings of a pair one map key: (14, 12) and (12, 14) both become (12, 14). Storing
// and looking up must both go through this.
SlotPair Ordered(SlotPair pair) {
  if (pair.first > pair.second) std::swap(pair.first, pair.second);
  return pair;
}

struct SegmentGroup {
  const char* key;
  SlotPair rig_slots;  // measured on the rig between these (left side)
  SlotPair measured;
  std::optional<SlotPair> measured_other_side;
  std::vector<const char*> joints;  // whose local translation takes the scale
};

// Each joint name appears in one group only, so the order of the groups does not affect the
// factors. A joint listed twice would take the later group's ratio.
const std::vector<SegmentGroup>& SegmentGroups() {
  static const std::vector<SegmentGroup> groups = {
      {"thigh", {11, 13}, {11, 13}, SlotPair{12, 14}, {"LeftLeg", "RightLeg"}},
      {"shin", {13, 15}, {13, 15}, SlotPair{14, 16}, {"LeftFoot", "RightFoot"}},
      {"upper_arm", {5, 7}, {5, 7}, SlotPair{6, 8}, {"LeftForeArm", "RightForeArm"}},
      {"forearm", {7, 9}, {7, 9}, SlotPair{8, 10}, {"LeftHand", "RightHand"}},
      {"hip_width", {11, 12}, {11, 12}, std::nullopt, {"LeftUpLeg", "RightUpLeg"}},
      {"shoulder_width",
       {5, 6},
       {5, 6},
       std::nullopt,
       {"LeftShoulder", "RightShoulder", "LeftArm", "RightArm"}},
      {"torso", {19, 18}, {18, 19}, std::nullopt, {"Spine", "Spine1", "Spine2", "Neck"}},
      {"head", {18, 17}, {17, 18}, std::nullopt, {"Head", "HeadTop_End"}},
      {"foot",
       {15, 20},
       {15, 20},
       SlotPair{16, 21},
       {"LeftToeBase", "RightToeBase", "LeftToe_End", "RightToe_End"}},
  };
  return groups;
}

}  // namespace

MeasuredLengths MeasuredLengthsOf(const Keypoints3D& keypoints) {
  if (keypoints.bone_pairs.size() != keypoints.bone_lengths.size()) {
    throw std::invalid_argument("bone_pairs and bone_lengths differ in count: " +
                                std::to_string(keypoints.bone_pairs.size()) + " and " +
                                std::to_string(keypoints.bone_lengths.size()));
  }
  MeasuredLengths lengths;
  for (std::size_t k = 0; k < keypoints.bone_pairs.size(); ++k) {
    const SlotPair pair = keypoints.bone_pairs[k];
    if (pair.first >= kBodyKeypointCount || pair.second >= kBodyKeypointCount) {
      throw std::invalid_argument("bone_pairs entry " + std::to_string(k) + " names slot " +
                                  std::to_string(std::max(pair.first, pair.second)) +
                                  " outside 0..25");
    }
    // A length that is zero, negative or NaN is skipped, which leaves an earlier positive entry of
    // the same pair in place.
    if (keypoints.bone_lengths[k] > 0.0) lengths[Ordered(pair)] = keypoints.bone_lengths[k];
  }
  return lengths;
}

// With 0.44 on the left and 0.46 on the right the result is 0.45; with the left alone it is 0.44,
// since the divisor counts the sides found.
std::optional<double> MeasuredSegmentLength(const MeasuredLengths& lengths,
                                            SlotPair first,
                                            std::optional<SlotPair> second) {
  double sum = 0.0;
  int count = 0;
  for (const std::optional<SlotPair>& pair : {std::optional<SlotPair>(first), second}) {
    if (!pair) continue;
    const auto found = lengths.find(Ordered(*pair));
    if (found == lengths.end()) continue;
    sum += found->second;
    ++count;
  }
  if (count == 0) return std::nullopt;
  return sum / count;
}

BodyShapeFit FitBodyShape(const Skeleton& skeleton,
                          const RigFrameOffsets& offsets,
                          const Keypoints3D& keypoints) {
  const MeasuredLengths lengths = MeasuredLengthsOf(keypoints);
  std::vector<double> factors(skeleton.JointCount(), 1.0);
  const SlotTable attachments = RigBodyFrame(skeleton, offsets);
  SkeletonPose rest(skeleton);
  // A keypoint takes its position from one joint and its orientation from another, so both are
  // read from the unscaled rest pose.
  const auto rig_keypoint = [&](std::size_t slot) {
    const KeypointAttachment& a = attachments[slot];
    return AttachmentPosition(
        a, rest.GlobalPosition(a.anchor_joint), rest.GlobalRotation(a.frame_joint));
  };

  BodyShapeFit fit;
  for (const SegmentGroup& group : SegmentGroups()) {
    const double rig_distance =
        (rig_keypoint(group.rig_slots.first) - rig_keypoint(group.rig_slots.second)).norm();
    const std::optional<double> measured =
        MeasuredSegmentLength(lengths, group.measured, group.measured_other_side);
    // The negated comparison also skips a NaN distance, and the minimum keeps the division below
    // away from zero. Skipped groups leave their joints at factor 1.
    if (!(rig_distance >= kMinRigDistance) || !measured) continue;
    // A measured 0.46 on a rig distance of 0.40 gives 1.15. The report gets the rounded ratio, the
    // joints the exact one.
    const double ratio = *measured / rig_distance;
    fit.report[group.key] = std::round(ratio * 10000.0) / 10000.0;
    for (const char* joint : group.joints) {
      factors[static_cast<std::size_t>(FindJoint(skeleton, joint))] = ratio;
    }
  }
  fit.skeleton = ScaleSkeleton(skeleton, factors);
  return fit;
}

Skeleton ScaleSkeleton(const Skeleton& skeleton, const std::vector<double>& factors) {
  Skeleton scaled;
  scaled.SetStandardJointNames(skeleton.StandardNames());
  for (std::size_t i = 0; i < skeleton.JointCount(); ++i) {
    const SkeletonJoint& joint = skeleton.JointAt(i);
    Eigen::Matrix4d rest = joint.rest;
    // Only the translation column is scaled. The rest rotation stays, so bones change length
    // without changing direction.
    rest.block<3, 1>(0, 3) *= factors[i];
    // Adding the joints in their old order keeps the parent indices valid.
    scaled.AddJoint(joint.name, joint.parent, rest);
  }
  return scaled;
}

}  // namespace quorvel
