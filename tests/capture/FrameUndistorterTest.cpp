/*
 * Checks that FrameUndistorter changes a frame in place when the lens has distortion, and leaves
 * it alone when the calibration cannot be used. Both tests start from the same drawn grid and the
 * same valid lens; the parameterized one spoils a single property of that lens per case.
 */
#include "capture/FrameUndistorter.h"
#include "support/CaseLabel.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <functional>
#include <limits>

namespace quorvel {
namespace {

cv::Mat Grid(cv::Size size) {
  // The grey background keeps every pixel above zero, so a blacked-out result shows up in the
  // mean.
  cv::Mat image(size, CV_8UC3, cv::Scalar(40, 40, 40));
  for (int x = 0; x < size.width; x += 8)
    cv::line(image, {x, 0}, {x, size.height}, {255, 255, 255});
  for (int y = 0; y < size.height; y += 8)
    cv::line(image, {0, y}, {size.width, y}, {255, 255, 255});
  return image;
}

CameraData Lens(double k1) {
  CameraData camera;
  camera.id_path = "cam-a";
  // The principal point (64, 48) is the centre of a 128x96 frame.
  camera.intrinsics.K = (cv::Mat_<double>(3, 3) << 100, 0, 64, 0, 100, 48, 0, 0, 1);
  camera.intrinsics.D = (cv::Mat_<double>(1, 5) << k1, 0, 0, 0, 0);
  return camera;
}

TEST(FrameUndistorterTest, RemovesDistortionWithAUsableLens) {
  FrameUndistorter undistorter;
  const CameraData camera = Lens(-0.3);
  // One undistorter gets both sizes in turn, so nothing it keeps for 128x96 may be applied to
  // 64x48.
  for (const cv::Size size : {cv::Size(128, 96), cv::Size(64, 48)}) {
    const cv::Mat input = Grid(size);
    cv::Mat frame = input.clone();
    undistorter.Apply(camera, frame);
    ASSERT_EQ(frame.size(), size);
    EXPECT_GT(cv::norm(frame, input, cv::NORM_L1), 0.0);
    // 20 is half the background's 40.
    EXPECT_GT(cv::mean(frame)[0], 20.0) << "not a black frame";
  }
  // Without distortion the maps leave the picture as it was.
  FrameUndistorter plain;
  const cv::Mat input = Grid({128, 96});
  cv::Mat frame = input.clone();
  plain.Apply(Lens(0.0), frame);
  // NORM_INF is the largest difference in any channel of any pixel, so rounding by one level
  // passes.
  EXPECT_LE(cv::norm(frame, input, cv::NORM_INF), 1.0);
}

struct LensCase {
  std::string label;
  // Edits the valid lens in place.
  std::function<void(CameraIntrinsics&)> change;
};

// GoogleTest finds this by argument-dependent lookup and prints the label instead of raw bytes.
void PrintTo(const LensCase& c, std::ostream* os) { *os << c.label; }

const double kNan = std::numeric_limits<double>::quiet_NaN();

const LensCase kUnusable[] = {
    {"ZeroMatrix", [](CameraIntrinsics& i) { i.K = cv::Mat::zeros(3, 3, CV_64F); }},
    {"NegativeFocalLength", [](CameraIntrinsics& i) { i.K.at<double>(1, 1) = -100.0; }},
    {"NotANumberInK", [](CameraIntrinsics& i) { i.K.at<double>(0, 2) = kNan; }},
    {"NotANumberInD", [](CameraIntrinsics& i) { i.D.at<double>(0, 1) = kNan; }},
    {"WrongShapeOfK", [](CameraIntrinsics& i) { i.K = cv::Mat::eye(2, 2, CV_64F); }},
    {"WrongCountOfD", [](CameraIntrinsics& i) { i.D = cv::Mat::zeros(1, 3, CV_64F); }},
};

class UnusableLensTest : public ::testing::TestWithParam<LensCase> {};

TEST_P(UnusableLensTest, PassesFramesThroughWithOneWarning) {
  testing::LogCapture log;
  CameraData camera = Lens(-0.3);
  GetParam().change(camera.intrinsics);
  EXPECT_FALSE(HasUsableLens(camera.intrinsics));
  FrameUndistorter undistorter;
  const cv::Mat input = Grid({64, 48});
  // Three frames through one undistorter must log one warning, not three.
  for (int i = 0; i < 3; ++i) {
    cv::Mat frame = input.clone();
    undistorter.Apply(camera, frame);
    EXPECT_EQ(cv::norm(frame, input, cv::NORM_INF), 0.0);
  }
  EXPECT_EQ(log.Count("warning|[Input Buffer] cam cam-a: no usable lens calibration; frames are "
                      "not undistorted"),
            1);
}

INSTANTIATE_TEST_SUITE_P(Lenses,
                         UnusableLensTest,
                         ::testing::ValuesIn(kUnusable),
                         testing::CaseLabel());

}  // namespace
}  // namespace quorvel
