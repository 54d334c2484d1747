// The offline solves on a 3,000-frame walk of the synthetic actor with its foot contacts:
// frames per second of the whole call on one thread and on every hardware thread, and the
// time spent outside the fit. One call per case: each takes seconds.
#include "pipeline/solve/SolveActor.h"
#include "support/ActorTakes.h"
#include "support/SyntheticRig.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

namespace quorvel {
namespace {

constexpr std::size_t kFrames = 3000;

const testing::ActorTake& Walk() {
  static const testing::SkeletonFitScene actor(
      testing::SyntheticRig().Proportions(1.08, 0.93, 1.06).Build());
  static const testing::ActorTake take = testing::MakeActorTake(
      actor, actor.MakeMotion(testing::Motion::kWalk, kFrames), 0.01, 0.1, 5);
  return take;
}

std::uint64_t Threads(const benchmark::State& state) {
  return state.range(0) > 0 ? static_cast<std::uint64_t>(state.range(0))
                            : std::max(1u, std::thread::hardware_concurrency());
}

// Argument: fitter threads, 0 for every hardware thread.
void BM_SolveActorWalk(benchmark::State& state) {
  const testing::ActorTake& take = Walk();
  const Skeleton base = testing::SyntheticRig().Build();
  ActorSolveOptions options;
  options.fit.threads = Threads(state);
  double outside_s = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const ActorSolveResult result =
        SolveActor(base, take.keypoints, options, std::nullopt, nullptr);
    const std::chrono::duration<double> total = std::chrono::steady_clock::now() - start;
    outside_s += total.count() - result.fit_seconds;
    benchmark::DoNotOptimize(result);
  }
  state.counters["threads"] = static_cast<double>(options.fit.threads);
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(kFrames) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  state.counters["outside_fit_ms"] = 1000.0 * outside_s / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SolveActorWalk)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
}  // namespace quorvel

BENCHMARK_MAIN();
