// What the lens calibration's background tasks cost: a preview detection must stay well under
// the 200 ms between previews, and a timed capture and a solve well under the capture interval.
#include "pipeline/calibrate/BoardViews.h"
#include "pipeline/calibrate/IntrinsicCalibrator.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <vector>

namespace quorvel {
namespace {

cv::Size SizeOf(const benchmark::State& state) {
  return {static_cast<int>(state.range(0)), static_cast<int>(state.range(1))};
}

cv::Mat BoardPicture(cv::Size size) {
  const testing::PlanarCamera camera = testing::LensCamera(size);
  cv::Mat bgr;
  cv::cvtColor(
      testing::RenderPlanarScene(testing::BoardTexture(), testing::BoardViews(camera, 1, 3)[0]),
      bgr,
      cv::COLOR_GRAY2BGR);
  return bgr;
}

// range(2): 1 for a timed capture (thorough search, sub-pixel refinement), 0 for a preview.
void BM_DetectBoard(benchmark::State& state) {
  const cv::Mat picture = BoardPicture(SizeOf(state));
  const bool capture = state.range(2) != 0;
  for (auto _ : state) {
    IntrinsicCalibrator::Detection d = IntrinsicCalibrator::Detect(picture, capture);
    if (!d.found) state.SkipWithError("the board was not found");
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_DetectBoard)
    ->Args({640, 360, 0})
    ->Args({640, 360, 1})
    ->Args({1280, 720, 0})
    ->Args({1280, 720, 1})
    ->Unit(benchmark::kMillisecond);

// A picture without a board: what every preview costs while the user is not holding it up.
void BM_DetectNoBoard(benchmark::State& state) {
  cv::Mat picture(SizeOf(state), CV_8UC3);
  cv::randu(picture, 0, 255);
  cv::GaussianBlur(picture, picture, cv::Size(), 3.0);
  const bool capture = state.range(2) != 0;
  for (auto _ : state) benchmark::DoNotOptimize(IntrinsicCalibrator::Detect(picture, capture));
}
BENCHMARK(BM_DetectNoBoard)
    ->Args({640, 360, 0})
    ->Args({640, 360, 1})
    ->Args({1280, 720, 0})
    ->Args({1280, 720, 1})
    ->Unit(benchmark::kMillisecond);

void BM_SolveLens(benchmark::State& state) {
  const cv::Size size(1280, 720);
  const testing::PlanarCamera camera = testing::LensCamera(size);
  const std::vector<testing::PlanarCamera> views =
      testing::BoardViews(camera, static_cast<int>(state.range(0)), 11);
  std::vector<std::vector<cv::Point3f>> object_points;
  std::vector<std::vector<cv::Point2f>> image_points;
  for (std::size_t i = 0; i < views.size(); ++i) {
    object_points.push_back(IntrinsicCalibrator::BoardObjectPoints());
    image_points.push_back(testing::BoardCorners(views[i], 0.1, i));
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(IntrinsicCalibrator::Solve(object_points, image_points, size, 1.0));
  }
}
BENCHMARK(BM_SolveLens)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel

BENCHMARK_MAIN();
