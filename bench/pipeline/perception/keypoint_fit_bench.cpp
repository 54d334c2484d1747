// The offline keypoint fit of a 4-camera take of 3,000 frames (100 s) with 3 px noise, 5%
// outliers, dropped keypoints and missed detections, body and hands: the time per frame with
// the fit on one core (its window threads set to 1 and the process pinned to one CPU) and on
// every core, and the accuracy reached against the studio's truth.
#include "pipeline/perception/FitKeypoints.h"
#include "support/StudioKeypointCache.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace quorvel {
namespace {

constexpr int kFrames = 3000;

struct LongTake {
  testing::SyntheticStudio studio;
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("quorvel-keypoint-fit-bench-" + std::to_string(getpid()));

  LongTake()
      : studio(
            testing::StudioBuilder()
                .Cameras(4)
                .Frames(kFrames)
                .AddPerson({.start_m = {-0.4, -0.1}, .end_m = {0.4, -0.1}, .glide_fraction = 0.2})
                .Noise({.pixel_sigma_px = 3.0,
                        .outlier_probability = 0.05,
                        .dropout_probability = 0.02,
                        .missed_detection_probability = 0.03})
                .Seed(11)
                .Build()) {
    testing::WriteStudioCache(dir / "keypoints2d", studio);
  }
  ~LongTake() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

const LongTake& Take() {
  static const std::unique_ptr<LongTake> take = std::make_unique<LongTake>();
  return *take;
}

// Arg 1: one core; arg 0: every core.
void BM_FitKeypoints(benchmark::State& state) {
  const LongTake& take = Take();
  const bool one_core = state.range(0) == 1;
  KeypointFitOptions options;
  options.fit_hands = true;
  options.fitter.threads = one_core ? 1 : std::max(1u, std::thread::hardware_concurrency());
  cpu_set_t previous;
  CPU_ZERO(&previous);
  pthread_getaffinity_np(pthread_self(), sizeof(previous), &previous);
  if (one_core) {
    // Threads started from here inherit the mask: the hand stage's two sides share the CPU.
    cpu_set_t single;
    CPU_ZERO(&single);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &previous)) {
        CPU_SET(cpu, &single);
        break;
      }
    }
    pthread_setaffinity_np(pthread_self(), sizeof(single), &single);
  }
  Keypoints3D fitted;
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    fitted = FitKeypoints(take.dir / "keypoints2d", options, {});
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(fitted.body.data());
  }
  pthread_setaffinity_np(pthread_self(), sizeof(previous), &previous);
  state.counters["ms_per_frame"] =
      1000.0 * seconds / (static_cast<double>(state.iterations()) * kFrames);
  state.counters["fit_s"] = fitted.source["fit"]["seconds"].get<double>();
  // The calibration is the studio's own, so no correction was asked for.
  const testing::FitErrors errors =
      testing::MeasureFitErrors(fitted, take.studio, [](const Eigen::Vector3d& p) { return p; });
  state.counters["body_mm"] = errors.body_mm;
  state.counters["hand_mm"] = errors.hand_mm;
}
BENCHMARK(BM_FitKeypoints)->Arg(1)->Arg(0)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace quorvel
