#include "ui/capture/FloorThumbnail.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quorvel {
namespace {

floor_sheets::Quad Square(double x, double y, double size) {
  floor_sheets::Quad quad;
  quad.corners = {cv::Point2d(x, y),
                  cv::Point2d(x + size, y),
                  cv::Point2d(x + size, y + size),
                  cv::Point2d(x, y + size)};
  return quad;
}

cv::Vec3b At(const cv::Mat& image, cv::Point p) { return image.at<cv::Vec3b>(p.y, p.x); }

// A one-pixel anti-aliased grey outline on the dark picture: grey, mostly of the line's 128.
bool GreyOutline(const cv::Vec3b& v) { return v[0] == v[1] && v[1] == v[2] && v[0] >= 100; }

cv::Vec3b Colour(std::size_t sheet) {
  const auto& c = kFloorSheetColours[sheet];
  return cv::Vec3b(c[0], c[1], c[2]);
}

// Whether a pixel within one pixel of `p` has nearly the colour (anti-aliased ends blend).
bool NearlyAround(const cv::Mat& image, cv::Point p, cv::Vec3b colour) {
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      const cv::Vec3b v = At(image, p + cv::Point(dx, dy));
      int distance = 0;
      for (int k = 0; k < 3; ++k) distance += std::abs(int(v[k]) - int(colour[k]));
      if (distance <= 60) return true;
    }
  }
  return false;
}

struct Scene {
  cv::Mat grey = cv::Mat(360, 640, CV_8UC1, cv::Scalar(40));
  std::vector<floor_sheets::Quad> quads{
      Square(50, 50, 60), Square(300, 60, 60), Square(450, 200, 60), Square(100, 250, 40)};
  floor_sheets::Result result;
  cv::Matx33d K{460, 0, 320, 0, 460, 180, 0, 0, 1};

  Scene() {
    result.ok = true;
    // Sheets 1, 2 and 3 are quads 2, 0 and 1; quad 3 was found but matched no sheet.
    result.sheet_quads = {{2, 0, 1}};
    floor_sheets::CameraPose pose;
    // Looking down the floor's +y from 3 m back and 2 m up, tilted 30 degrees down.
    const double c = std::cos(30.0 * CV_PI / 180.0);
    const double s = std::sin(30.0 * CV_PI / 180.0);
    // Columns: camera x (floor +x), camera y (down in the picture), camera z (view direction).
    pose.R = cv::Matx33d(1, 0, 0, 0, -s, c, 0, -c, -s);
    pose.center = cv::Vec3d(0.2, -3.0, 2.0);
    result.poses = {pose};
  }
};

TEST(FloorThumbnailTest, OutlinesMatchedSheetsInTheirColoursAndTheRestInGrey) {
  const Scene scene;
  const cv::Mat image = DrawFloorThumbnail(scene.grey, scene.quads, scene.result, 0, scene.K);
  ASSERT_EQ(image.type(), CV_8UC3);
  ASSERT_EQ(image.size(), scene.grey.size());
  // The middle of each quad's top edge.
  EXPECT_EQ(At(image, {480, 200}), Colour(0));  // sheet 1 is quad 2
  EXPECT_EQ(At(image, {80, 50}), Colour(1));    // sheet 2 is quad 0
  EXPECT_EQ(At(image, {330, 60}), Colour(2));   // sheet 3 is quad 1
  EXPECT_TRUE(GreyOutline(At(image, {120, 250}))) << At(image, {120, 250});
  // Away from every line the image is the grey picture.
  EXPECT_EQ(At(image, {600, 20}), cv::Vec3b(40, 40, 40));
}

TEST(FloorThumbnailTest, DrawsTheAxesToTheirProjectedEnds) {
  const Scene scene;
  const cv::Mat image = DrawFloorThumbnail(scene.grey, {}, scene.result, 0, scene.K);
  const floor_sheets::CameraPose& pose = scene.result.poses[0];
  const std::optional<cv::Point> origin = ProjectFloorPoint(scene.K, pose, {0, 0, 0});
  ASSERT_TRUE(origin.has_value());
  const cv::Vec3b colours[3] = {cv::Vec3b(0, 0, 255), cv::Vec3b(0, 255, 0), cv::Vec3b(255, 0, 0)};
  for (int axis = 0; axis < 3; ++axis) {
    cv::Vec3d end(0, 0, 0);
    end[axis] = kFloorAxisLengthM;
    const std::optional<cv::Point> pixel = ProjectFloorPoint(scene.K, pose, end);
    ASSERT_TRUE(pixel.has_value()) << axis;
    EXPECT_GT(cv::norm(*pixel - *origin), 20.0) << axis;
    EXPECT_TRUE(NearlyAround(image, *pixel, colours[axis])) << "axis " << axis << " at " << *pixel;
  }
}

TEST(FloorThumbnailTest, AFailedResultShowsOnlyTheQuadsFound) {
  Scene scene;
  scene.result.ok = false;
  const cv::Mat image = DrawFloorThumbnail(scene.grey, scene.quads, scene.result, 0, scene.K);
  for (const cv::Point p : {cv::Point(480, 200), cv::Point(80, 50), cv::Point(330, 60)}) {
    EXPECT_TRUE(GreyOutline(At(image, p))) << p << " " << At(image, p);
  }
}

TEST(FloorThumbnailTest, NothingOfTheAxesBehindTheCamera) {
  Scene scene;
  scene.result.poses[0].center = cv::Vec3d(0.0, 3.0, 2.0);  // the origin is behind it
  const cv::Mat image = DrawFloorThumbnail(scene.grey, {}, scene.result, 0, scene.K);
  EXPECT_EQ(cv::countNonZero(image.reshape(1) != 40), 0);
}

}  // namespace
}  // namespace quorvel
