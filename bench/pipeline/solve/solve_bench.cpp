// Per-call cost of the live solvers on the 65-joint synthetic rig. Run with
// --benchmark_repetitions=20 --benchmark_report_aggregates_only=true for the median; the p99
// comes from the per-repetition spread.
#include "pipeline/solve/JointLimiter.h"
#include "skeleton/SkeletonPose.h"
#include "support/SyntheticRig.h"

#include <benchmark/benchmark.h>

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

}  // namespace
}  // namespace quorvel

BENCHMARK_MAIN();
