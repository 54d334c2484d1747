// The live chain from keypoints to planted feet on known truth: a synthetic actor steps
// forward, each stance foot planted on the floor while the other swings; noisy keypoints go
// through the bone-length constraint, the filters, the foot contact detector, the body solver
// and the joint limiter, then the foot contact solver with leg IK on or off. Foot skate during
// the truth's contacts must be clearly lower with the IK on, no foot may sink into the floor,
// and nothing may become NaN.
#include "BodySolverScene.h"
#include "pipeline/solve/BodyKeypointFilter.h"
#include "pipeline/solve/BodySolver.h"
#include "pipeline/solve/BoneLengthConstraint.h"
#include "pipeline/solve/FootContactDetector.h"
#include "pipeline/solve/FootContactSolver.h"
#include "pipeline/solve/JointLimiter.h"
#include "pipeline/solve/StandingCalibrator.h"
#include "support/SyntheticRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>
#include <random>
#include <vector>

namespace quorvel {
namespace {

constexpr double kDt = 1.0 / 30.0;
constexpr double kStepS = 0.6;    // one step: a swing of one foot
constexpr double kStrideM = 0.5;  // how far a swinging foot moves forward
constexpr int kFrames = 240;

// The truth: per frame the pose and, per foot, whether it is planted.
struct SteppingTruth {
  std::vector<SkeletonPose> poses;
  std::vector<std::array<bool, 2>> planted;
};

// Steps forward (-Y): the pelvis moves at stride / step time with a little bob; the feet take
// turns, the swinging one lifting 8 cm on an arc to its next floor point; the legs are posed by
// the two-bone IK onto the ankle targets, feet level as at rest.
SteppingTruth MakeStepping(const testing::BodySolverScene& scene) {
  const Skeleton& skeleton = scene.skeleton();
  FootContactSolver ik(skeleton, LegIkConfig{});
  SkeletonPose rest(skeleton);
  const std::int32_t hips = scene.Joint(0);
  const std::array<Eigen::Vector3d, 2> rest_ankle = {rest.GlobalPosition(ik.Chain(0).ankle),
                                                     rest.GlobalPosition(ik.Chain(1).ankle)};
  SteppingTruth truth;
  const Eigen::Vector3d forward(0.0, -1.0, 0.0);
  for (int f = 0; f < kFrames; ++f) {
    const double t = f * kDt;
    SkeletonPose pose(skeleton);
    const double progress = t / kStepS * kStrideM / 2.0;  // pelvis travel
    Eigen::Vector3d root = pose.LocalTranslation(hips) + progress * forward;
    root.z() += -0.06 + 0.01 * std::cos(2.0 * 3.141592653589793 * t / kStepS);
    pose.SetLocal(hips, pose.LocalRotation(hips), root);
    const int step = static_cast<int>(t / kStepS);
    const double phase = t / kStepS - step;  // 0..1 within the step
    std::array<bool, 2> planted{};
    for (int leg = 0; leg < 2; ++leg) {
      // Leg 0 swings on even steps, leg 1 on odd ones; each swing moves the foot a stride.
      const bool swinging = (step % 2) == leg;
      const int swings_done = (step + (leg == 0 ? 1 : 0)) / 2;
      double along = swings_done * kStrideM - (leg == 0 ? 0.0 : kStrideM / 2.0);
      double lift = 0.0;
      if (swinging) {
        along += kStrideM * (0.5 - 0.5 * std::cos(3.141592653589793 * phase));
        lift = 0.08 * std::sin(3.141592653589793 * phase);
      }
      const Eigen::Vector3d target =
          rest_ankle[leg] + std::max(0.0, along) * forward + Eigen::Vector3d(0.0, 0.0, lift);
      ik.SolveLeg(leg, target, pose);
      planted[leg] = !swinging;
    }
    truth.poses.push_back(pose);
    truth.planted.push_back(planted);
  }
  return truth;
}

struct ChainFigures {
  double skate_mean_m = 0.0;
  double skate_p95_m = 0.0;
  double lowest_below_ground_m = 0.0;  // the deepest a foot's lowest point went below ground
  bool finite = true;
};

ChainFigures RunChain(const testing::BodySolverScene& scene,
                      const SteppingTruth& truth,
                      bool leg_ik) {
  const Skeleton& skeleton = scene.skeleton();
  // Calibrate from a second of noisy standing, as the live lane does.
  std::mt19937 rng(13);
  std::normal_distribution<double> noise(0.0, 0.010);
  const auto noisy = [&](BodyKeypointFrame k) {
    for (Keypoint3D& p : k.keypoints) {
      p.x += noise(rng);
      p.y += noise(rng);
      p.z += noise(rng);
    }
    return k;
  };
  StandingPoseCollector collector{StandingPoseCollector::Options{}};
  SkeletonPose rest(skeleton);
  for (int f = 0; f < 200 && !collector.IsReady(); ++f) {
    ReconstructedBody body;
    body.slots = noisy(scene.Keypoints(rest)).keypoints;
    body.confidences.fill(1.0f);
    collector.AddFrame(body, {});
  }
  const ActorModel actor("a", "A", std::make_shared<const Skeleton>(skeleton));
  const std::optional<RetargetingData> calibration =
      StandingCalibrator::Calibrate(collector, actor, nullptr);
  EXPECT_TRUE(calibration);
  if (!calibration) return {};

  BoneLengthConstraint constraint;
  constraint.target_lengths = calibration->actor_bone_lengths;
  const SmoothingConfig s;
  BodyKeypointFilter filter(s.body_root, s.body_limb, s.body_extremity, s.d_cutoff);
  FootContactDetector detector(FootContactConfig{}, *calibration);
  BodySolver body(skeleton, *calibration, BodySolverConfig());
  JointLimiter limiter(skeleton, JointLimiterConfig{}, kBodyJoints);
  LegIkConfig ik_settings;
  ik_settings.enabled =
      leg_ik && calibration->ankle_height[0] < 0.12 && calibration->ankle_height[1] < 0.12;
  EXPECT_EQ(ik_settings.enabled, leg_ik);
  FootContactSolver feet(skeleton, ik_settings);

  ChainFigures figures;
  SkeletonPose pose(skeleton);
  std::vector<double> skates;
  std::array<double, 2> travel = {0.0, 0.0};
  std::array<std::optional<Eigen::Vector2d>, 2> last_ankle;
  for (std::size_t f = 0; f < truth.poses.size(); ++f) {
    const double t = f * kDt;
    SkeletonPose truth_pose = truth.poses[f];
    const BodyKeypointFrame raw = noisy(scene.Keypoints(truth_pose));
    BodyKeypointFrame constrained;
    constraint.Apply(constrained, raw);
    BodyKeypointFrame filtered;
    filter.Filter(filtered, constrained, t);
    const auto& states = detector.Update(filtered, t, std::nullopt, std::nullopt);
    body.Solve(filtered, pose, states[0].weight, states[1].weight, f == 0 ? 0.0 : kDt);
    limiter.Apply(f == 0 ? 0.0 : kDt, pose);
    feet.Update(states, t, pose);
    for (int leg = 0; leg < 2; ++leg) {
      const LegChain& chain = feet.Chain(leg);
      const Eigen::Vector3d ankle = pose.GlobalPosition(chain.ankle);
      if (!ankle.allFinite()) figures.finite = false;
      const double lowest = ankle.z() + FootLowestOffset(chain, pose);
      figures.lowest_below_ground_m =
          std::max(figures.lowest_below_ground_m, chain.ground_height - lowest);
      // Skate: the horizontal path of the solved ankle while the truth foot is planted,
      // summed per contact (the first half second is left to settle).
      const bool planted = truth.planted[f][leg] && t > 0.5;
      if (planted) {
        if (last_ankle[leg]) travel[leg] += (ankle.head<2>() - *last_ankle[leg]).norm();
        last_ankle[leg] = ankle.head<2>();
      } else if (last_ankle[leg]) {
        skates.push_back(travel[leg]);
        travel[leg] = 0.0;
        last_ankle[leg].reset();
      }
    }
  }
  EXPECT_GE(skates.size(), 8u);
  std::sort(skates.begin(), skates.end());
  double sum = 0.0;
  for (double v : skates) sum += v;
  figures.skate_mean_m = sum / static_cast<double>(skates.size());
  figures.skate_p95_m = skates[std::min(skates.size() - 1, skates.size() * 95 / 100)];
  return figures;
}

TEST(LiveLegChainTest, LegIkHoldsPlantedFeetWithoutSinking) {
  const testing::BodySolverScene scene(testing::SyntheticRig().Build());
  const SteppingTruth truth = MakeStepping(scene);
  const ChainFigures off = RunChain(scene, truth, false);
  const ChainFigures on = RunChain(scene, truth, true);
  std::cout << "foot skate per contact: leg IK off mean " << off.skate_mean_m * 1000 << " mm, p95 "
            << off.skate_p95_m * 1000 << " mm; on mean " << on.skate_mean_m * 1000 << " mm, p95 "
            << on.skate_p95_m * 1000 << " mm; deepest below ground with IK "
            << on.lowest_below_ground_m * 1000 << " mm\n";
  EXPECT_TRUE(off.finite);
  EXPECT_TRUE(on.finite);
  EXPECT_LT(on.skate_mean_m, 0.5 * off.skate_mean_m);
  EXPECT_LT(on.skate_p95_m, off.skate_p95_m);
  EXPECT_LE(on.lowest_below_ground_m, 0.001);
}

}  // namespace
}  // namespace quorvel
