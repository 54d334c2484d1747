#include "pipeline/nodes/ProfileCollectNode.h"

#include "core/ActorProfile.h"
#include "core/Median.h"
#include "pipeline/nodes/ProfileSessionState.h"
#include "pipeline/records/PipelineContext.h"
#include "pipeline/solve/StandingCalibrator.h"

#include <Eigen/Core>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <utility>
#include <vector>

namespace quorvel {
namespace {

// Collector options besides the sample count: the standing calibration's lean and contact
// limits, a window of twice the samples (at least 300) so that a measurement can wait for its
// halves to agree while the oldest samples go, and 1 cm of stance drift.
constexpr double kLargestLean_deg = 12.0;
constexpr double kContactHintThreshold = 0.5;
constexpr std::uint64_t kFewestKeptSamples = 300;
constexpr double kStillness_m = 0.01;

StandingPoseCollector::Options CollectorOptions(std::uint64_t needed_samples) {
  StandingPoseCollector::Options options;
  options.needed_samples = needed_samples;
  options.max_lean_deg = kLargestLean_deg;
  options.min_heel_contact = kContactHintThreshold;
  options.window_samples = std::max<std::uint64_t>(2 * needed_samples, kFewestKeptSamples);
  options.max_ankle_drift_m = kStillness_m;
  options.posture_correction = true;
  return options;
}

Eigen::Vector3d At(const Keypoint3D& k) { return {k.x, k.y, k.z}; }

// The upper median; every caller has at least one value.
double Median(std::vector<double>& values) { return *UpperMedian(values); }

// "2024-05-01T12:34:56Z" for the current time; gmtime_r keeps it safe beside other threads.
std::string UtcTimestampNow() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char buffer[32];
  const std::size_t length = std::strftime(buffer, sizeof(buffer), "%FT%TZ", &utc);
  return std::string(buffer, length);
}

}  // namespace

std::optional<StandingMeasures> MeasureStandingSamples(const StandingPoseCollector& collector,
                                                       std::size_t first,
                                                       std::size_t end) {
  StandingMeasures measures;
  std::vector<double> values;
  for (const ProfileBone& bone : ProfileBoneTable()) {
    values.clear();
    for (std::size_t i = first; i < end; ++i) {
      const auto& slots = collector.Sample(i).slots;
      const Keypoint3D& a = slots[static_cast<std::size_t>(bone.first)];
      const Keypoint3D& b = slots[static_cast<std::size_t>(bone.second)];
      if (a.valid && b.valid) values.push_back((At(a) - At(b)).norm());
    }
    if (values.empty()) return std::nullopt;
    measures.lengths_m[bone.name] = static_cast<float>(Median(values));
  }

  // Where the hip centre sits along the trunk, measured from the hips' midpoint towards the
  // neck: the offset the standing calibration places the pelvis by.
  values.clear();
  for (std::size_t i = first; i < end; ++i) {
    const auto& slots = collector.Sample(i).slots;
    if (!slots[kNeck].valid || !slots[kLeftHip].valid || !slots[kRightHip].valid ||
        !slots[kHipCentre].valid) {
      continue;
    }
    const Eigen::Vector3d mid = 0.5 * (At(slots[kLeftHip]) + At(slots[kRightHip]));
    const Eigen::Vector3d up = At(slots[kNeck]) - mid;
    const double length = up.norm();
    if (length < 1e-6) continue;
    values.push_back((up / length).dot(At(slots[kHipCentre]) - mid));
  }
  if (values.empty()) return std::nullopt;
  measures.lengths_m["pelvis_spine_offset"] = static_cast<float>(Median(values));

  // The head's height above the lowest foot point seen in the same frame.
  values.clear();
  for (std::size_t i = first; i < end; ++i) {
    const auto& slots = collector.Sample(i).slots;
    if (!slots[kHead].valid) continue;
    double lowest = std::numeric_limits<double>::infinity();
    for (std::size_t k = kLeftBigToe; k <= kRightHeel; ++k) {
      if (slots[k].valid) lowest = std::min(lowest, slots[k].z);
    }
    if (std::isinf(lowest)) continue;
    values.push_back(slots[kHead].z - lowest);
  }
  if (values.empty()) return std::nullopt;
  measures.height_m = static_cast<float>(Median(values));
  return measures;
}

ActorProfile ProfileFromMeasures(StandingMeasures measures, std::string created_at) {
  ActorProfile profile;
  profile.schema_version = "1";
  profile.keypoint_topology = "halpe26";
  profile.height_m = measures.height_m;
  profile.measured_height_m = measures.height_m;
  profile.bone_lengths_m = std::move(measures.lengths_m);
  profile.created_at = std::move(created_at);
  return profile;
}

ProfileCollectNode::ProfileCollectNode(std::uint64_t needed_samples)
    : collector_(CollectorOptions(needed_samples)) {}

void ProfileCollectNode::Process(PipelineContext& context) {
  const std::vector<ActorLane>& lanes = context.frame->lanes;
  if (lanes.empty() || lanes.front().body.empty()) return;
  collector_.AddFrame(lanes.front().body.front(), HeelContactScores{});
  if (!collector_.IsReady()) return;

  // The two halves of the window must tell the same story; otherwise the actor shifted or
  // the reconstruction wandered while the window filled, and collecting goes on.
  const std::size_t count = collector_.SampleCount();
  const auto older = MeasureStandingSamples(collector_, 0, count / 2);
  const auto newer = MeasureStandingSamples(collector_, count / 2, count);
  if (!older || !newer) return;
  if (std::abs(static_cast<double>(older->height_m) - newer->height_m) > kHalvesHeightTolerance_m) {
    return;
  }
  for (const auto& [name, length_m] : older->lengths_m) {
    const auto other = newer->lengths_m.find(name);
    if (other == newer->lengths_m.end()) return;
    if (std::abs(static_cast<double>(length_m) - other->second) > kHalvesLengthTolerance_m) return;
  }

  std::optional<StandingMeasures> all = MeasureStandingSamples(collector_, 0, count);
  if (!all) return;
  static_cast<ProfileSessionState&>(*context.session).measured =
      ProfileFromMeasures(std::move(*all), UtcTimestampNow());
}

}  // namespace quorvel
