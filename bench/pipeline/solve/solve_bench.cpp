// Per-call cost of the live solvers on the 65-joint synthetic rig. Run with
// --benchmark_repetitions=20 --benchmark_report_aggregates_only=true for the median; the p99
// comes from the per-repetition spread.
#include "pipeline/solve/BodySolver.h"
#include "pipeline/solve/FootContactSolver.h"
#include "pipeline/solve/JointLimiter.h"
#include "pipeline/solve/RigBodyFrame.h"
#include "skeleton/SkeletonPose.h"
#include "support/SyntheticRig.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace quorvel {
namespace {

// Every limited joint moved up to 2.5 radians away from rest, so every check does its work.
void BM_JointLimiterApply(benchmark::State& state) {
  const Skeleton skeleton = testing::SyntheticRig().Build();
  JointLimiter limiter(skeleton, JointLimiterConfig{}, static_cast<std::int32_t>(state.range(0)));
  std::mt19937 rng(3);
  std::normal_distribution<double> normal;
  SkeletonPose pose(skeleton);
  std::vector<Eigen::Quaterniond> targets;
  for (const JointLimit& l : limiter.Limits()) {
    const Eigen::Vector3d axis(normal(rng), normal(rng), normal(rng));
    targets.push_back(l.rest * Eigen::Quaterniond(Eigen::AngleAxisd(2.5, axis.normalized())));
  }
  for (auto _ : state) {
    state.PauseTiming();
    for (std::size_t k = 0; k < targets.size(); ++k) {
      const std::int32_t j = limiter.Limits()[k].joint;
      pose.SetLocal(j, targets[k], pose.LocalTranslation(j));
    }
    state.ResumeTiming();
    limiter.Apply(0.033, pose);
    benchmark::DoNotOptimize(pose);
  }
}
BENCHMARK(BM_JointLimiterApply)->Arg(kBodyJoints)->Arg(kHandJoints);

// A walking step: both feet planted while the body drifts and bobs, so locks follow, the
// pelvis drops and both legs are solved every call.
void BM_FootContactSolverUpdate(benchmark::State& state) {
  const Skeleton skeleton = testing::SyntheticRig().Build();
  FootContactSolver solver(skeleton, LegIkConfig{});
  const std::int32_t hips = skeleton.JointIndex("mixamorig:Hips");
  const SkeletonPose rest(skeleton);
  const std::array<FootContactState, 2> planted = {FootContactState{true, 1.0, 0.0, 0.0},
                                                   FootContactState{true, 0.8, 0.0, 0.0}};
  double t = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    SkeletonPose pose = rest;
    t += 0.033;
    pose.SetLocal(hips,
                  pose.LocalRotation(hips),
                  pose.LocalTranslation(hips) +
                      Eigen::Vector3d(0.05 * std::sin(t), 0.0, 0.03 * std::sin(3.0 * t)));
    state.ResumeTiming();
    solver.Update(planted, t, pose);
    benchmark::DoNotOptimize(pose);
  }
}
BENCHMARK(BM_FootContactSolverUpdate);

// One live frame of the body solver on the rig with bones along X (so every written joint is
// converted between the rig's axes and the solver's): 64 keypoint frames of randomly turned
// joints, cycled, every keypoint valid, feet anchoring the root.
void BM_BodySolverSolve(benchmark::State& state) {
  const Skeleton skeleton = testing::SyntheticRig().BonesAlongX().Build();
  const SlotTable slots = RigBodyFrame(skeleton, RigFrameOffsets());
  SkeletonPose rest(skeleton);
  const BodyKeypoints rest_keypoints = AttachedKeypoints(slots, rest);
  RetargetingData calibration;
  calibration.ankle_height = {rest_keypoints[15].z, rest_keypoints[16].z};
  calibration.neutral_shoulder_dir = {Eigen::Vector3d(-0.95, 0.3, 0.0).normalized(),
                                      Eigen::Vector3d(0.95, 0.3, 0.0).normalized()};
  calibration.neutral_face_in_torso = Eigen::Matrix3d::Identity();
  std::mt19937 rng(5);
  std::normal_distribution<double> normal(0.0, 0.3);
  std::vector<BodyKeypointFrame> frames;
  for (int f = 0; f < 64; ++f) {
    SkeletonPose pose(skeleton);
    for (std::size_t j = 1; j < skeleton.JointCount(); ++j) {
      const std::int32_t i = static_cast<std::int32_t>(j);
      const Eigen::Vector3d v(normal(rng), normal(rng), normal(rng));
      pose.SetLocal(
          i,
          pose.LocalRotation(i) * Eigen::Quaterniond(Eigen::AngleAxisd(v.norm(), v.normalized())),
          pose.LocalTranslation(i));
    }
    BodyKeypointFrame frame;
    frame.keypoints = AttachedKeypoints(slots, pose);
    frame.weights.fill(0.9);
    frames.push_back(frame);
  }
  BodySolver solver(skeleton, calibration, BodySolverConfig{});
  SkeletonPose pose(skeleton);
  std::size_t f = 0;
  for (auto _ : state) {
    solver.Solve(frames[f % frames.size()], pose, 0.7, 0.2, 0.033);
    ++f;
    benchmark::DoNotOptimize(pose);
  }
}
BENCHMARK(BM_BodySolverSolve);

}  // namespace
}  // namespace quorvel

BENCHMARK_MAIN();
