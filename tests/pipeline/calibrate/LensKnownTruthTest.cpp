// The lens solve against known truth: boards rendered through known lenses at the three
// capture sizes, and OpenCV's own chessboard photographs with OpenCV's own calibration of them.
// Both go through the calibrator's detection task (a timed capture) and its solve task.
#include "pipeline/calibrate/BoardViews.h"
#include "pipeline/calibrate/IntrinsicCalibrator.h"
#include "support/CaseLabel.h"

#include <gtest/gtest.h>
#include <opencv2/core/persistence.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using testing::BoardTexture;
using testing::BoardViews;
using testing::LensCamera;
using testing::PlanarCamera;
using testing::PlanarRenderOptions;
using testing::RenderPlanarScene;

// The two lists run in parallel: entry i of both belongs to the same picture, and the solve relies
// on it.
struct Views {
  std::vector<std::vector<cv::Point3f>> object_points;
  std::vector<std::vector<cv::Point2f>> image_points;
  cv::Size image_size;
};

// A picture without a found board adds nothing to either list, so they stay equally long. The
// caller has to compare the count with its pictures to notice a miss.
void AddCapture(const cv::Mat& image, Views& views) {
  const IntrinsicCalibrator::Detection d = IntrinsicCalibrator::Detect(image, true);
  if (!d.found) return;
  views.object_points.push_back(IntrinsicCalibrator::BoardObjectPoints());
  views.image_points.push_back(d.corners);
  views.image_size = d.image_size;
}

double RelativeError(double value, double truth) { return std::abs(value - truth) / truth; }

// The two defaults let the corner test below leave out the tolerance, which it does not use.
struct SyntheticCase {
  std::string label;
  cv::Size size;
  int views = 10;
  // Largest relative error of fx and fy.
  double focal_tolerance = 0.01;
};

void PrintTo(const SyntheticCase& c, std::ostream* os) { *os << c.label; }

class LensSyntheticTest : public ::testing::TestWithParam<SyntheticCase> {};

// Renders the board in every pose, detects it, solves, and compares the result with the lens used
// for rendering. The last argument of BoardViews differs from case to case, for example 1000 + 640
// + 360 + 10 = 2010, but is the same in every run, so a failure can be repeated.
TEST_P(LensSyntheticTest, SolvesTheRenderedLens) {
  const SyntheticCase& c = GetParam();
  const PlanarCamera camera = LensCamera(c.size);
  const std::vector<PlanarCamera> poses =
      BoardViews(camera, c.views, 1000 + c.size.width + c.size.height + c.views);
  Views views;
  for (std::size_t i = 0; i < poses.size(); ++i) {
    PlanarRenderOptions options;
    options.seed = 7 + i;
    cv::Mat bgr;
    // Camera frames arrive as BGR.
    cv::cvtColor(RenderPlanarScene(BoardTexture(), poses[i], options), bgr, cv::COLOR_GRAY2BGR);
    AddCapture(bgr, views);
  }
  ASSERT_EQ(views.image_points.size(), poses.size()) << "every rendered board is found";

  const IntrinsicCalibrator::Solution s =
      IntrinsicCalibrator::Solve(views.object_points, views.image_points, views.image_size, 1.0);
  const double fx = s.K.at<double>(0, 0);
  const double fy = s.K.at<double>(1, 1);
  const double cx = s.K.at<double>(0, 2);
  const double cy = s.K.at<double>(1, 2);
  // Prints signed errors, which show whether a lens comes out too long or too short; the checks
  // below only look at the size of the error.
  std::printf("[lens] %s: rms %.3f px, fx %+.3f %%, fy %+.3f %%, cx %+.2f px, cy %+.2f px\n",
              c.label.c_str(),
              s.rms,
              100.0 * (fx - camera.K(0, 0)) / camera.K(0, 0),
              100.0 * (fy - camera.K(1, 1)) / camera.K(1, 1),
              cx - camera.K(0, 2),
              cy - camera.K(1, 2));
  EXPECT_LE(s.rms, 0.3);
  EXPECT_LE(RelativeError(fx, camera.K(0, 0)), c.focal_tolerance) << "fx " << fx;
  EXPECT_LE(RelativeError(fy, camera.K(1, 1)), c.focal_tolerance) << "fy " << fy;
  EXPECT_NEAR(cx, camera.K(0, 2), 3.0);
  EXPECT_NEAR(cy, camera.K(1, 2), 3.0);
  // With the limit at 1 px no view of a cleanly rendered board may be thrown out, so the result
  // rests on all of them.
  for (std::size_t i = 0; i < s.keep.size(); ++i) EXPECT_TRUE(s.keep[i]) << "view " << i;
}

INSTANTIATE_TEST_SUITE_P(Sizes,
                         LensSyntheticTest,
                         ::testing::Values(SyntheticCase{"W640x360Views10", {640, 360}, 10, 0.01},
                                           SyntheticCase{"W640x360Views20", {640, 360}, 20, 0.005},
                                           SyntheticCase{"W640x480Views10", {640, 480}, 10, 0.01},
                                           SyntheticCase{"W640x480Views20", {640, 480}, 20, 0.005},
                                           SyntheticCase{"W1280x720Views10", {1280, 720}, 10, 0.01},
                                           SyntheticCase{
                                               "W1280x720Views20", {1280, 720}, 20, 0.005}),
                         testing::CaseLabel());

