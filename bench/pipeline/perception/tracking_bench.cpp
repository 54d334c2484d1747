// Live tracking cost and triangulation accuracy on the synthetic studio.
//
//   BM_TrackAndTriangulate: one frame set of 4 cameras with 3 actors walking past each other,
//     through the tracker and each actor's two-view triangulation (body and hands) as the live
//     pipeline runs them; reports the median and 99th percentile per frame set.
//   BM_AccuracyVersusNoise/<px>: mean body keypoint error of the triangulation (2 cameras) at a
//     pixel noise of <px> pixels, as the counter error_mm.
#include "support/LiveReconstructionLoop.h"
#include "support/SyntheticStudio.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using quorvel::testing::StudioBuilder;
using quorvel::testing::StudioFrame;
using quorvel::testing::SyntheticStudio;

// The paths are laid to cross: halfway, at an even pace, the three stand at about (0, -0.25), (0,
// 0.25) and (0, 0) metres, a quarter of a metre between neighbours, which is the hard case for
// keeping identities apart. The fixed seed keeps runs comparable.
SyntheticStudio ThreeWalkers(int cameras, int frames, quorvel::testing::StudioNoise noise) {
  return StudioBuilder()
      .Cameras(cameras)
      .Frames(frames)
      .AddPerson(
          {.start_m = {-0.7, -0.25}, .end_m = {0.7, -0.25}, .scale = 0.95, .clip_frame = 100})
      .AddPerson({.start_m = {0.7, 0.25}, .end_m = {-0.7, 0.25}, .scale = 1.05, .clip_frame = 700})
      .AddPerson({.start_m = {0.1, -0.7}, .end_m = {-0.1, 0.7}, .clip_frame = 1300})
      .Noise(noise)
      .Seed(5)
      .Build();
}

void BM_TrackAndTriangulate(benchmark::State& state) {
  constexpr int kFrames = 300;
  const SyntheticStudio studio = ThreeWalkers(
      4,
      kFrames,
      {.pixel_sigma_px = 2.0, .dropout_probability = 0.01, .missed_detection_probability = 0.01});
  const std::vector<quorvel::CameraData> cameras = quorvel::testing::ToCameraData(studio.Cameras());
  // Frames and detection lists are all built before the loop, so the loop measures the
  // reconstruction and not the studio.
  std::vector<StudioFrame> frames;
  for (int f = 0; f < kFrames; ++f) frames.push_back(studio.Frame(f));
  std::vector<quorvel::BodyDetections> bodies;
  std::vector<std::vector<std::vector<quorvel::HandKeypoints2D>>> hands;
  for (const StudioFrame& frame : frames) {
    bodies.push_back(frame.BodyLists());
    hands.push_back(frame.HandLists());
  }

  std::vector<double> times_us;
  auto loop = std::make_unique<quorvel::testing::LiveReconstructionLoop>(
      quorvel::TrackingConfig{}, quorvel::ReconstructionConfig{}, 3);
  int f = 0;
  // Unlike f, the clock is not reset at a restart: the second pass begins at 300 * 33 = 9900 ms,
  // so time never runs backwards.
  int64_t clock_ms = 0;
  for (auto _ : state) {
    if (f == kFrames) {
      // A fresh pipeline for the next pass, as after a restart; not timed.
      state.PauseTiming();
      loop = std::make_unique<quorvel::testing::LiveReconstructionLoop>(
          quorvel::TrackingConfig{}, quorvel::ReconstructionConfig{}, 3);
      f = 0;
      state.ResumeTiming();
    }
    // Each step is timed by itself because the benchmark's own figure is a mean, which would hide
    // slow frames.
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(loop->Step(bodies[f], hands[f], cameras, clock_ms));
    const auto end = std::chrono::steady_clock::now();
    times_us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    ++f;
    clock_ms += 33;
  }
  std::sort(times_us.begin(), times_us.end());
  // Without this check size() - 1 would wrap around on an empty list. With 3000 samples the median
  // is entry 1500 and the 99th percentile entry 2970 of the sorted times.
  if (!times_us.empty()) {
    state.counters["median_us"] = times_us[times_us.size() / 2];
    state.counters["p99_us"] = times_us[std::min(times_us.size() - 1, times_us.size() * 99 / 100)];
  }
}
// 3000 iterations make ten passes over the 300 frames, with nine untimed restarts between them.
BENCHMARK(BM_TrackAndTriangulate)->Unit(benchmark::kMicrosecond)->Iterations(3000);

void BM_AccuracyVersusNoise(benchmark::State& state) {
  const double noise_px = static_cast<double>(state.range(0));
  constexpr int kFrames = 90;
  const SyntheticStudio studio =
      StudioBuilder()
          .Cameras(2)
          .Frames(kFrames)
          .AddPerson({.start_m = {-0.5, -0.2}, .end_m = {0.5, 0.2}, .clip_frame = 100})
          .Noise({.pixel_sigma_px = noise_px})
          .Seed(9)
          .Build();
  const std::vector<quorvel::CameraData> cameras = quorvel::testing::ToCameraData(studio.Cameras());
  std::vector<StudioFrame> frames;
  for (int f = 0; f < kFrames; ++f) frames.push_back(studio.Frame(f));

  double error_sum_m = 0.0;
  int64_t count = 0;
  for (auto _ : state) {
    // A new triangulator for each iteration, so that no pass starts with state left by the one
    // before.
    quorvel::TwoViewTriangulator triangulator{quorvel::ReconstructionSettings{}};
    for (const StudioFrame& frame : frames) {
      quorvel::ActorLane lane;
      // With a single person the detections go straight to the triangulator, with no tracker in
      // between.
      triangulator.Reconstruct(lane, frame.BodyLists(), cameras, {}, nullptr);
      // Skipped frames and invalid slots add nothing to the error, but they still lower
      // valid_fraction.
      if (lane.body.empty()) continue;
      for (int k = 0; k < 26; ++k) {
        const quorvel::Keypoint3D& slot = lane.body[0].slots[k];
        if (!slot.valid) continue;
        // Slot k is compared with truth keypoint k, so both must keep the same order over these 26
        // entries.
        error_sum_m += (Eigen::Vector3d(slot.x, slot.y, slot.z) - frame.truth[0].body[k]).norm();
        ++count;
      }
    }
  }
  // The mean is over valid keypoints only, turned from metres to millimetres: 46.8 m summed over
  // 2340 keypoints gives 20 mm. With none valid it reports 0, so read it beside valid_fraction.
  state.counters["error_mm"] = count > 0 ? 1000.0 * error_sum_m / count : 0.0;
  // One pass can give at most 90 * 26 = 2340 keypoints; 2106 valid ones make 0.9.
  state.counters["valid_fraction"] =
      static_cast<double>(count) / (static_cast<double>(state.iterations()) * kFrames * 26);
}
// The 0 px case shows the error that remains without pixel noise, a baseline for the others.
BENCHMARK(BM_AccuracyVersusNoise)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Arg(5)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond);

}  // namespace
