/*
 * Collects bone lengths from triangulated bodies, reduces them to medians and measures how far a
 * track lies from a lane or a profile. Both comparisons share the median step but ask for
 * different sample counts, and both answer nothing when fewer than four bones can be compared.
 * Arrays are indexed by position in the bone table, so one index means the same bone throughout.
 */
#include "pipeline/perception/BoneLengths.h"

#include "core/ActorProfile.h"
#include "core/Median.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quorvel {
namespace {

// The fewest samples per bone before a track's bones are compared with a profile.
constexpr std::size_t kProfileSampleCount = 10;

// The fewest bones a comparison must rest on.
constexpr std::size_t kMinComparedBones = 4;

// Bone samples need both ends triangulated with at least this confidence.
constexpr float kMinBoneConfidence = 0.5f;

}  // namespace

void FeedBoneLengths(const ReconstructedBody& body, BoneLengthHistories& histories) {
  for (std::size_t i = 0; i < kTrackedBoneCount; ++i) {
    const TrackedBone& bone = kTrackedBones[i];
    const Keypoint3D& a = body.slots[bone.a];
    const Keypoint3D& b = body.slots[bone.b];
    if (!a.valid || !b.valid) continue;
    // The weaker end decides: confidences of 0.9 and 0.4 give no sample.
    if (std::min(body.confidences[bone.a], body.confidences[bone.b]) < kMinBoneConfidence) {
      continue;
    }
    const double length_m = std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) +
                                      (a.z - b.z) * (a.z - b.z));
    // A non-finite sample would poison every later median of the bone.
    if (std::isfinite(length_m)) histories[i].Add(length_m);
  }
}

BoneLengths BoneLengthMedians(const BoneLengthHistories& histories, std::size_t least_count) {
  BoneLengths medians;
  std::vector<double> values;
  for (std::size_t i = 0; i < kTrackedBoneCount; ++i) {
    const std::deque<double>& samples = histories[i].Samples();
    // The empty test stands apart from the count so that a least_count of 0 never asks for the
    // median of nothing.
    if (samples.empty() || samples.size() < least_count) continue;
    // Works on a copy, so the history keeps the age order by which it drops its oldest sample.
    values.assign(samples.begin(), samples.end());
    medians[i] = UpperMedian(values);
  }
  return medians;
}

// One sample per bone is enough here. Taking the median limits the pull of a single bad bone:
// ratios of 0.02, 0.03, 0.05 and 0.4 give 0.05.
std::optional<double> HistoryDeviation(const BoneLengthHistories& track_histories,
                                       const BoneLengths& lane_medians) {
  const BoneLengths track = BoneLengthMedians(track_histories, 1);
  std::vector<double> ratios;
  for (std::size_t i = 0; i < kTrackedBoneCount; ++i) {
    // The negated comparison also skips a NaN median, which a plain "<= 0" would let through.
    if (!track[i] || !lane_medians[i] || !(*lane_medians[i] > 0.0)) continue;
    ratios.push_back(std::abs(*track[i] - *lane_medians[i]) / *lane_medians[i]);
  }
  if (ratios.size() < kMinComparedBones) return std::nullopt;
  return UpperMedian(ratios);
}

// Compares sums, so longer and shorter bones can offset each other and only overall size counts: a
// profile sum of 1.40 m against a track sum of 1.47 m gives 0.05.
std::optional<double> ProfileScaleDeviation(const BoneLengthHistories& track_histories,
                                            const BoneLengths& profile_bones) {
  const BoneLengths track = BoneLengthMedians(track_histories, kProfileSampleCount);
  double profile_sum = 0.0;
  double track_sum = 0.0;
  std::size_t compared = 0;
  for (std::size_t i = 0; i < kTrackedBoneCount; ++i) {
    if (!profile_bones[i] || !(*profile_bones[i] > 0.0)) continue;
    // Gives up instead of skipping the bone as HistoryDeviation does, so a result always covers
    // every usable profile bone.
    if (!track[i]) return std::nullopt;
    profile_sum += *profile_bones[i];
    track_sum += *track[i];
    ++compared;
  }
  if (compared < kMinComparedBones) return std::nullopt;
  return std::abs(track_sum / profile_sum - 1.0);
}

BoneLengths ProfileBoneLengths(const ActorProfile& profile) {
  BoneLengths lengths;
  for (std::size_t i = 0; i < kTrackedBoneCount; ++i) {
    // A bone without a name stays absent, and ProfileScaleDeviation then leaves it out of both
    // sums.
    if (kTrackedBones[i].profile_name == nullptr) continue;
    const auto found = profile.bone_lengths_m.find(kTrackedBones[i].profile_name);
    if (found != profile.bone_lengths_m.end() && found->second > 0.0f) {
      lengths[i] = static_cast<double>(found->second);
    }
  }
  return lengths;
}

}  // namespace quorvel
