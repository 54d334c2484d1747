/*
 * Sets up a motionless person and works out the measurements expected from a person's true body
 * points. TrueMeasures reads every point through ConvertedSlot, so lengths and height rest on the
 * formed neck, head and hip centre instead of the raw points.
 */
#include "support/StandingSubject.h"

#include "pipeline/records/Keypoints.h"
#include "pipeline/solve/StandingCalibrator.h"

#include <algorithm>
#include <limits>

namespace quorvel::testing {

StudioPerson StandingPerson() {
  StudioPerson person;
  person.start_m = {0.0, 0.0};
  person.end_m = {0.0, 0.0};
  // Upright (the trunk 1.8 degrees from vertical) with both feet flat, before the first jump.
  person.clip_frame = 49;
  person.still_frames = 1'000'000;
  return person;
}

Eigen::Vector3d ConvertedSlot(const PersonTruth& person, std::size_t k) {
  const auto& b = person.body;
  const Eigen::Vector3d neck = (b[kLeftShoulder] + b[kRightShoulder]) / 2.0;
  if (k == kNeck) return neck;
  if (k == kHipCentre) return (b[kLeftHip] + b[kRightHip]) / 2.0;
  if (k == kHead) {
    const Eigen::Vector3d ears = (b[kLeftEar] + b[kRightEar]) / 2.0;
    // With the ears 0.2 m above the neck, the head lands 0.16 m above the ears.
    return ears + 0.8 * (ears - neck);
  }
  return b[k];
}

MeasuredTruth TrueMeasures(const PersonTruth& person) {
  MeasuredTruth truth;
  const auto at = [&](std::size_t k) { return ConvertedSlot(person, k); };
  for (const ProfileBone& bone : ProfileBoneTable()) {
    truth.lengths_m[bone.name] =
        (at(static_cast<std::size_t>(bone.first)) - at(static_cast<std::size_t>(bone.second)))
            .norm();
  }
  const Eigen::Vector3d mid = (at(kLeftHip) + at(kRightHip)) / 2.0;
  // A signed distance along the trunk axis. ConvertedSlot forms the hip centre as this same
  // midpoint, so the expected offset is 0.
  truth.lengths_m["pelvis_spine_offset"] = (at(kNeck) - mid).normalized().dot(at(kHipCentre) - mid);
  double lowest = std::numeric_limits<double>::infinity();
  for (std::size_t k = kLeftBigToe; k <= kRightHeel; ++k) lowest = std::min(lowest, at(k).z());
  truth.height_m = at(kHead).z() - lowest;
  return truth;
}

}  // namespace quorvel::testing
