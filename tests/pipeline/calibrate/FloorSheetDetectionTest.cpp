#include "pipeline/calibrate/FloorSheetDetection.h"
#include "support/CaseLabel.h"
#include "support/FloorSheetStudio.h"
#include "support/PlanarScene.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <iostream>
#include <limits>

namespace quorvel::floor_sheets {
namespace {

constexpr double kPi = 3.141592653589793;

// A camera 2 m above the floor looking straight down: sheets appear as true rectangles.
testing::PlanarCamera TopDownCamera(int width_px, int height_px) {
  testing::PlanarCamera camera;
  const double f = 0.72 * width_px;
  camera.K = cv::Matx33d(f, 0, 0.5 * (width_px - 1), 0, f, 0.5 * (height_px - 1), 0, 0, 1);
  camera.R = cv::Matx33d(1, 0, 0, 0, 1, 0, 0, 0, 1);  // image x = floor x, image y = floor y
  camera.t = cv::Vec3d(0, 0, 2.0);
  camera.size = cv::Size(width_px, height_px);
  return camera;
}

// Ideal pixel of a floor point seen by a camera without distortion.
cv::Point2d Project(const testing::PlanarCamera& camera, const cv::Point2d& floor_m) {
  const cv::Vec3d p = camera.K * (camera.R * cv::Vec3d(floor_m.x, floor_m.y, 0.0) + camera.t);
  return {p[0] / p[2], p[1] / p[2]};
}

cv::Mat Render(const std::vector<testing::PlanarPolygon>& sheets,
               const testing::PlanarCamera& camera,
               bool defects) {
  testing::PlanarRenderOptions options = testing::WebcamDefects(9);
  if (!defects) {
    options.noise_sigma = 0.0;
    options.jpeg_quality = 0;
  }
  return testing::RenderPlanarScene(
      testing::FloorSheetStudio::FloorTexture(), sheets, camera, options);
}

testing::PlanarPolygon Sheet(double x_m, double y_m, double yaw_rad) {
  testing::PlanarPolygon polygon;
  const double c = std::cos(yaw_rad), s = std::sin(yaw_rad);
  for (const cv::Point2d& p : {cv::Point2d(-0.1485, -0.105),
                               cv::Point2d(0.1485, -0.105),
                               cv::Point2d(0.1485, 0.105),
                               cv::Point2d(-0.1485, 0.105)}) {
    polygon.vertices_m.emplace_back(c * p.x - s * p.y + x_m, s * p.x + c * p.y + y_m);
  }
  return polygon;
}

struct SheetCase {
  const char* label;
  std::vector<cv::Vec3d> sheets;  // x, y (m), yaw (rad)
  double mean_px;                 // bound of the mean corner error
};

void PrintTo(const SheetCase& c, std::ostream* out) { *out << c.label; }

class DetectSheetsTest : public ::testing::TestWithParam<SheetCase> {};

// Rendered sheets (blur, noise, JPEG, one frame) come back in the documented corner order, close
// to their projected truth.
TEST_P(DetectSheetsTest, FindsRenderedSheetsWithSubPixelCorners) {
  const SheetCase& c = GetParam();
  const testing::PlanarCamera camera = TopDownCamera(1280, 720);
  std::vector<testing::PlanarPolygon> sheets;
  for (const cv::Vec3d& s : c.sheets) sheets.push_back(Sheet(s[0], s[1], s[2]));
  const cv::Mat image = Render(sheets, camera, true);
  const std::vector<Quad> quads = DetectSheets(image);
  ASSERT_EQ(quads.size(), c.sheets.size());

  double sum = 0.0, largest = 0.0, outward_sum = 0.0;
  int corners = 0;
  for (const testing::PlanarPolygon& polygon : sheets) {
    std::array<cv::Point2d, 4> truth;
    for (int k = 0; k < 4; ++k) truth[k] = Project(camera, polygon.vertices_m[k]);
    // The detected corner nearest to each true corner (the order of a level sheet's two top
    // corners is decided by noise).
    const cv::Point2d centre = 0.25 * (truth[0] + truth[1] + truth[2] + truth[3]);
    for (const cv::Point2d& expected : truth) {
      cv::Point2d nearest;
      double distance = std::numeric_limits<double>::infinity();
      for (const Quad& q : quads) {
        for (const cv::Point2d& p : q.corners) {
          if (cv::norm(p - expected) < distance) distance = cv::norm(p - expected), nearest = p;
        }
      }
      const cv::Point2d error = nearest - expected;
      sum += distance;
      largest = std::max(largest, distance);
      const cv::Point2d outward = (expected - centre) * (1.0 / cv::norm(expected - centre));
      outward_sum += error.dot(outward);
      ++corners;
    }
  }
  std::cout << c.label << ": corner error " << sum / corners << " px mean, " << largest
            << " px max, " << outward_sum / corners << " px outward\n";
  EXPECT_LE(sum / corners, c.mean_px);
  EXPECT_LE(largest, 0.65);
}

// 200 sheets of random placement and yaw, each rendered once through a camera of random
// placement (1280 x 720, blur, noise, JPEG): nearly all are found, and the corner errors stay at
// the figures the inward bias of the fitted sides explains.
TEST(DetectSheetsPopulationTest, TwoHundredRenderedSheets) {
  cv::RNG rng(123);
  double sum = 0.0, largest = 0.0, outward = 0.0;
  int corners = 0;
  std::size_t found = 0;
  for (int i = 0; i < 50; ++i) {
    std::vector<testing::StudioSheet> sheets;
    for (int k = 0; k < 4; ++k) {
      const double a = k * kPi / 2 + rng.uniform(-0.3, 0.3);
      const double r = rng.uniform(0.45, 0.7);
      sheets.push_back({r * std::cos(a), r * std::sin(a), rng.uniform(-kPi, kPi)});
    }
    const std::vector<testing::FloorCameraPlacement> placements = {
        {rng.uniform(-150.0, -30.0), rng.uniform(2.5, 3.4), rng.uniform(1.8, 2.2), {}, {}},
        {-90.0, 3.0, 2.0, {}, {}}};
    const testing::FloorSheetStudio studio =
        testing::FloorSheetStudio::Build(sheets, placements, 1280, 720, cv::Mat());
    const std::vector<Quad> quads =
        DetectSheets(studio.Frames(0, 1, static_cast<std::uint64_t>(i + 1))[0]);
    found += quads.size();
    for (int s = 0; s < 4; ++s) {
      const std::array<cv::Point2d, 4> truth = studio.SheetCorners(0, s);
      const cv::Point2d centre = 0.25 * (truth[0] + truth[1] + truth[2] + truth[3]);
      for (const cv::Point2d& t : truth) {
        double distance = std::numeric_limits<double>::infinity();
        cv::Point2d nearest;
        for (const Quad& q : quads) {
          for (const cv::Point2d& c : q.corners) {
            if (cv::norm(c - t) < distance) distance = cv::norm(c - t), nearest = c;
          }
        }
        if (distance > 3.0) continue;  // a dropped sheet
        sum += distance;
        largest = std::max(largest, distance);
        outward += (nearest - t).dot((t - centre) * (1.0 / cv::norm(t - centre)));
        ++corners;
      }
    }
  }
  std::cout << "200 sheets: " << found << " found, corner error " << sum / corners << " px mean, "
            << largest << " px max, " << outward / corners << " px outward\n";
  // A few sheets fail the detector's own tests (those traced had a polygon vertex more than 4 px
  // from its refined corner, at an obtuse corner): 2 of these 200.
  EXPECT_GE(found, 196u);
  EXPECT_EQ(static_cast<std::size_t>(corners), 4 * found);
  EXPECT_LE(sum / corners, 0.35);
  EXPECT_LE(largest, 0.7);
  EXPECT_GT(outward / corners, -0.35);
}

TEST(DetectSheetsOrderTest, UprightAndDiamondSheetsStartAtTheTopAndGoClockwise) {
  const testing::PlanarCamera camera = TopDownCamera(1280, 720);
  const std::vector<Quad> quads =
      DetectSheets(Render({Sheet(-0.4, 0.0, 0.0), Sheet(0.4, 0.0, kPi / 4)}, camera, false));
  ASSERT_EQ(quads.size(), 2u);
  const Quad& upright = quads[0].corners[0].x < 640 ? quads[0] : quads[1];
  const Quad& diamond = quads[0].corners[0].x < 640 ? quads[1] : quads[0];
  // top-left, top-right, bottom-right, bottom-left
  EXPECT_LT(upright[0].x, upright[1].x);
  EXPECT_LT(upright[1].y, upright[2].y);
  EXPECT_GT(upright[2].x, upright[3].x);
  EXPECT_LT(upright[0].y, upright[3].y);
  // top, right, bottom, left
  EXPECT_LT(diamond[0].y, diamond[1].y);
  EXPECT_GT(diamond[1].x, diamond[0].x);
  EXPECT_GT(diamond[2].y, diamond[1].y);
  EXPECT_LT(diamond[3].x, diamond[0].x);
}

// The sides are fitted to the contour of the enlarged patch's pixels above the mid level, which
// lie inside the sheet (on average half an enlarged pixel, more where noise and JPEG blur the
// edge): every side comes out about 0.2 px inside, every corner about 0.28 px inside along its
// diagonal. Sides along the pixel rows and columns add the quantisation of that contour to
// quarter pixels, as a few hundredths of a pixel of shift decide which row the contour takes.
const SheetCase kSheetCases[] = {
    {"Upright",
     {{-0.4, -0.2, 0.0},
      {0.4013, -0.2007, kPi / 2},
      {-0.3995, 0.2004, kPi / 2},
      {0.4009, 0.2011, 0.0}},
     0.4},
    {"Diamond", {{-0.4, 0.1, kPi / 4}, {0.4, -0.1, -kPi / 4}}, 0.35},
    {"RandomYaws",
     {{-0.5, -0.25, 0.37}, {0.5, -0.2, 1.91}, {-0.45, 0.25, -0.83}, {0.45, 0.25, 2.6}},
     0.35},
};
INSTANTIATE_TEST_SUITE_P(Sheets,
                         DetectSheetsTest,
                         ::testing::ValuesIn(kSheetCases),
                         testing::CaseLabel());

// A crisp square of side_px pixels on a flat floor of an image width_px wide.
cv::Mat Square(int width_px, int side_px) {
  cv::Mat image(width_px * 9 / 16, width_px, CV_8UC1, cv::Scalar(110));
  const cv::Point corner(width_px / 2 - side_px / 2, image.rows / 2 - side_px / 2);
  image(cv::Rect(corner, cv::Size(side_px, side_px))).setTo(235);
  return image;
}

struct AreaCase {
  const char* label;
  int width_px;
  int side_px;
  bool found;
};

void PrintTo(const AreaCase& c, std::ostream* out) { *out << c.label; }

class DetectSheetsAreaTest : public ::testing::TestWithParam<AreaCase> {};

TEST_P(DetectSheetsAreaTest, AcceptsComponentsWithinTheScaledAreaLimits) {
  const AreaCase& c = GetParam();
  EXPECT_EQ(DetectSheets(Square(c.width_px, c.side_px)).size(), c.found ? 1u : 0u);
}

// 400 s^2 <= area <= 5000 s^2 with s = width / 640.
const AreaCase kAreaCases[] = {
    {"W640Smallest", 640, 20, true},
    {"W640TooSmall", 640, 19, false},
    {"W640Largest", 640, 70, true},
    {"W640TooLarge", 640, 71, false},
    {"W1280Smallest", 1280, 40, true},
    {"W1280TooSmall", 1280, 39, false},
    {"W1280Largest", 1280, 141, true},
    {"W1280TooLarge", 1280, 142, false},
    {"W1920Smallest", 1920, 60, true},
    {"W1920TooSmall", 1920, 59, false},
    {"W1920Largest", 1920, 212, true},
    {"W1920TooLarge", 1920, 213, false},
};
INSTANTIATE_TEST_SUITE_P(Areas,
                         DetectSheetsAreaTest,
                         ::testing::ValuesIn(kAreaCases),
                         testing::CaseLabel());

struct ShapeCase {
  const char* label;
  std::vector<cv::Point> outline;  // filled on a 640 x 360 floor
  size_t found;
};

void PrintTo(const ShapeCase& c, std::ostream* out) { *out << c.label; }

class DetectSheetsShapeTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(DetectSheetsShapeTest, KeepsOnlyConvexFourCorneredBlobs) {
  const ShapeCase& c = GetParam();
  cv::Mat image(360, 640, CV_8UC1, cv::Scalar(110));
  cv::fillPoly(image, std::vector<std::vector<cv::Point>>{c.outline}, cv::Scalar(235));
  cv::GaussianBlur(image, image, cv::Size(), 0.7);
  EXPECT_EQ(DetectSheets(image).size(), c.found);
}

const ShapeCase kShapeCases[] = {
    {"Pentagon", {{320, 150}, {358, 178}, {344, 222}, {296, 222}, {282, 178}}, 0},
    {"LShape", {{280, 150}, {360, 150}, {360, 170}, {300, 170}, {300, 220}, {280, 220}}, 0},
    {"SheetAtTheBorder", {{2, 150}, {62, 146}, {65, 190}, {3, 193}}, 1},
};
INSTANTIATE_TEST_SUITE_P(Shapes,
                         DetectSheetsShapeTest,
                         ::testing::ValuesIn(kShapeCases),
                         testing::CaseLabel());

TEST(DetectSheetsInputTest, SixteenBitAndColourImagesFailTheTypeAssertion) {
  for (const int type : {CV_16UC1, CV_8UC3}) {
    const cv::Mat image(360, 640, type, cv::Scalar::all(100));
    try {
      DetectSheets(image);
      ADD_FAILURE() << "no assertion for type " << type;
    } catch (const cv::Exception& e) {
      EXPECT_EQ(e.code, cv::Error::StsAssert);
      EXPECT_NE(std::string(e.what()).find("gray.type() == CV_8UC1"), std::string::npos);
    }
  }
}

struct MedianCase {
  const char* label;
  std::vector<unsigned char> values;  // one frame each
  unsigned char median;
};

void PrintTo(const MedianCase& c, std::ostream* out) { *out << c.label; }

class MedianImageTest : public ::testing::TestWithParam<MedianCase> {};

TEST_P(MedianImageTest, TakesTheUpperMiddleValueOfEveryPixel) {
  const MedianCase& c = GetParam();
  std::vector<cv::Mat> frames;
  for (const unsigned char v : c.values) {
    cv::Mat frame(3, 4, CV_8UC1, cv::Scalar(v));
    frame.at<unsigned char>(2, 3) = 7;  // one pixel the same in every frame
    frames.push_back(frame);
  }
  const cv::Mat median = MedianImage(frames);
  ASSERT_EQ(median.type(), CV_8UC1);
  ASSERT_EQ(median.size(), cv::Size(4, 3));
  EXPECT_EQ(median.at<unsigned char>(0, 0), c.median);
  EXPECT_EQ(median.at<unsigned char>(2, 3), 7);
}

const MedianCase kMedianCases[] = {
    {"OneFrame", {42}, 42},
    {"TwoFramesTakeTheBrighter", {10, 200}, 200},
    {"ThreeFrames", {10, 200, 30}, 30},
};
INSTANTIATE_TEST_SUITE_P(Frames,
                         MedianImageTest,
                         ::testing::ValuesIn(kMedianCases),
                         testing::CaseLabel());

TEST(MedianImageInputTest, NoFramesFailTheAssertion) {
  try {
    MedianImage({});
    ADD_FAILURE() << "no assertion";
  } catch (const cv::Exception& e) {
    EXPECT_NE(std::string(e.what()).find("!frames.empty()"), std::string::npos);
  }
}

TEST(MedianImageInputTest, AFrameOfAnotherSizeFailsAnAssertion) {
  EXPECT_THROW(MedianImage({cv::Mat(3, 4, CV_8UC1), cv::Mat(4, 4, CV_8UC1)}), cv::Exception);
}

}  // namespace
}  // namespace quorvel::floor_sheets
