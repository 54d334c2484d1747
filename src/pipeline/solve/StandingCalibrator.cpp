/*
 * Reduces the collected standing samples to one set of retargeting numbers, by medians and, for
 * the face pitch, by an averaged rotation. Calibrate first checks the window and the model, then
 * takes ankle heights and hip position, the scale against the rig, the spine chain, the neutral
 * shoulders and face, and the bone lengths. The hip position must come before the scale that
 * divides by it, and the bone length medians before the profile comparison, which overwrites some
 * of them in place. The posture_correction option decides whether neutral posture is taken from
 * the actor's samples or preferably from the rig.
 */
#include "pipeline/solve/StandingCalibrator.h"

#include "core/Log.h"
#include "core/Median.h"
#include "pipeline/fitting/BodyAxes.h"
#include "pipeline/solve/HeadPitch.h"
#include "pipeline/solve/RigBodyFrame.h"
#include "skeleton/RigFloor.h"
#include "skeleton/SkeletonPose.h"

#include <Eigen/Geometry>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <utility>

namespace quorvel {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kProfileTolerance = 0.03;

Eigen::Vector3d At(const Keypoint3D& k) { return {k.x, k.y, k.z}; }

// A zero vector comes back as zero instead of turning into NaN.
Eigen::Vector3d UnitOrZero(const Eigen::Vector3d& v) {
  const double n = v.norm();
  return n > 0.0 ? Eigen::Vector3d(v / n) : v;
}

// A stored sample as the keypoint routines take it: its valid slots, every confidence 1.
BodyKeypointFrame AsFrame(const ReconstructedBody& sample) {
  BodyKeypointFrame frame;
  frame.keypoints = sample.slots;
  frame.weights.fill(1.0);
  return frame;
}

bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The neck, hip centre, hips and one shoulder of a body; empty when one is missing.
std::optional<Eigen::Vector3d> ShoulderOf(const BodyKeypoints& k, std::size_t shoulder) {
  for (const std::size_t slot :
       std::initializer_list<std::size_t>{kNeck, kHipCentre, kLeftHip, kRightHip, shoulder}) {
    if (!k[slot].valid) return std::nullopt;
  }
  return ShoulderDirectionInTorso(
      At(k[kNeck]), At(k[kHipCentre]), At(k[kLeftHip]), At(k[kRightHip]), At(k[shoulder]));
}

double PitchDegrees(const std::optional<Eigen::Quaterniond>& q) {
  if (!q) return std::numeric_limits<double>::quiet_NaN();
  // A turn by t about X has x = sin(t / 2) and w = cos(t / 2), so x = 0.5 and w = 0.866 give 60
  // degrees. The NaN for a missing rotation only reaches the log line.
  return 2.0 * std::atan2(q->x(), q->w()) * 180.0 / kPi;
}

}  // namespace

const std::array<ProfileBone, kProfileBoneCount>& ProfileBoneTable() {
  static const std::array<ProfileBone, kProfileBoneCount> table = {{
      {"left_clavicle", 18, 5},
      {"right_clavicle", 18, 6},
      {"left_upper_arm", 5, 7},
      {"right_upper_arm", 6, 8},
      {"left_fore_arm", 7, 9},
      {"right_fore_arm", 8, 10},
      {"left_thigh", 11, 13},
      {"right_thigh", 12, 14},
      {"left_shank", 13, 15},
      {"right_shank", 14, 16},
      {"spine", 19, 18},
      {"head", 18, 17},
  }};
  return table;
}

std::array<double, kBonePairCount> FrameBoneLengths(const BodyKeypointFrame& frame) {
  std::array<double, kBonePairCount> lengths{};
  const auto& table = BonePairTable();
  for (std::size_t j = 0; j < kBonePairCount; ++j) {
    const Keypoint3D& p = frame.keypoints[static_cast<std::size_t>(table[j].parent)];
    const Keypoint3D& c = frame.keypoints[static_cast<std::size_t>(table[j].child)];
    // A bone with a missing end keeps the 0 from the initialiser, which Calibrate reads as not
    // measured and leaves out of its medians.
    if (p.valid && c.valid) lengths[j] = (At(c) - At(p)).norm();
  }
  return lengths;
}

