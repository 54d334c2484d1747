/*
 * Measures how the actor's shoulders and head sit in the standing frames and turns that offset out
 * of every frame of the animation. Each clavicle gets one fixed rotation from its median standing
 * direction to the rig's rest direction, with the arm counter-rotated. The neck gets one fixed
 * nod, from the difference between the actor's median pitch and the rig's own. Each correction is
 * skipped separately when its data is too thin, and then its entry is absent from the report.
 */
#include "pipeline/solve/CorrectNeutralPosture.h"

#include "core/Median.h"
#include "pipeline/solve/BodyKeypointFrame.h"
#include "pipeline/solve/HeadPitch.h"
#include "pipeline/solve/RotationHelpers.h"
#include "skeleton/FindJoint.h"
#include "skeleton/SkeletonPose.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>

namespace quorvel {
namespace {

// Fewer standing samples than this say too little about a habit to correct it.
constexpr std::size_t kMinSamples = 5;

Eigen::Quaterniond RestRotation(const Skeleton& rig, std::int32_t joint) {
  return QuaternionFromRotationBlock(
      rig.JointAt(static_cast<std::size_t>(joint)).rest.topLeftCorner<3, 3>());
}

Eigen::Vector3d RestOffset(const Skeleton& rig, std::int32_t joint) {
  return rig.JointAt(static_cast<std::size_t>(joint)).rest.topRightCorner<3, 1>();
}

// The clavicle of one side turned from the actor's neutral direction onto the rig's rest
// direction; the angle of the turn in degrees, or nothing when the side was skipped.
std::optional<double> CorrectShoulder(const Skeleton& rig,
                                      const std::string& side,
                                      const std::vector<std::uint64_t>& standing_frames,
                                      const std::vector<bool>& observed,
                                      std::vector<std::vector<Eigen::Quaterniond>>& rotations) {
  const auto shoulder = static_cast<std::size_t>(FindJoint(rig, side + "Shoulder"));
  const std::int32_t arm_joint = FindJoint(rig, side + "Arm");
  const auto arm = static_cast<std::size_t>(arm_joint);
  // The arm's rest offset is the clavicle's bone in the clavicle's own space, so rotating it by a
  // shoulder rotation gives the bone's direction in the parent's space.
  const Eigen::Vector3d v = RestOffset(rig, arm_joint);
  if (v.norm() < 1e-9) return std::nullopt;
  const Eigen::Vector3d rest_direction =
      NormalisedOrZero(RestRotation(rig, static_cast<std::int32_t>(shoulder)) * v);

  std::array<std::vector<double>, 3> components;
  for (const std::uint64_t s : standing_frames) {
    // Standing frame numbers come from the caller and may lie past the end of either list.
    if (s >= rotations.size() || s >= observed.size() || !observed[s]) continue;
    const Eigen::Vector3d d = NormalisedOrZero(rotations[s][shoulder] * v);
    for (int k = 0; k < 3; ++k) components[k].push_back(d[k]);
  }
  // All three lists grow together, so one size check covers them and guarantees that the medians
  // below have samples.
  if (components[0].size() < kMinSamples) return std::nullopt;
  // A median for each component keeps a stray frame from pulling the direction: x values 0.1, 0.1,
  // 0.2, 0.1, 0.9 give 0.1. The three together need not have unit length, hence the normalisation
  // below.
  const Eigen::Vector3d neutral(
      *UpperMedian(components[0]), *UpperMedian(components[1]), *UpperMedian(components[2]));
  if (neutral.norm() < 1e-9) return std::nullopt;

  const Eigen::Quaterniond q = ShortestArc(neutral.normalized(), rest_direction);
  for (std::vector<Eigen::Quaterniond>& frame : rotations) {
    const Eigen::Quaterniond s = frame[shoulder];
    const Eigen::Quaterniond corrected = (q * s).normalized();
    // conj(S') S A keeps the arm's world orientation S' A' = S A.
    frame[arm] = (corrected.conjugate() * s * frame[arm]).normalized();
    // Stored last, because the arm's new value is worked out from the old shoulder rotation.
    frame[shoulder] = corrected;
  }
  return RotationAngleDeg(q);
}

// Slots beyond the body keypoint count are dropped, and a shorter list leaves the remaining slots
// at their defaults.
BodyKeypointFrame FrameOfSlots(const std::vector<Keypoint3D>& slots) {
  BodyKeypointFrame frame;
  const std::size_t count = std::min(slots.size(), kBodyKeypointCount);
  std::copy_n(slots.begin(), count, frame.keypoints.begin());
  frame.weights.fill(1.0);
  return frame;
}

// The head pitch correction in radians, or nothing when the standing frames or the rig give
// no neutral pitch.
std::optional<double> HeadPitchCorrection(const Skeleton& rig,
                                          const Keypoints3D& keypoints,
                                          const std::vector<std::uint64_t>& standing_frames) {
  std::vector<double> samples;
  for (const std::uint64_t s : standing_frames) {
    if (s >= keypoints.body.size()) continue;
    if (const std::optional<Eigen::Quaterniond> pitch =
            HeadPitchFromKeypoints(FrameOfSlots(keypoints.body[s]))) {
      // For a turn purely about x, the quaternion holds sin and cos of the half angle in x and w,
      // so twice the atan2 gives the signed angle.
      samples.push_back(2.0 * std::atan2(pitch->x(), pitch->w()));
    }
  }
  const std::optional<Eigen::Quaterniond> rig_pitch = RigHeadPitch(rig);
  if (samples.size() < kMinSamples || !rig_pitch) return std::nullopt;
  // An actor median of 10 degrees against a rig pitch of 4 gives a correction of 6 degrees, here
  // in radians.
  return *UpperMedian(samples) - 2.0 * std::atan2(rig_pitch->x(), rig_pitch->w());
}

// The left-to-right shoulder line in the Spine2 frame of the rest pose: the axis the head nods
// about.
Eigen::Vector3d NodAxis(const Skeleton& rig) {
  SkeletonPose rest(rig);
  const Eigen::Vector3d across = rest.GlobalPosition(FindJoint(rig, "RightShoulder")) -
                                 rest.GlobalPosition(FindJoint(rig, "LeftShoulder"));
  return NormalisedOrZero(rest.GlobalRotation(FindJoint(rig, "Spine2")).conjugate() * across);
}

}  // namespace

nlohmann::json CorrectNeutralPosture(const Skeleton& rig,
                                     const Keypoints3D& keypoints,
                                     const std::vector<std::uint64_t>& standing_frames,
                                     bool correct,
                                     const std::vector<bool>& observed,
                                     std::vector<std::vector<Eigen::Quaterniond>>& rotations) {
  nlohmann::json report = {{"actor_neutral", correct}};
  if (correct) {
    // The left side is finished before the right side's joints are looked up, so a missing right
    // joint throws with the left correction already written.
    for (const auto& [side, key] : {std::pair<std::string, const char*>{"Left", "left_deg"},
                                    std::pair<std::string, const char*>{"Right", "right_deg"}}) {
      if (const std::optional<double> deg =
              CorrectShoulder(rig, side, standing_frames, observed, rotations)) {
        report[key] = *deg;
      }
    }
    if (const std::optional<double> delta = HeadPitchCorrection(rig, keypoints, standing_frames)) {
      const Eigen::Vector3d axis = NodAxis(rig);
      // Eigen's constructor takes w first, unlike its x, y, z, w storage order. The axis must have
      // unit length for this to be a rotation.
      const Eigen::Quaterniond q(std::cos(*delta / 2.0),
                                 axis.x() * std::sin(*delta / 2.0),
                                 axis.y() * std::sin(*delta / 2.0),
                                 axis.z() * std::sin(*delta / 2.0));
      const auto neck = static_cast<std::size_t>(FindJoint(rig, "Neck"));
      for (std::vector<Eigen::Quaterniond>& frame : rotations) {
        // Multiplying on the left applies the nod in the space of the neck's parent, so the Spine2
        // axis fits when the neck hangs from that joint.
        frame[neck] = (q * frame[neck]).normalized();
      }
      report["head_pitch_deg"] = *delta * 180.0 / std::numbers::pi;
    }
  }
  // Counts the frames passed in, including those the sampling loops skipped.
  report["frames"] = standing_frames.size();
  return report;
}

}  // namespace quorvel
