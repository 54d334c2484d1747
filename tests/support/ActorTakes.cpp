/*
 * Makes test data from a known motion. MakeActorTake lets the scene turn each state into exact
 * keypoints, keeps those as the truth and stores a disturbed copy with bone lengths and contacts,
 * while TruthPerformance records the same states as root positions and joint rotations. Both
 * number frames from zero and derive timestamps by the same formula, so their results line up
 * frame by frame. MeanKeypointDistanceM measures how far apart two such keypoint lists are.
 */
#include "support/ActorTakes.h"

#include "pipeline/solve/FootContacts.h"
#include "pipeline/solve/RigBodyFrame.h"
#include "skeleton/BonePairTable.h"
#include "skeleton/RigSignature.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace quorvel::testing {
namespace {

constexpr double kFramesPerSecond = 30.0;

Eigen::Vector3d At(const Keypoint3D& k) { return {k.x, k.y, k.z}; }

// Takes a copy because nth_element reorders it. For an even count the upper middle value is
// returned, so {1, 2, 3, 4} gives 3. The list must not be empty.
double Median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

}  // namespace

ActorTake MakeActorTake(const SkeletonFitScene& scene,
                        const std::vector<State>& motion,
                        double noise_m,
                        double dropout,
                        std::uint32_t seed) {
  // One generator feeds both noise and dropouts, so adding or reordering a draw changes all the
  // values after it for the same seed.
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, noise_m);
  std::uniform_real_distribution<double> draw(0.0, 1.0);
  ActorTake take;
  Keypoints3D& keypoints = take.keypoints;
  keypoints.fps = kFramesPerSecond;
  for (std::size_t f = 0; f < motion.size(); ++f) {
    const BodyKeypoints truth = scene.Keypoints(motion[f]);
    take.truth.push_back(truth);
    std::vector<Keypoint3D> stored(truth.begin(), truth.end());
    for (Keypoint3D& k : stored) {
      k.x += noise(rng);
      k.y += noise(rng);
      k.z += noise(rng);
      // The draw lies in [0, 1), so a dropout of 0 keeps every slot and 1 drops every slot. A
      // dropped slot keeps its noisy coordinates; only the flag changes.
      k.valid = draw(rng) >= dropout;
    }
    keypoints.body.push_back(stored);
    keypoints.frame.push_back(f);
    // Computed from the frame number each time, so rounding does not add up: frames 1, 2 and 3 get
    // 33, 67 and 100 ms.
    keypoints.ts_ms.push_back(std::llround(static_cast<double>(f) * 1000.0 / kFramesPerSecond));
  }
  // The body's bones, then the shoulder and hip widths, as the keypoint fit lists them.
  std::vector<std::pair<std::size_t, std::size_t>> bones;
  for (const BonePair& bone : BonePairTable()) bones.emplace_back(bone.parent, bone.child);
  bones.emplace_back(kLeftShoulder, kRightShoulder);
  bones.emplace_back(kLeftHip, kRightHip);
  for (const auto& [a, b] : bones) {
    std::vector<double> lengths;
    for (const BodyKeypoints& frame : take.truth)
      lengths.push_back((At(frame[a]) - At(frame[b])).norm());
    // An empty motion yields no lengths. Skipping the pair keeps Median from an empty list and
    // bone_pairs and bone_lengths equally long.
    if (lengths.empty()) continue;
    keypoints.bone_pairs.emplace_back(a, b);
    keypoints.bone_lengths.push_back(Median(lengths));
  }
  keypoints.contact_sites = DefaultContactSites();
  keypoints.contacts = DetectContacts(
      ContactDetectionOptions{}, keypoints.body, keypoints.fps, keypoints.contact_sites);
  return take;
}

ActorPerformance TruthPerformance(const SkeletonFitScene& scene, const std::vector<State>& motion) {
  ActorPerformance performance;
  performance.skeleton = scene.skeleton();
  performance.base_rig_signature = RigSignature(scene.skeleton());
  // std::copy does not grow its target, so performance.keypoints must already have room for every
  // slot.
  std::copy(scene.slots().begin(), scene.slots().end(), performance.keypoints.begin());
  performance.fps = kFramesPerSecond;
  for (std::size_t f = 0; f < motion.size(); ++f) {
    performance.frame.push_back(f);
    performance.ts_ms.push_back(std::llround(static_cast<double>(f) * 1000.0 / kFramesPerSecond));
    performance.observed.push_back(true);
    performance.root.push_back(motion[f].root);
    performance.rot.push_back(scene.JointRotations(motion[f]));
  }
  return performance;
}

double MeanKeypointDistanceM(const std::vector<BodyKeypoints>& a,
                             const std::vector<BodyKeypoints>& b) {
  double sum = 0.0;
  std::size_t count = 0;
  // Stops at the end of the shorter list and ignores the valid flags. Without a common frame the
  // result is 0.
  for (std::size_t f = 0; f < a.size() && f < b.size(); ++f) {
    for (std::size_t k = 0; k < kBodyKeypointCount; ++k) {
      sum += (At(a[f][k]) - At(b[f][k])).norm();
      ++count;
    }
  }
  return count > 0 ? sum / static_cast<double>(count) : 0.0;
}

}  // namespace quorvel::testing
