// Floor-sheet calibration: one whole attempt from four median images, and the camera solve's
// sheet-matching search at its worst (every candidate a plausible sheet).
#include "pipeline/calibrate/FloorSheetCalibrate.h"
#include "pipeline/calibrate/FloorSheetSolve.h"
#include "support/FloorSheetStudio.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

using quorvel::testing::FloorSheetStudio;

// `sheets` sheets on a ring about the origin (3: an equilateral triangle of side 1 m), seen by
// the studio's row of four cameras.
FloorSheetStudio RingStudio(int sheets, int width_px, int height_px) {
  const double pi = 3.141592653589793;
  const double radius_m = sheets <= 3 ? 0.577 : 0.75;
  std::vector<quorvel::testing::StudioSheet> layout;
  for (int i = 0; i < sheets; ++i) {
    const double a = 2.0 * pi * i / sheets - pi / 2;
    layout.push_back({radius_m * std::cos(a), radius_m * std::sin(a), 0.4 + 1.1 * i});
  }
  const std::vector<quorvel::testing::FloorCameraPlacement> placements = {
      {-140.0, 2.9, 2.0, {0.05, 0.0, 0.0}, {3.5, -2.0}},
      {-80.0, 3.4, 2.2, {0.0, 0.05, 0.0}, {-2.5, 1.5}},
      {-40.0, 2.5, 1.8, {-0.05, 0.0, 0.0}, {1.0, 2.5}},
      {-5.0, 3.1, 1.9, {0.0, -0.05, 0.0}, {-1.5, -1.0}}};
  const cv::Mat distortion = (cv::Mat_<double>(1, 5) << -0.12, 0.05, 0.001, -0.0005, 0.0);
  return FloorSheetStudio::Build(layout, placements, width_px, height_px, distortion);
}

void BM_SolveFloorSheets(benchmark::State& state) {
  const int sheets = static_cast<int>(state.range(0));
  const FloorSheetStudio studio = RingStudio(sheets, 1280, 720);
  std::vector<cv::Mat> medians;
  for (int c = 0; c < 4; ++c) {
    medians.push_back(studio.Frames(c, 1, static_cast<std::uint64_t>(c + 1))[0]);
  }
  quorvel::floor_sheets::Options options;
  options.sheets = sheets;
  bool ok = false;
  for (auto _ : state) {
    const quorvel::FloorSheetSolveOutput output =
        quorvel::SolveFloorSheets(medians, studio.Intrinsics(), studio.Distortions(), options);
    ok = output.result.ok;
    benchmark::DoNotOptimize(output.result.reprojection_max_px);
  }
  state.counters["ok"] = ok ? 1.0 : 0.0;
}
BENCHMARK(BM_SolveFloorSheets)->Arg(3)->Arg(6)->Unit(benchmark::kMillisecond);

// 8 real sheets in view, 6 to be found: every combination of camera 0's candidates and every
// reading of each is scored.
void BM_CalibrateWorstSearch(benchmark::State& state) {
  const FloorSheetStudio studio = RingStudio(8, 1280, 720);
  std::vector<std::vector<quorvel::floor_sheets::Quad>> quads(4);
  for (int c = 0; c < 4; ++c) {
    for (int s = 0; s < 8; ++s) {
      quads[c].push_back(quorvel::floor_sheets::OrderCorners(studio.SheetCorners(c, s)));
    }
  }
  quorvel::floor_sheets::Options options;
  options.sheets = 6;
  options.max_candidates = 8;
  bool ok = false;
  for (auto _ : state) {
    const quorvel::floor_sheets::Result result =
        quorvel::floor_sheets::Calibrate(quads, studio.Intrinsics(), options);
    ok = result.ok;
    benchmark::DoNotOptimize(result.reprojection_max_px);
  }
  state.counters["ok"] = ok ? 1.0 : 0.0;
}
BENCHMARK(BM_CalibrateWorstSearch)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
