// Costs of the trajectory fitter: a live streaming push for one body lane, single window
// solves on both solver paths, and the batch fit of a whole take on one and on several cores.
#include "BodyTake.h"
#include "pipeline/fitting/TrajectoryFitter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using quorvel::TrajectoryFitter;

// One push of a body lane's stream (26 keypoints, 4 cameras, lag 3, history 15, 2 iterations):
// each push solves a 19-frame window. Reports the median and 99th percentile of single pushes.
void BM_StreamPushBody(benchmark::State& state) {
  const size_t frames = 2400;
  const auto problem = quorvel::bench::BodyProblem(frames, 4);
  const auto options = quorvel::bench::LiveStreamOptions();
  std::vector<double> push_ms;
  auto make_stream = [&] {
    auto stream = std::make_unique<TrajectoryFitter::Stream>(problem, options);
    for (size_t t = 0; t < 30; ++t) {
      stream->Push({problem.observations[t], problem.initial_positions[t], {}, {}});
    }
    return stream;
  };
  auto stream = make_stream();
  size_t t = 30;
  for (auto _ : state) {
    if (t == frames) {
      state.PauseTiming();
      stream = make_stream();
      t = 30;
      state.ResumeTiming();
    }
    const auto start = std::chrono::steady_clock::now();
    auto out = stream->Push({problem.observations[t], problem.initial_positions[t], {}, {}});
    push_ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
    benchmark::DoNotOptimize(out);
    ++t;
  }
  std::sort(push_ms.begin(), push_ms.end());
  state.counters["median_ms"] = push_ms[push_ms.size() / 2];
  state.counters["p99_ms"] = push_ms[std::min(push_ms.size() - 1, push_ms.size() * 99 / 100)];
}
BENCHMARK(BM_StreamPushBody)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// One window solve of a body window (15 iterations), sparse path up to 128 frames, banded
// path above.
void BM_WindowSolveBody(benchmark::State& state) {
  const auto frames = static_cast<size_t>(state.range(0));
  const auto problem = quorvel::bench::BodyProblem(frames, 4);
  TrajectoryFitter::Options options;
  for (auto _ : state) {
    auto result = TrajectoryFitter::SolveWindow(problem, options, {});
    benchmark::DoNotOptimize(result);
  }
  state.counters["frames_per_s"] = benchmark::Counter(
      static_cast<double>(frames), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_WindowSolveBody)->Arg(19)->Arg(128)->Arg(129)->Arg(400)->Unit(benchmark::kMillisecond);

// The batch fit of a 3,000-frame four-camera body take (three windows, two passes) with the
// given number of worker threads; frames per second of wall time.
void BM_BatchFitBody(benchmark::State& state) {
  const size_t frames = 3000;
  const auto problem = quorvel::bench::BodyProblem(frames, 4);
  TrajectoryFitter::Options options;
  options.threads = static_cast<size_t>(state.range(0));
  const TrajectoryFitter fitter(options);
  for (auto _ : state) {
    auto result = fitter.Fit(problem, {});
    benchmark::DoNotOptimize(result);
  }
  state.counters["frames_per_s"] = benchmark::Counter(
      static_cast<double>(frames), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
}
BENCHMARK(BM_BatchFitBody)->Arg(1)->Arg(4)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
