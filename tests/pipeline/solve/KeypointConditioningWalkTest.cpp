// The live keypoint conditioning on a synthetic walk with known truth: how much the one-euro
// filters calm 10 mm noise, how far the ankles lag, and how well the foot contact detector
// finds the frames where the truth foot is still and low.
#include "pipeline/solve/BodyKeypointFilter.h"
#include "pipeline/solve/FootContactDetector.h"
#include "support/SkeletonFitScene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <random>
#include <vector>

namespace quorvel {
namespace {

constexpr double kDt = 1.0 / 30.0;

Eigen::Vector3d At(const Keypoint3D& k) { return {k.x, k.y, k.z}; }

// Mean absolute second difference of a keypoint track, metres.
double Jitter(const std::vector<Eigen::Vector3d>& track) {
  double sum = 0.0;
  for (std::size_t i = 2; i < track.size(); ++i) {
    sum += (track[i] - 2.0 * track[i - 1] + track[i - 2]).norm();
  }
  return sum / static_cast<double>(track.size() - 2);
}

// Truth and 10 mm noisy keypoints of a motion.
class KeypointConditioningWalkTest : public ::testing::Test {
 protected:
  KeypointConditioningWalkTest() { Load(scene_, scene_.MakeMotion(testing::Motion::kWalk, 300)); }

  void Load(const testing::SkeletonFitScene& scene, const std::vector<State>& motion) {
    truth_.clear();
    noisy_.clear();
    std::mt19937 rng(41);
    std::normal_distribution<double> noise(0.0, 0.010);
    for (const auto& state : motion) {
      BodyKeypointFrame truth;
      truth.keypoints = scene.Keypoints(state);
      truth.weights.fill(1.0);
      BodyKeypointFrame noisy = truth;
      for (Keypoint3D& k : noisy.keypoints) {
        k.x += noise(rng);
        k.y += noise(rng);
        k.z += noise(rng);
      }
      truth_.push_back(truth);
      noisy_.push_back(noisy);
    }
  }

  testing::SkeletonFitScene scene_;
  std::vector<BodyKeypointFrame> truth_;
  std::vector<BodyKeypointFrame> noisy_;
};

TEST_F(KeypointConditioningWalkTest, FiltersCalmTheNoiseWithSmallAnkleLag) {
  const SmoothingConfig s;
  BodyKeypointFilter filter(s.body_root, s.body_limb, s.body_extremity, s.d_cutoff);
  std::vector<Eigen::Vector3d> raw_hip;
  std::vector<Eigen::Vector3d> filtered_hip;
  double ankle_error = 0.0;
  double raw_ankle_error = 0.0;
  std::vector<Eigen::Vector3d> filtered_ankle;
  for (std::size_t i = 0; i < noisy_.size(); ++i) {
    BodyKeypointFrame out;
    filter.Filter(out, noisy_[i], i * kDt);
    raw_hip.push_back(At(noisy_[i].keypoints[kHipCentre]));
    filtered_hip.push_back(At(out.keypoints[kHipCentre]));
    filtered_ankle.push_back(At(out.keypoints[kLeftAnkle]));
    ankle_error += (At(out.keypoints[kLeftAnkle]) - At(truth_[i].keypoints[kLeftAnkle])).norm();
    raw_ankle_error +=
        (At(noisy_[i].keypoints[kLeftAnkle]) - At(truth_[i].keypoints[kLeftAnkle])).norm();
  }
  const double before = Jitter(raw_hip);
  const double after = Jitter(filtered_hip);
  ankle_error /= static_cast<double>(noisy_.size());
  raw_ankle_error /= static_cast<double>(noisy_.size());
  // The ankle's lag: the shift of the truth (in frames) that best matches the filtered track.
  int lag_frames = 0;
  double best = 1e9;
  for (int shift = 0; shift <= 6; ++shift) {
    double error = 0.0;
    for (std::size_t i = 10; i < filtered_ankle.size(); ++i) {
      error += (filtered_ankle[i] - At(truth_[i - shift].keypoints[kLeftAnkle])).norm();
    }
    if (error < best) {
      best = error;
      lag_frames = shift;
    }
  }
  std::cout << "hip-centre jitter " << before * 1000 << " mm -> " << after * 1000
            << " mm; left ankle error " << raw_ankle_error * 1000 << " mm raw, "
            << ankle_error * 1000 << " mm filtered, lag " << lag_frames << " frames\n";
  // At walking speed the cutoff rises with the speed, so the filter calms the noise only
  // partly; it must calm it, and lag the ankle by at most a few frames.
  EXPECT_LT(after, 0.8 * before);
  EXPECT_LE(lag_frames, 3);
}

// The recorded CMU clip (forward jumps and steps) plants its feet; the procedural walk slides
// them.
TEST_F(KeypointConditioningWalkTest, ContactsMatchWhereTheTruthFootIsStillAndLow) {
  const testing::CmuScene cmu = testing::LoadCmuClip(240);
  Load(*cmu.scene, cmu.motion);
  // The standing ankle heights: the lowest each ankle comes in the clip.
  RetargetingData standing;
  standing.ankle_height = {1e9, 1e9};
  for (const BodyKeypointFrame& frame : truth_) {
    standing.ankle_height[0] = std::min(standing.ankle_height[0], frame.keypoints[kLeftAnkle].z);
    standing.ankle_height[1] = std::min(standing.ankle_height[1], frame.keypoints[kRightAnkle].z);
  }
  FootContactDetector detector(FootContactConfig{}, standing);
  const SmoothingConfig s;
  BodyKeypointFilter filter(s.body_root, s.body_limb, s.body_extremity, s.d_cutoff);
  int true_positive = 0;
  int false_positive = 0;
  int false_negative = 0;
  for (std::size_t i = 1; i < noisy_.size(); ++i) {
    BodyKeypointFrame out;
    filter.Filter(out, noisy_[i], i * kDt);
    const auto& states = detector.Update(out, i * kDt, std::nullopt, std::nullopt);
    for (std::size_t foot = 0; foot < 2; ++foot) {
      const std::size_t ankle = foot == 0 ? kLeftAnkle : kRightAnkle;
      const Eigen::Vector3d now = At(truth_[i].keypoints[ankle]);
      const Eigen::Vector3d before = At(truth_[i - 1].keypoints[ankle]);
      const double speed = (now - before).head<2>().norm() / kDt;
      const bool truth = speed < 0.25 && now.z() - standing.ankle_height[foot] < 0.04;
      if (states[foot].contact && truth) ++true_positive;
      if (states[foot].contact && !truth) ++false_positive;
      if (!states[foot].contact && truth) ++false_negative;
    }
  }
  const double f1 = 2.0 * true_positive / (2.0 * true_positive + false_positive + false_negative);
  std::cout << "contact F1 " << f1 << " (tp " << true_positive << ", fp " << false_positive
            << ", fn " << false_negative << ")\n";
  ASSERT_GT(true_positive + false_negative, 20) << "the walk must plant its feet";
  EXPECT_GT(f1, 0.7);
}

}  // namespace
}  // namespace quorvel
