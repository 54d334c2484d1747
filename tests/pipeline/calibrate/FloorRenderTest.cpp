// The floor renderer is the ground truth of the sheet tests: a rendered sheet must cover exactly
// its projected area, centred where the camera projects it, and undistorting a distorted render
// must give back the ideal one.
#include "support/FloorRender.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

namespace quorvel::testing {
namespace {

PlaneCamera TopDown() {
  PlaneCamera camera;
  camera.k = cv::Matx33d(921.6, 0, 639.5, 0, 921.6, 359.5, 0, 0, 1);
  camera.t = cv::Vec3d(0, 0, 2.0);
  return camera;
}

PlaneScene OneSheet(double x_m, double y_m) {
  PlaneScene scene;
  scene.texture_amplitude = 0.0;
  scene.floor_grey = 100.0;
  PlanePolygon sheet;
  sheet.vertices_m = {cv::Point2d(x_m - 0.1, y_m - 0.07),
                      cv::Point2d(x_m + 0.1, y_m - 0.07),
                      cv::Point2d(x_m + 0.1, y_m + 0.07),
                      cv::Point2d(x_m - 0.1, y_m + 0.07)};
  sheet.grey = 200.0;
  scene.polygons = {sheet};
  return scene;
}

TEST(FloorRenderTest, ASheetCoversItsProjectedAreaAroundItsProjectedCentre) {
  const PlaneCamera camera = TopDown();
  for (const double shift_m : {0.0, 0.0003, 0.0011}) {
    const PlaneScene scene = OneSheet(shift_m, -shift_m);
    cv::Mat coverage;
    RenderPlaneClean(scene, camera, 0.0).convertTo(coverage, CV_64F, 1.0 / 100.0, -1.0);
    const cv::Point2d a = camera.Project(scene.polygons[0].vertices_m[0]);
    const cv::Point2d b = camera.Project(scene.polygons[0].vertices_m[2]);
    const cv::Moments m = cv::moments(coverage);
    // Coverage is sampled on a 16 x 16 grid per pixel: every side is exact to 1/32 pixel.
    const double perimeter_px = 2 * ((b.x - a.x) + (b.y - a.y));
    EXPECT_NEAR(m.m00, (b.x - a.x) * (b.y - a.y), perimeter_px / 32.0) << shift_m;
    EXPECT_NEAR(m.m10 / m.m00, 0.5 * (a.x + b.x), 1.0 / 32.0) << shift_m;
    EXPECT_NEAR(m.m01 / m.m00, 0.5 * (a.y + b.y), 1.0 / 32.0) << shift_m;
  }
}

TEST(FloorRenderTest, UndistortingADistortedRenderGivesTheIdealOne) {
  PlaneCamera camera = TopDown();
  camera.r =
      cv::Matx33d(1, 0, 0, 0, std::cos(0.5), -std::sin(0.5), 0, std::sin(0.5), std::cos(0.5));
  PlaneScene scene = OneSheet(0.3, 0.2);
  scene.texture_amplitude = 8.0;
  const cv::Mat ideal = RenderPlaneClean(scene, camera, 0.7);
  camera.d = (cv::Mat_<double>(1, 5) << -0.12, 0.05, 0.001, -0.0005, 0.0);
  cv::Mat undistorted;
  cv::undistort(RenderPlaneClean(scene, camera, 0.7), undistorted, cv::Mat(camera.k), camera.d);
  // Away from the border, where undistortion has nothing to show, the two agree to the
  // interpolation's rounding.
  const cv::Rect inner(100, 100, 1080, 520);
  cv::Mat difference;
  cv::absdiff(ideal(inner), undistorted(inner), difference);
  EXPECT_LE(cv::mean(difference)[0], 1.0);
}

}  // namespace
}  // namespace quorvel::testing
