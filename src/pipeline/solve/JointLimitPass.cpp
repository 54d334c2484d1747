/*
 * Runs a solved animation through a joint limiter and sums up how far it was changed. The pass
 * rebuilds a pose from each observed frame's rotations, limits it, records the largest turn and
 * writes the limited rotations back into the result. The report then reads the records of two such
 * passes. Frames must be visited in order, because the limiter carries each output into the next
 * speed check.
 */
#include "pipeline/solve/JointLimitPass.h"

#include "pipeline/solve/JointLimiter.h"
#include "pipeline/solve/RotationHelpers.h"
#include "skeleton/SkeletonPose.h"
#include "skeleton/StoredPose.h"

#include <algorithm>
#include <cmath>

namespace quorvel {
namespace {

// A change above this many degrees counts the frame as clamped; smaller ones are rounding and
// the limiter's normalisation.
constexpr double kClampedDeg = 0.5;

double Percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0.0;
  // With 10 values, p = 0.95 gives index 9 and p = 0.5 gives index 5, the upper of the two middle
  // values. The min keeps p = 1 inside the list.
  const auto index =
      std::min(sorted.size() - 1, static_cast<std::size_t>(std::floor(sorted.size() * p)));
  return sorted[index];
}

}  // namespace

void ApplyJointLimitPass(const Skeleton& rig,
                         const CharacterSolveOptions& options,
                         std::size_t frames,
                         CharacterSolveResult& result,
                         const Keypoints3D& keypoints,
                         std::int32_t joint_set,
                         std::vector<double>& changes_deg) {
  // One limiter serves the whole loop; a new one per frame would have no previous rotation to
  // limit the speed against.
  JointLimiter limiter(rig, options.joint_limits, joint_set);
  for (std::size_t i = 0; i < frames; ++i) {
    if (!result.observed[i]) {
      limiter.Reset();
      continue;
    }
    std::vector<Eigen::Quaterniond>& rotations = result.rotations[i];
    SkeletonPose pose = PoseFromRotations(rig, result.root[i], rotations);
    // Measured to the frame just before, observed or not.
    const double dt =
        i > 0 ? static_cast<double>(keypoints.ts_ms[i] - keypoints.ts_ms[i - 1]) * 0.001 : 0.0;
    limiter.Apply(dt, pose);
    for (std::size_t j = 0; j < pose.JointCount() && j < rotations.size(); ++j) {
      const Eigen::Quaterniond& limited = pose.LocalRotation(static_cast<std::int32_t>(j));
      // Compared before the old rotation is overwritten. The maximum includes the value already in
      // changes_deg, so the caller must pass one entry per frame, starting at 0.
      changes_deg[i] =
          std::max(changes_deg[i], RotationAngleDeg(rotations[j].conjugate() * limited));
      rotations[j] = limited;
    }
  }
}

nlohmann::json JointLimitReport(const std::vector<bool>& observed,
                                const std::vector<double>& body_changes_deg,
                                const std::vector<double>& hand_changes_deg) {
  double worst = 0.0;
  std::size_t clamped = 0;
  std::size_t frames = 0;
  std::vector<double> body;
  std::vector<double> hand;
  for (std::size_t i = 0; i < observed.size(); ++i) {
    if (!observed[i]) continue;
    ++frames;
    // A frame that both passes changed counts once.
    const double larger = std::max(body_changes_deg[i], hand_changes_deg[i]);
    worst = std::max(worst, larger);
    if (larger > kClampedDeg) ++clamped;
    body.push_back(body_changes_deg[i]);
    hand.push_back(hand_changes_deg[i]);
  }
  std::sort(body.begin(), body.end());
  std::sort(hand.begin(), hand.end());
  return {{"clamped_frames", clamped},
          {"frames", frames},
          {"body_median_deg", Percentile(body, 0.5)},
          {"body_p95_deg", Percentile(body, 0.95)},
          {"hand_median_deg", Percentile(hand, 0.5)},
          {"hand_p95_deg", Percentile(hand, 0.95)},
          {"worst_deg", worst}};
}

}  // namespace quorvel