// Works in two passes, because the median over all the ratios must be known before any single
// length may be replaced. The first pass remembers each matching bone, measured or not; the second
// writes into `lengths`.
ProfileBoneComparison CompareProfileBones(const ActorProfile& profile,
                                          std::array<double, kBonePairCount>& lengths,
                                          double tolerance) {
  std::vector<std::pair<std::size_t, double>> remembered;
  std::vector<double> ratios;
  const auto& table = BonePairTable();
  for (const ProfileBone& row : ProfileBoneTable()) {
    const std::string name = row.name;
    if (name == "head" || EndsWith(name, "thigh") || EndsWith(name, "shank")) continue;
    const auto found = profile.bone_lengths_m.find(name);
    // The negated comparison skips a NaN length along with zero and negative ones.
    if (found == profile.bone_lengths_m.end() || !(found->second > 0.0f)) continue;
    const double length = found->second;
    for (std::size_t k = 0; k < kBonePairCount; ++k) {
      // A length has no direction, so the bone pair matches whichever end its table calls the
      // parent.
      const bool same = (table[k].parent == row.first && table[k].child == row.second) ||
                        (table[k].parent == row.second && table[k].child == row.first);
      if (!same) continue;
      remembered.emplace_back(k, length);
      if (lengths[k] > 0.0) ratios.push_back(length / lengths[k]);
    }
  }
  ProfileBoneComparison result;
  result.ratio_count = ratios.size();
  // Without a ratio nothing shows that profile and session agree, so not even the unmeasured bones
  // are filled.
  if (ratios.empty()) return result;
  result.median_ratio = UpperMedian(ratios).value_or(1.0);
  if (std::abs(result.median_ratio - 1.0) > tolerance) return result;
  for (const auto& [k, length] : remembered) {
    // With a tolerance of 0.03, a profile length of 0.306 against a standing 0.300 gives 1.02 and
    // is taken, while 0.315 gives 1.05 and the standing length stays. Bones at 0 are filled
    // without a ratio of their own, so used_count can exceed ratio_count.
    if (!(lengths[k] > 0.0) || std::abs(length / lengths[k] - 1.0) <= tolerance) {
      lengths[k] = length;
      ++result.used_count;
    }
  }
  return result;
}

double ChainRestLength(const Skeleton& skeleton, const std::vector<std::string>& names) {
  double sum = 0.0;
  for (std::size_t i = 1; i < names.size(); ++i) {
    const SkeletonJoint& joint = skeleton.FindJoint(names[i]);
    // The rest offset runs from the joint's parent, not from the previous name, so the sum is the
    // chain's length only when the names follow one another in the hierarchy. A root has no bone
    // above it and adds nothing.
    if (joint.parent >= 0) sum += joint.rest.topRightCorner<3, 1>().norm();
  }
  return sum;
}

// Offsets of 0.1, 0.2 and 0.1 after the first joint give 0, 0.25, 0.75 and 1. Roots are skipped
// just as in ChainRestLength; the two must agree for the last share to reach 1.
std::vector<double> ChainCumulativeRatios(const Skeleton& skeleton,
                                          const std::vector<std::string>& names) {
  if (names.size() < 2) return {};
  const double total = ChainRestLength(skeleton, names);
  if (total < 1e-6) return {};
  std::vector<double> ratios = {0.0};
  double running = 0.0;
  for (std::size_t i = 1; i < names.size(); ++i) {
    const SkeletonJoint& joint = skeleton.FindJoint(names[i]);
    if (joint.parent >= 0) running += joint.rest.topRightCorner<3, 1>().norm();
    ratios.push_back(running / total);
  }
  return ratios;
}

std::optional<Eigen::Vector3d> ShoulderDirectionInTorso(const Eigen::Vector3d& neck,
                                                        const Eigen::Vector3d& hip_centre,
                                                        const Eigen::Vector3d& left_hip,
                                                        const Eigen::Vector3d& right_hip,
                                                        const Eigen::Vector3d& shoulder) {
  const Eigen::Vector3d up = UnitOrZero(neck - hip_centre);
  Eigen::Vector3d side = right_hip - left_hip;
  // Takes out the hips' tilt along up. With up +Z and a hip line of (-0.2, 0, 0.05), side becomes
  // -X and forward is Z x -X = -Y; a shoulder straight out along +X then gives (-1, 0, 0).
  side -= side.dot(up) * up;
  if (side.norm() < 1e-6) return std::nullopt;
  side.normalize();
  const Eigen::Vector3d forward = up.cross(side);
  const Eigen::Vector3d v = UnitOrZero(shoulder - neck);
  return Eigen::Vector3d(side.dot(v), up.dot(v), forward.dot(v));
}

