// Turns a ready standing-pose window and the actor's model into the actor's retargeting data:
// how the actor's proportions and neutral posture relate to the standard skeleton of the
// actor's character. Everything is a median over the window's accepted standing frames; the
// result is compared with the actor's measured profile and refused when its scale is
// implausible. Log lines carry the tag "[StandingCalibrator]".
//
// Thread safety: pure functions of their arguments (plus log lines); they only read the
// collector, the shared constant skeleton and the profile.
#pragma once

#include "core/ActorProfile.h"
#include "pipeline/solve/ActorModel.h"
#include "pipeline/solve/BodyKeypointFrame.h"
#include "pipeline/solve/StandingPoseCollector.h"
#include "skeleton/BonePairTable.h"
#include "skeleton/RetargetingData.h"
#include "skeleton/Skeleton.h"

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// How the standing lengths compared with the actor's measured profile.
struct ProfileBoneComparison {
  // Profile-to-standing ratios formed.
  std::uint64_t ratio_count = 0;
  // Bone lengths taken from the profile.
  std::uint64_t used_count = 0;
  // 1 when no ratio was formed.
  double median_ratio = 1.0;
};

// One named bone of an actor profile and its two body keypoints. The actor measuring measures
// the profile's bone lengths under these names.
struct ProfileBone {
  const char* name;
  std::int32_t first;
  std::int32_t second;
};

inline constexpr std::size_t kProfileBoneCount = 12;

// The 12 named bones of an actor profile.
const std::array<ProfileBone, kProfileBoneCount>& ProfileBoneTable();

// Per bone of the bone-pair table, the distance between its two keypoints when both are
// valid, else 0.
std::array<double, kBonePairCount> FrameBoneLengths(const BodyKeypointFrame& frame);

// Replaces standing lengths by the profile's where the profile agrees with the standing
// measurement as a whole (median ratio) and for that bone, both within `tolerance`; a bone the
// standing frames never measured takes the profile's length when the median agrees. Thighs,
// shanks and the head never take part.
ProfileBoneComparison CompareProfileBones(const ActorProfile& profile,
                                          std::array<double, kBonePairCount>& lengths,
                                          double tolerance);

// The share of the chain's rest length reached at each joint (0 first, 1 last); empty for
// fewer than two names or a chain shorter than 1e-6. Throws "Joint not found: <name>".
std::vector<double> ChainCumulativeRatios(const Skeleton& skeleton,
                                          const std::vector<std::string>& names);
// The sum of the rest offsets of every joint after the first; 0 for fewer than two names.
double ChainRestLength(const Skeleton& skeleton, const std::vector<std::string>& names);

// The unit direction from the neck to a shoulder as components along the torso's side, up and
// forward (up x side) axes; empty when the hips give no side axis across up.
std::optional<Eigen::Vector3d> ShoulderDirectionInTorso(const Eigen::Vector3d& neck,
                                                        const Eigen::Vector3d& hip_centre,
                                                        const Eigen::Vector3d& left_hip,
                                                        const Eigen::Vector3d& right_hip,
                                                        const Eigen::Vector3d& shoulder);

struct StandingCalibrator {
  // The actor's retargeting data from a ready collector; empty when the collector is not
  // ready, the model has no skeleton, the hip centre is not above the floor, or the result is
  // implausible (logged). `comparison` may be null; it is written only when the actor has a
  // profile.
  static std::optional<RetargetingData> Calibrate(const StandingPoseCollector& collector,
                                                  const ActorModel& actor,
                                                  ProfileBoneComparison* comparison);
};

}  // namespace quorvel
