// The offline solves on a 3,000-frame walk of the synthetic actor with its foot contacts:
// frames per second of the whole call on one thread and on every hardware thread, the actor
// solve's time outside the fit, and the character solve's retargeting and root placement. One call
// per case: each takes seconds.
#include "pipeline/solve/PlaceRoot.h"
#include "pipeline/solve/RetargetToRig.h"
#include "pipeline/solve/SolveActor.h"
#include "pipeline/solve/SolveCharacter.h"
#include "support/ActorTakes.h"
#include "support/SyntheticRig.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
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

// The walk's truth carried onto a taller rig with the refit; the retargeting and the root
// placement are timed apart on the same take.
void BM_SolveCharacterWalk(benchmark::State& state) {
  static const testing::SkeletonFitScene actor(
      testing::SyntheticRig().Proportions(1.08, 0.93, 1.06).Build());
  static const ActorPerformance performance =
      testing::TruthPerformance(actor, actor.MakeMotion(testing::Motion::kWalk, kFrames));
  // The studio walk's feet slide with the body, so no contact is detected on it: each foot is
  // given the stance half of the 1.1 s gait cycle instead, so that the pins take part.
  static const Keypoints3D keypoints = [] {
    Keypoints3D k = Walk().keypoints;
    for (std::size_t s = 0; s < k.contact_sites.size(); ++s) {
      const bool left = k.contact_sites[s].name.rfind("left_", 0) == 0;
      for (std::size_t f = 0; f < kFrames; ++f) {
        const double phase = std::sin(2.0 * 3.14159265358979 * static_cast<double>(f) / 33.0);
        k.contacts[s].probabilities[f] = (left ? phase < 0.0 : phase > 0.0) ? 1.0 : 0.0;
      }
    }
    return k;
  }();
  const Skeleton rig = testing::SyntheticRig().Proportions(1.2, 1.0, 1.1).Build();
  CharacterSolveOptions options;
  options.fit.threads = Threads(state);
  double retarget_s = 0.0;
  double place_s = 0.0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(SolveCharacter(performance, keypoints, rig, options, nullptr));
    state.PauseTiming();
    const auto start = std::chrono::steady_clock::now();
    const RigMotion motion = RetargetToRig(performance, rig);
    const auto retargeted = std::chrono::steady_clock::now();
    const PlacedRoot placed =
        PlaceRoot(rig, performance.skeleton, motion, performance.observed, keypoints);
    const auto end = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(placed);
    retarget_s += std::chrono::duration<double>(retargeted - start).count();
    place_s += std::chrono::duration<double>(end - retargeted).count();
    state.ResumeTiming();
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["threads"] = static_cast<double>(options.fit.threads);
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(kFrames) * iterations, benchmark::Counter::kIsRate);
  state.counters["retarget_ms"] = 1000.0 * retarget_s / iterations;
  state.counters["place_root_ms"] = 1000.0 * place_s / iterations;
}
BENCHMARK(BM_SolveCharacterWalk)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
}  // namespace quorvel

BENCHMARK_MAIN();
