// Per-call cost of the live solvers on the 65-joint synthetic rig. Run with
// --benchmark_repetitions=20 --benchmark_report_aggregates_only=true for the median; the p99
// comes from the per-repetition spread.
#include "pipeline/solve/FootContactSolver.h"
#include "pipeline/solve/JointLimiter.h"
#include "skeleton/SkeletonPose.h"
#include "support/SyntheticRig.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <random>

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

}  // namespace
}  // namespace quorvel

BENCHMARK_MAIN();