class RenderedCornersTest : public ::testing::TestWithParam<SyntheticCase> {};

// The rendered pictures follow the lens: a timed capture finds every corner where the known
// camera projects it (the detector may read the symmetric board from either end).
TEST_P(RenderedCornersTest, CornersLieWhereTheLensPutsThem) {
  const SyntheticCase& c = GetParam();
  const PlanarCamera camera = LensCamera(c.size);
  const std::vector<PlanarCamera> poses = BoardViews(camera, c.views, 77);
  double sum = 0.0;
  double worst = 0.0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < poses.size(); ++i) {
    PlanarRenderOptions options;
    options.seed = 31 + i;
    // The rendered grey picture goes in directly here, without the BGR step of the solve test, so
    // detection is exercised with one channel too.
    const IntrinsicCalibrator::Detection d =
        IntrinsicCalibrator::Detect(RenderPlanarScene(BoardTexture(), poses[i], options), true);
    ASSERT_TRUE(d.found) << "view " << i;
    const std::vector<cv::Point2f> truth = testing::BoardCorners(poses[i], 0.0, 0);
    // Turned by half a turn the 8 x 6 grid falls onto itself, and corner k takes the place of
    // corner 47 - k. Both readings are summed up over the whole board.
    double forward = 0.0;
    double backward = 0.0;
    for (std::size_t k = 0; k < truth.size(); ++k) {
      forward += cv::norm(d.corners[k] - truth[k]);
      backward += cv::norm(d.corners[truth.size() - 1 - k] - truth[k]);
    }
    // Decided once per view, not per corner. Picking the nearer match for each corner on its own
    // could hide a corner that is really misplaced.
    const bool reversed = backward < forward;
    for (std::size_t k = 0; k < truth.size(); ++k) {
      const double e = cv::norm(d.corners[reversed ? truth.size() - 1 - k : k] - truth[k]);
      sum += e;
      worst = std::max(worst, e);
      ++count;
    }
  }
  // Six views of 48 corners make 288 distances. The mean bounds the general accuracy, the worst
  // one catches a single stray corner.
  const double mean = sum / static_cast<double>(count);
  std::printf("[lens] corners %s: mean %.3f px, max %.3f px\n", c.label.c_str(), mean, worst);
  EXPECT_LT(mean, 0.1);
  EXPECT_LT(worst, 0.4);
}

INSTANTIATE_TEST_SUITE_P(Sizes,
                         RenderedCornersTest,
                         ::testing::Values(SyntheticCase{"W640x360", {640, 360}, 6},
                                           SyntheticCase{"W1280x720", {1280, 720}, 6}),
                         testing::CaseLabel());

// OpenCV's chessboard photographs (9 x 6 inner corners, of which the 8 x 6 board is a part)
// and its calibration of the left set, computed with the full board and a fixed aspect ratio.
TEST(LensPhotographTest, MatchesOpenCvsCalibrationOfTheLeftSet) {
  const std::filesystem::path folder = QUORVEL_CHESSBOARD_DIR;
  ASSERT_TRUE(std::filesystem::exists(folder / "left_intrinsics.yml"))
      << folder << " is missing: run scripts/setup.sh";
  cv::FileStorage yml((folder / "left_intrinsics.yml").string(), cv::FileStorage::READ);
  cv::Mat truth;
  yml["camera_matrix"] >> truth;
  ASSERT_EQ(truth.size(), cv::Size(3, 3));

  // The object points keep the calibrator's own square size, whatever the photographed board
  // measures. A wrong scale changes only the distances of the boards, not the camera matrix
  // compared here.
  Views views;
  int photographs = 0;
  for (int i = 1; i <= 14; ++i) {
    char name[16];
    std::snprintf(name, sizeof(name), "left%02d.jpg", i);
    // One number from 1 to 14 is absent from the set, so a gap is skipped. The count of 13
    // afterwards makes sure that no other picture is missing.
    if (!std::filesystem::exists(folder / name)) continue;
    const cv::Mat photo = cv::imread((folder / name).string(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(photo.channels(), 1) << name;
    ++photographs;
    AddCapture(photo, views);
  }
  ASSERT_EQ(photographs, 13);
  // Unlike the rendered boards, a photograph may go undetected; ten found boards are enough for
  // the solve.
  ASSERT_GE(views.image_points.size(), 10u);

  const IntrinsicCalibrator::Solution s =
      IntrinsicCalibrator::Solve(views.object_points, views.image_points, views.image_size, 1.0);
  std::printf("[lens] photographs: %zu views, rms %.3f px, fx %.1f, fy %.1f, cx %.1f, cy %.1f\n",
              views.image_points.size(),
              s.rms,
              s.K.at<double>(0, 0),
              s.K.at<double>(1, 1),
              s.K.at<double>(0, 2),
              s.K.at<double>(1, 2));
  EXPECT_LE(s.rms, 0.3);
  // Compared are fx, cx and cy. fy is only printed: the reference was computed with a fixed aspect
  // ratio, while the result here has an fy of its own.
  EXPECT_LE(RelativeError(s.K.at<double>(0, 0), truth.at<double>(0, 0)), 0.01);
  EXPECT_NEAR(s.K.at<double>(0, 2), truth.at<double>(0, 2), 3.0);
  EXPECT_NEAR(s.K.at<double>(1, 2), truth.at<double>(1, 2), 3.0);
}

}  // namespace
}  // namespace quorvel
