// Costs of the trajectory fitter on a body take of the synthetic studio (CMU motion capture seen
// by four cameras with 3 px noise, a few outliers and dropouts, started from the live two-view
// triangulation): a live streaming push for one body lane, single window solves on both solver
// paths, and the batch fit of a whole take on one and on several cores.
#include "core/PipelineConfig.h"
#include "pipeline/fitting/TrajectoryFitter.h"
#include "support/StudioTrajectory.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace {

using quorvel::TrajectoryFitter;

// One studio take per length, made on first use.
const quorvel::testing::StudioTrajectoryTake& BodyTake(int frames) {
  static std::map<int, quorvel::testing::StudioTrajectoryTake> takes;
  auto found = takes.find(frames);
  if (found != takes.end()) return found->second;
  quorvel::testing::StudioPerson person;
  person.start_m = {-0.8, -0.3};
  person.end_m = {0.8, 0.3};
  const auto studio =
      quorvel::testing::StudioBuilder()
          .Cameras(4)
          .Frames(frames)
          .AddPerson(person)
          .Noise({.pixel_sigma_px = 3.0, .outlier_probability = 0.02, .dropout_probability = 0.03})
          .Build();
  return takes
      .emplace(frames,
               quorvel::testing::MakeStudioTrajectoryTake(
                   studio, 0, quorvel::testing::StudioPart::kBody))
      .first->second;
}

// The options of a live stream, as the streaming-fit node opens it from the pipeline
// configuration's defaults (lag 3, history 15, 2 iterations).
TrajectoryFitter::Options LiveStreamOptions() {
  const quorvel::StreamingFitConfig config = quorvel::PipelineConfig{}.streaming_fit;
  TrajectoryFitter::Options options;
  options.sigma_px = config.sigma_px;
  options.min_score = config.min_score;
  options.cauchy_scale = config.cauchy_scale;
  options.streaming.enabled = true;
  options.streaming.lag = config.lag;
  options.streaming.history = config.history;
  options.streaming.iterations = config.iterations;
  return options;
}

// One push of a body lane's stream (26 keypoints, 4 cameras): each push solves a 19-frame
// window. Reports the median and 99th percentile of single pushes, on the calling thread.
void BM_StreamPushBody(benchmark::State& state) {
  const auto& problem = BodyTake(3000).problem;
  const size_t frames = problem.initial_positions.size();
  const auto options = LiveStreamOptions();
  const auto frame = [&](size_t t) {
    return TrajectoryFitter::FrameInput{
        problem.observations[t], problem.initial_positions[t], {}, {}};
  };
  const auto make_stream = [&] {
    auto stream = std::make_unique<TrajectoryFitter::Stream>(problem, options);
    for (size_t t = 0; t < 30; ++t) stream->Push(frame(t));
    return stream;
  };
  auto stream = make_stream();
  size_t t = 30;
  std::vector<double> push_ms;
  for (auto _ : state) {
    if (t == frames) {
      state.PauseTiming();
      stream = make_stream();
      t = 30;
      state.ResumeTiming();
    }
    auto input = frame(t++);
    const auto start = std::chrono::steady_clock::now();
    auto out = stream->Push(std::move(input));
    push_ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
    benchmark::DoNotOptimize(out);
  }
  std::sort(push_ms.begin(), push_ms.end());
  state.counters["median_ms"] = push_ms[push_ms.size() / 2];
  state.counters["p99_ms"] = push_ms[std::min(push_ms.size() - 1, push_ms.size() * 99 / 100)];
}
BENCHMARK(BM_StreamPushBody)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// One window solve of the body (up to 15 iterations): the sparse path up to 128 frames, the
// banded block path above.
void BM_WindowSolveBody(benchmark::State& state) {
  const auto frames = static_cast<size_t>(state.range(0));
  const auto problem = TrajectoryFitter::SliceProblem(BodyTake(3000).problem, {0, frames});
  const TrajectoryFitter::Options options;
  for (auto _ : state) {
    auto result = TrajectoryFitter::SolveWindow(problem, options, {});
    benchmark::DoNotOptimize(result);
  }
  state.counters["frames_per_s"] = benchmark::Counter(
      static_cast<double>(frames), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_WindowSolveBody)->Arg(19)->Arg(128)->Arg(129)->Arg(400)->Unit(benchmark::kMillisecond);

// The batch fit of the 3,000-frame take (three windows, two passes) with the given number of
// worker threads (0: all cores); frames per second of wall time.
void BM_BatchFitBody(benchmark::State& state) {
  const auto& problem = BodyTake(3000).problem;
  TrajectoryFitter::Options options;
  options.threads = state.range(0) > 0 ? static_cast<size_t>(state.range(0))
                                       : std::max(1u, std::thread::hardware_concurrency());
  const TrajectoryFitter fitter(options);
  for (auto _ : state) {
    auto result = fitter.Fit(problem, {});
    benchmark::DoNotOptimize(result);
  }
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(problem.initial_positions.size()),
                         benchmark::Counter::kIsIterationInvariantRate);
  state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
}
BENCHMARK(BM_BatchFitBody)
    ->Arg(1)
    ->Arg(4)
    ->Arg(0)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