std::optional<RetargetingData> StandingCalibrator::Calibrate(const StandingPoseCollector& collector,
                                                             const ActorModel& actor,
                                                             ProfileBoneComparison* comparison) {
  const StandingPoseCollector::Options& options = collector.options();
  const std::size_t n = collector.SampleCount();
  // The negated comparison also refuses a NaN spread. Fewer than two samples give an infinite
  // spread, which fails any finite limit.
  if (n < options.needed_samples || !(collector.Spread() <= options.max_ankle_drift_m)) {
    return std::nullopt;
  }
  if (!actor.skeleton) {
    LogLine(kLogWarning) << "[StandingCalibrator] ActorModel has no skeleton";
    return std::nullopt;
  }
  const Skeleton& skeleton = *actor.skeleton;
  RetargetingData data;

  // Reads slots without looking at their valid flags. That holds for the hip centre, neck and
  // ankles used here because the collector's CheckFrame rejects frames lacking them; a further
  // slot read this way must be on that list too.
  const auto median_of = [&](auto value) {
    std::vector<double> values;
    values.reserve(n);
    for (std::size_t i = 0; i < n; ++i) values.push_back(value(collector.Sample(i)));
    return StandingPoseMedian(values);
  };
  data.ankle_height[0] =
      median_of([](const ReconstructedBody& s) { return s.slots[kLeftAnkle].z; });
  data.ankle_height[1] =
      median_of([](const ReconstructedBody& s) { return s.slots[kRightAnkle].z; });
  // Each coordinate gets its own median, so the result can be a point that no single sample had.
  for (int axis = 0; axis < 3; ++axis) {
    data.actor_hip_position[axis] =
        median_of([axis](const ReconstructedBody& s) { return At(s.slots[kHipCentre])[axis]; });
  }

  SkeletonPose rest(skeleton);
  const StandardJointNames& standard = skeleton.StandardNames();
  const double hip_height = data.actor_hip_position.z();
  // Keeps the division below away from zero. The scale leads from actor to rig: rig hips 0.95
  // above the rig's floor and actor hips at 1.00 give 0.95.
  if (hip_height <= 1e-6) return std::nullopt;
  // The rig's hip height over its own floor: a rig hanging below its origin has its hips at 0.
  data.uniform_scale =
      (rest.GlobalPosition(skeleton.JointIndex(standard.at(0))).z() - RigFloorHeight(skeleton)) /
      hip_height;

  data.spine_chain.joint_names = {standard.at(0), standard.at(1), standard.at(2), standard.at(3)};
  data.spine_chain.cumulative_ratios =
      ChainCumulativeRatios(skeleton, data.spine_chain.joint_names);
  // A chain with almost no rest length has no shares to compute; these keep one ratio for each of
  // the four names.
  if (data.spine_chain.cumulative_ratios.empty()) {
    data.spine_chain.cumulative_ratios = {0.0, 0.33, 0.66, 1.0};
  }
  const double neck_to_hips = median_of([](const ReconstructedBody& s) {
    return (At(s.slots[kNeck]) - At(s.slots[kHipCentre])).norm();
  });
  const double rest_length = ChainRestLength(skeleton, data.spine_chain.joint_names);
  // This ratio is actor over rig, the opposite direction to uniform_scale: 0.50 from neck to hips
  // against a rest length of 0.40 gives 1.25.
  data.spine_chain.total_length_ratio = rest_length > 1e-6 ? neck_to_hips / rest_length : 1.0;

  const std::array<std::size_t, 2> shoulders = {kLeftShoulder, kRightShoulder};
  std::optional<BodyKeypoints> rest_keypoints;
  // The rig's rest keypoints serve both sides, so they are computed once. The loop dereferences
  // them only when posture_correction is off, the case in which they are set.
  if (!options.posture_correction) {
    rest_keypoints = AttachedKeypoints(RigBodyFrame(skeleton, RigFrameOffsets{}), rest);
  }
  for (std::size_t side = 0; side < 2; ++side) {
    if (options.posture_correction) {
      std::array<std::vector<double>, 3> components;
      for (std::size_t i = 0; i < n; ++i) {
        const auto dir = ShoulderOf(collector.Sample(i).slots, shoulders[side]);
        if (!dir) continue;
        for (int c = 0; c < 3; ++c) components[c].push_back((*dir)[c]);
      }
      // With no usable sample the side keeps the direction that RetargetingData starts with.
      if (components[0].empty()) continue;
      const Eigen::Vector3d medians(StandingPoseMedian(components[0]),
                                    StandingPoseMedian(components[1]),
                                    StandingPoseMedian(components[2]));
      // Medians taken per component need not form a unit vector, so the direction is normalised
      // again; one too short to carry a direction is dropped.
      if (medians.norm() >= 1e-6) data.neutral_shoulder_dir[side] = medians / medians.norm();
    } else if (const auto dir = ShoulderOf(*rest_keypoints, shoulders[side])) {
      data.neutral_shoulder_dir[side] = *dir;
    }
  }

  std::optional<Eigen::Quaterniond> actor_pitch;
  Eigen::Vector4d sum = Eigen::Vector4d::Zero();
  int added = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const BodyKeypoints& k = collector.Sample(i).slots;
    const BodyAxes torso = TorsoFrameFromKeypoints(k);
    const BodyAxes head = HeadFrameFromKeypoints(k);
    if (!torso || !head) continue;
    Eigen::Vector4d q = RelativeFrameRotation(*torso, *head).coeffs();
    // q and -q are the same rotation but would cancel in a sum, so each one is flipped to the side
    // of the running sum before it is added.
    if (added > 0 && q.dot(sum) < 0.0) q = -q;
    sum += q;
    ++added;
  }
  if (added > 0 && sum.norm() > 1e-9) {
    const Eigen::Vector4d unit = sum / sum.norm();
    // coeffs() holds x, y, z, w while the constructor takes w first, hence index 3 in front.
    actor_pitch = TwistAboutX(Eigen::Quaterniond(unit[3], unit[0], unit[1], unit[2]));
  }
  const std::optional<Eigen::Quaterniond> standard_pitch = RigHeadPitch(skeleton);
  LogLine(kLogInfo) << "[StandingCalibrator] face pitch: actor " << PitchDegrees(actor_pitch)
                    << " deg, standard " << PitchDegrees(standard_pitch) << " deg";
  std::optional<Eigen::Quaterniond> chosen;
  // With correction off the rig's pitch wins, but the actor's still fills in when the rig yields
  // none. With correction on only the actor's counts. If neither exists, the neutral face keeps
  // its initial value.
  if (!options.posture_correction && standard_pitch) {
    chosen = standard_pitch;
  } else if (actor_pitch) {
    chosen = actor_pitch;
  }
  if (chosen) data.neutral_face_in_torso = chosen->toRotationMatrix();

  std::array<std::vector<double>, kBonePairCount> bone_values;
  for (std::size_t i = 0; i < n; ++i) {
    const auto lengths = FrameBoneLengths(AsFrame(collector.Sample(i)));
    for (std::size_t j = 0; j < kBonePairCount; ++j) {
      // Samples may lack some keypoints, so the lists can differ in length from bone to bone.
      if (lengths[j] > 0.0) bone_values[j].push_back(lengths[j]);
    }
  }
  for (std::size_t j = 0; j < kBonePairCount; ++j) {
    // An empty list gives 0, the mark CompareProfileBones takes as never measured.
    data.actor_bone_lengths[j] = StandingPoseMedian(bone_values[j]);
  }

  if (actor.profile) {
    const ProfileBoneComparison c =
        CompareProfileBones(*actor.profile, data.actor_bone_lengths, kProfileTolerance);
    LogLine(kLogInfo) << "[StandingCalibrator] profile bones used " << c.used_count << "/"
                      << c.ratio_count << " (median profile/session " << c.median_ratio << ")";
    if (comparison) *comparison = c;
  }

  // Both limits are exclusive, and a NaN scale fails the comparisons too. A rig whose hips stand
  // 95 units above its floor, against an actor's 1.0, gives 95 and is refused.
  if (data.uniform_scale > 0.01 && data.uniform_scale < 10.0 &&
      !data.spine_chain.joint_names.empty()) {
    return data;
  }
  LogLine(kLogWarning) << "[StandingCalibrator] Generated retargeting data is invalid";
  return std::nullopt;
}

}  // namespace quorvel
