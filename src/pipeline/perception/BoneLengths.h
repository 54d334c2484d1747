// The bones whose lengths tell tracked persons apart, their recent length samples, and the
// comparisons of those samples with a lane's history or an actor's measured profile.
#pragma once

#include "pipeline/records/ReconstructedRecords.h"

#include <array>
#include <cstddef>
#include <deque>
#include <optional>

namespace quorvel {

struct ActorProfile;

inline constexpr std::size_t kTrackedBoneCount = 10;

// A bone between two halpe26 keypoints; bones 0 to 7 carry the name under which an actor
// profile stores their length, the shoulder and hip widths have none.
struct TrackedBone {
  int a;
  int b;
  const char* profile_name;  // null when no profile stores the bone
};

inline constexpr std::array<TrackedBone, kTrackedBoneCount> kTrackedBones = {{
    {kLeftShoulder, kLeftElbow, "left_upper_arm"},
    {kLeftElbow, kLeftWrist, "left_fore_arm"},
    {kRightShoulder, kRightElbow, "right_upper_arm"},
    {kRightElbow, kRightWrist, "right_fore_arm"},
    {kLeftHip, kLeftKnee, "left_thigh"},
    {kLeftKnee, kLeftAnkle, "left_shank"},
    {kRightHip, kRightKnee, "right_thigh"},
    {kRightKnee, kRightAnkle, "right_shank"},
    {kLeftShoulder, kRightShoulder, nullptr},
    {kLeftHip, kRightHip, nullptr},
}};

// The most recent length samples of one bone in metres, oldest first, at most 300.
class BoneLengthHistory {
 public:
  static constexpr std::size_t kCapacity = 300;

  void Add(double length_m) {
    if (samples_.size() == kCapacity) samples_.pop_front();
    samples_.push_back(length_m);
  }
  const std::deque<double>& Samples() const { return samples_; }

 private:
  std::deque<double> samples_;
};

using BoneLengthHistories = std::array<BoneLengthHistory, kTrackedBoneCount>;

// One optional length in metres per bone of the table.
using BoneLengths = std::array<std::optional<double>, kTrackedBoneCount>;

// Appends one sample per bone whose two slots are valid with confidences of at least 0.5.
void FeedBoneLengths(const ReconstructedBody& body, BoneLengthHistories& histories);

// Per bone the upper median of its samples when it holds at least `least_count` (and at least
// one) samples; otherwise absent.
BoneLengths BoneLengthMedians(const BoneLengthHistories& histories, std::size_t least_count);

// The upper median, over the bones where both have a median (the lane's above 0), of the
// track's relative difference from the lane; none with fewer than 4 such bones.
std::optional<double> HistoryDeviation(const BoneLengthHistories& track_histories,
                                       const BoneLengths& lane_medians);

// |T / P - 1| with P the sum of the profile's lengths and T that of the track's medians over
// the profiled bones; none when a profiled bone has fewer than 10 samples in the track, or
// with fewer than 4 profiled bones.
std::optional<double> ProfileScaleDeviation(const BoneLengthHistories& track_histories,
                                            const BoneLengths& profile_bones);

// The profile's measured length of bones 0 to 7 (its bone_lengths_m entry under the bone's
// name, when above 0); bones 8 and 9 are never profiled.
BoneLengths ProfileBoneLengths(const ActorProfile& profile);

}  // namespace quorvel
