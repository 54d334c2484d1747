// Polygons of the planar scenes are the ground truth of the sheet tests: a rendered sheet must
// cover exactly its projected area, centred where the camera projects it, and undistorting a
// distorted render must give back the ideal one.
#include "support/PlanarScene.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace quorvel::testing {
namespace {

PlanarCamera TopDown() {
  PlanarCamera camera;
  camera.K = cv::Matx33d(921.6, 0, 639.5, 0, 921.6, 359.5, 0, 0, 1);
  camera.t = cv::Vec3d(0, 0, 2.0);
  camera.size = cv::Size(1280, 720);
  return camera;
}

cv::Point2d Project(const PlanarCamera& camera, const cv::Point2d& floor_m) {
  const cv::Vec3d p = camera.K * (camera.R * cv::Vec3d(floor_m.x, floor_m.y, 0.0) + camera.t);
  return {p[0] / p[2], p[1] / p[2]};
}

// A plain floor of grey 100.
PlanarTexture PlainFloor() {
  PlanarTexture texture;
  texture.image = cv::Mat(8, 8, CV_8UC1, cv::Scalar(100));
  texture.px_per_m = 1.0;
  texture.origin_m = cv::Point2d(-4.0, -4.0);
  return texture;
}

PlanarPolygon Sheet(double x_m, double y_m) {
  PlanarPolygon sheet;
  sheet.vertices_m = {cv::Point2d(x_m - 0.1, y_m - 0.07),
                      cv::Point2d(x_m + 0.1, y_m - 0.07),
                      cv::Point2d(x_m + 0.1, y_m + 0.07),
                      cv::Point2d(x_m - 0.1, y_m + 0.07)};
  sheet.grey = 200.0;
  return sheet;
}

PlanarRenderOptions Clean(double blur_sigma) {
  PlanarRenderOptions options;
  options.background = 100.0;
  options.blur_sigma = blur_sigma;
  options.noise_sigma = 0.0;
  options.jpeg_quality = 0;
  return options;
}

TEST(PlanarPolygonTest, ASheetCoversItsProjectedAreaAroundItsProjectedCentre) {
  const PlanarCamera camera = TopDown();
  for (const double shift_m : {0.0, 0.0003, 0.0011}) {
    const PlanarPolygon sheet = Sheet(shift_m, -shift_m);
    cv::Mat coverage;
    RenderPlanarScene(PlainFloor(), {sheet}, camera, Clean(0.0))
        .convertTo(coverage, CV_64F, 1.0 / 100.0, -1.0);
    const cv::Point2d a = Project(camera, sheet.vertices_m[0]);
    const cv::Point2d b = Project(camera, sheet.vertices_m[2]);
    const cv::Moments m = cv::moments(coverage);
    // Coverage is counted to 1/16 of a pixel and stored in whole grey levels: every side is
    // placed to about 1/32 pixel.
    const double perimeter_px = 2 * ((b.x - a.x) + (b.y - a.y));
    EXPECT_NEAR(m.m00, (b.x - a.x) * (b.y - a.y), perimeter_px / 32.0) << shift_m;
    EXPECT_NEAR(m.m10 / m.m00, 0.5 * (a.x + b.x), 1.0 / 32.0) << shift_m;
    EXPECT_NEAR(m.m01 / m.m00, 0.5 * (a.y + b.y), 1.0 / 32.0) << shift_m;
  }
}

TEST(PlanarPolygonTest, UndistortingADistortedRenderGivesTheIdealOne) {
  PlanarCamera camera = TopDown();
  camera.R =
      cv::Matx33d(1, 0, 0, 0, std::cos(0.5), -std::sin(0.5), 0, std::sin(0.5), std::cos(0.5));
  const std::vector<PlanarPolygon> sheets = {Sheet(0.3, 0.2), Sheet(-0.5, -0.1)};
  const cv::Mat ideal = RenderPlanarScene(PlainFloor(), sheets, camera, Clean(0.7));
  camera.D = (cv::Mat_<double>(1, 5) << -0.12, 0.05, 0.001, -0.0005, 0.0);
  cv::Mat undistorted;
  cv::undistort(RenderPlanarScene(PlainFloor(), sheets, camera, Clean(0.7)),
                undistorted,
                cv::Mat(camera.K),
                camera.D);
  // Away from the border, where undistortion has nothing to show, the two agree to the
  // interpolation's rounding.
  const cv::Rect inner(100, 100, 1080, 520);
  cv::Mat difference;
  cv::absdiff(ideal(inner), undistorted(inner), difference);
  EXPECT_LE(cv::mean(difference)[0], 1.0);
}

}  // namespace
}  // namespace quorvel::testing
