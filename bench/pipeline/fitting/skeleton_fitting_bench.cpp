// Speed of the skeleton fitter: frames per second of SkeletonFitter::Fit on a 3,000-frame
// walking take (default options: three windows, pass 1 with the shared body, pass 2 without)
// on one thread and on every core, and the time per call of the block solver for the largest
// systems a window makes (the dense path with and without shared unknowns, and the sparse
// path at its largest block count).
#include "pipeline/fitting/BlockSystem.h"
#include "pipeline/fitting/FitTerms.h"
#include "pipeline/fitting/SkeletonFitter.h"
#include "pipeline/fitting/SkeletonModel.h"
#include "support/SkeletonFitScene.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <thread>

namespace {

using quorvel::BlockSystem;
using quorvel::SkeletonFitter;
using quorvel::testing::Motion;
using quorvel::testing::SkeletonFitScene;

const SkeletonFitScene& Scene() {
  static const SkeletonFitScene scene;
  return scene;
}

constexpr std::size_t kTakeFrames = 3000;

const SkeletonFitter::Problem& Take() {
  static const SkeletonFitter::Problem problem =
      Scene().MakeProblem(Scene().MakeMotion(Motion::kWalk, kTakeFrames), 0.01, 0.05, 1);
  return problem;
}

void BM_Fit(benchmark::State& state) {
  SkeletonFitter::Options options;
  options.threads = static_cast<std::uint64_t>(state.range(0));
  const SkeletonFitter fitter(options);
  for (auto _ : state) {
    SkeletonFitter::Result result = fitter.Fit(Take(), nullptr);
    benchmark::DoNotOptimize(result);
  }
  state.counters["frames_per_s"] = benchmark::Counter(
      static_cast<double>(kTakeFrames), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Fit)
    ->Arg(1)
    ->Arg(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())))
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

// The normal equations of a real window of the walking take, linearised at its truth.
std::unique_ptr<BlockSystem> WindowSystem(std::size_t frames, bool shared) {
  const std::vector<quorvel::State> truth = Scene().MakeMotion(Motion::kWalk, frames);
  const SkeletonFitter::Problem problem = Scene().MakeProblem(truth, 0.01, 0.05, 2);
  SkeletonFitter::Options options;
  options.offset_mode = shared ? 1 : 0;
  options.fit_segment_scales = shared;
  const quorvel::SkeletonModel model(problem, options);
  const quorvel::FitTerms terms(problem, options, model);
  const std::size_t shared_count = shared ? quorvel::SkeletonModel::kSegmentCount + 78 : 0;
  auto system =
      std::make_unique<BlockSystem>(frames, quorvel::SkeletonModel::kFrameParameters, shared_count);
  quorvel::NormalAccumulator accumulator;
  accumulator.system = system.get();
  for (std::size_t t = 0; t < frames; ++t) {
    terms.AddFrame(t, static_cast<std::int64_t>(t), truth[t], problem.slots, shared, accumulator);
  }
  terms.AddTemporalTerms(truth, problem.slots, shared, accumulator);
  if (shared) {
    terms.AddPriorTerms(std::vector<double>(quorvel::SkeletonModel::kSegmentCount, 1.0),
                        problem.slots,
                        static_cast<double>(frames),
                        accumulator);
  }
  return system;
}

void BM_BlockSolve(benchmark::State& state) {
  const auto frames = static_cast<std::size_t>(state.range(0));
  const bool shared = state.range(1) != 0;
  const std::unique_ptr<BlockSystem> system = WindowSystem(frames, shared);
  std::vector<Eigen::VectorXd> rhs;
  for (const Eigen::VectorXd& g : system->gradient) rhs.push_back(-g);
  const Eigen::VectorXd shared_rhs = -system->shared_gradient;
  std::vector<Eigen::VectorXd> steps;
  Eigen::VectorXd shared_step;
  state.SetLabel(system->UsesSparsePath() ? "sparse" : "dense");
  for (auto _ : state) {
    const bool solved =
        system->Solve(0.001, rhs, steps, shared_rhs, shared ? &shared_step : nullptr);
    if (!solved) state.SkipWithError("the solve failed");
    benchmark::DoNotOptimize(steps);
  }
}
BENCHMARK(BM_BlockSolve)
    ->Args({1200, 1})
    ->Args({1200, 0})
    ->Args({1040, 1})
    ->Args({129, 0})
    ->Args({128, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
