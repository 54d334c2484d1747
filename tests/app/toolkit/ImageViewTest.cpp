/*
 * Checks how an image is fitted into a box and how its pixels map to the screen in the four
 * quarter turns. Fixed cases pin the mapping, the aspect and the scale by hand-worked numbers. Two
 * further tests compare ToScreen with independent results: the texture coordinates DrawImage
 * really emits, and the same image turned by OpenCV. The view always carries the unturned width
 * and height, and the rotation alone decides which of them lies across the screen.
 */
#include "app/toolkit/ImageView.h"
#include "support/CaseLabel.h"
#include "support/UiHarness.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <array>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

// A 200 x 100 image shown in the screen rectangle (10, 20) to (110, 220) for the quarter turns
// and (10, 20) to (210, 120) otherwise; the image point (50, 25) is a quarter along and a
// quarter down.
struct TurnCase {
  std::string label;
  int rotation;
  ImVec2 screen;  // where the image point (50, 25) lands
  float aspect;
  float pixel_scale;
};

void PrintTo(const TurnCase& c, std::ostream* os) { *os << c.label; }

class ImageViewTurnTest : public ::testing::TestWithParam<TurnCase> {};

TEST_P(ImageViewTurnTest, MapsPixelsAndScalesByTheTurn) {
  const TurnCase& c = GetParam();
  // Odd rotations swap the sides, so the 200 x 100 image needs a rectangle 100 wide and 200 high
  // to keep one screen pixel per image pixel.
  const bool quarter = c.rotation % 2 == 1;
  const ImageView view{
      ImVec2(10, 20), quarter ? ImVec2(110, 220) : ImVec2(210, 120), 200, 100, c.rotation};
  const ImVec2 screen = view.ToScreen(ImVec2(50, 25));
  EXPECT_FLOAT_EQ(screen.x, c.screen.x);
  EXPECT_FLOAT_EQ(screen.y, c.screen.y);
  EXPECT_FLOAT_EQ(ImageAspect(200, 100, c.rotation), c.aspect);
  EXPECT_FLOAT_EQ(view.PixelScale(), c.pixel_scale);
}

// For pixel (50, 25), upright gives (10 + 50, 20 + 25) = (60, 45). Clockwise, the distance from
// the top is measured from the right edge: (110 - 25, 20 + 50) = (85, 70). The half turn measures
// both from the far edges: (210 - 50, 120 - 25). Counterclockwise gives (10 + 25, 220 - 50) = (35,
// 170).
const TurnCase kTurns[] = {
    {"Upright", 0, ImVec2(60, 45), 2.0f, 1.0f},
    {"QuarterClockwise", 1, ImVec2(85, 70), 0.5f, 1.0f},
    {"HalfTurn", 2, ImVec2(160, 95), 2.0f, 1.0f},
    {"QuarterCounterClockwise", 3, ImVec2(35, 170), 0.5f, 1.0f},
};

INSTANTIATE_TEST_SUITE_P(Turns,
                         ImageViewTurnTest,
                         ::testing::ValuesIn(kTurns),
                         testing::CaseLabel());

TEST(ImageViewTest, AnImageWithoutSizeHasTheWideAspectAndUnitScale) {
  EXPECT_FLOAT_EQ(ImageAspect(0, 100, 0), 16.0f / 9.0f);
  // One bad side is enough for the fallback, and the quarter turn does not invert it to 9:16.
  EXPECT_FLOAT_EQ(ImageAspect(200, -1, 1), 16.0f / 9.0f);
  const ImageView empty{ImVec2(0, 0), ImVec2(50, 50), 0, 0, 0};
  EXPECT_FLOAT_EQ(empty.PixelScale(), 1.0f);
}

TEST(ImageViewTest, FitLetterboxesTheDisplayedAspectInTheMiddle) {
  // A wide image in a tall box: full width, centred vertically.
  const ImageView wide = FitImageView(ImVec2(0, 0), ImVec2(100, 300), 200, 100, 0);
  EXPECT_FLOAT_EQ(wide.min.x, 0.0f);
  // Aspect 2 at width 100 gives a height of 50, and (300 - 50) / 2 leaves 125 above it.
  EXPECT_FLOAT_EQ(wide.min.y, 125.0f);
  EXPECT_FLOAT_EQ(wide.max.x, 100.0f);
  EXPECT_FLOAT_EQ(wide.max.y, 175.0f);
  // The same image turned a quarter stands tall: full height, centred horizontally.
  const ImageView tall = FitImageView(ImVec2(10, 0), ImVec2(300, 100), 200, 100, 1);
  // The second argument is a size, not a corner: the box runs from x = 10 to 310. Height 100 at
  // aspect 0.5 gives width 50, so the left edge is 10 + (300 - 50) / 2 = 135.
  EXPECT_FLOAT_EQ(tall.min.x, 135.0f);
  EXPECT_FLOAT_EQ(tall.min.y, 0.0f);
  EXPECT_FLOAT_EQ(tall.max.x, 185.0f);
  EXPECT_FLOAT_EQ(tall.max.y, 100.0f);
  EXPECT_EQ(tall.rotation, 1);
  // The view keeps the unturned size, because ToScreen takes points in unturned image pixels.
  EXPECT_EQ(tall.width, 200);
  EXPECT_EQ(tall.height, 100);
}

TEST(ImageViewTest, QuarterTurnsPutTheTopLeftPixelAtTheTurnedCorner) {
  const ImageView clockwise{ImVec2(10, 20), ImVec2(110, 220), 200, 100, 1};
  // A clockwise turn carries the top-left pixel to the top-right corner, a counterclockwise one to
  // the bottom-left.
  const ImVec2 right = clockwise.ToScreen(ImVec2(0, 0));
  EXPECT_FLOAT_EQ(right.x, 110.0f);
  EXPECT_FLOAT_EQ(right.y, 20.0f);
  const ImageView counter{ImVec2(10, 20), ImVec2(110, 220), 200, 100, 3};
  const ImVec2 bottom = counter.ToScreen(ImVec2(0, 0));
  EXPECT_FLOAT_EQ(bottom.x, 10.0f);
  EXPECT_FLOAT_EQ(bottom.y, 220.0f);
}

TEST(ImageViewTest, AnImageWithoutSizeIsLaidOutWide) {
  const ImageView view = FitImageView(ImVec2(0, 0), ImVec2(320, 320), 0, 0, 1);
  EXPECT_FLOAT_EQ(view.max.x - view.min.x, 320.0f);
  // The 16:9 fallback at width 320 gives 320 * 9 / 16 = 180, again without regard to the turn.
  EXPECT_FLOAT_EQ(view.max.y - view.min.y, 180.0f);
  EXPECT_FLOAT_EQ(view.PixelScale(), 1.0f);
}

// A 640 x 360 image in each turn, shown in a view of its displayed aspect.
class ImageViewRotationTest : public ::testing::TestWithParam<int> {
 protected:
  static constexpr int kImageWidth = 640;
  static constexpr int kImageHeight = 360;

  ImageView View() const {
    return FitImageView(ImVec2(30, 40), ImVec2(500, 500), kImageWidth, kImageHeight, GetParam());
  }
};

// The texture coordinate at a screen point of the drawn quad: the corners' coordinates
// interpolated across the axis-aligned rectangle.
ImVec2 UvAt(const std::array<ImDrawVert, 4>& quad, ImVec2 screen) {
  // The quad's corners in drawing order: top-left, top-right, bottom-right, bottom-left.
  const ImVec2 min = quad[0].pos;
  const ImVec2 max = quad[2].pos;
  // The fractions of the way across and down the quad; the rectangle must have a width and a
  // height, or these divide by zero.
  const float s = (screen.x - min.x) / (max.x - min.x);
  const float t = (screen.y - min.y) / (max.y - min.y);
  const auto mix = [&](float ImVec2::*axis) {
    // Bilinear weights that sum to 1: at s = 0.25, t = 0 the result is three quarters of the
    // top-left corner's coordinate and one quarter of the top-right's.
    return (1 - s) * (1 - t) * quad[0].uv.*axis + s * (1 - t) * quad[1].uv.*axis +
           s * t * quad[2].uv.*axis + (1 - s) * t * quad[3].uv.*axis;
  };
  return {mix(&ImVec2::x), mix(&ImVec2::y)};
}

TEST_P(ImageViewRotationTest, TheDrawnTextureShowsEachPixelWhereToScreenPutsIt) {
  const ImageView view = View();
  testing::UiHarness ui;
  std::vector<ImDrawVert> vertices;
  ui.Frame([&] {
    ImDrawList* list = ImGui::GetForegroundDrawList();
    // The list may already hold vertices, so only those appended after this index belong to the
    // image.
    const int first = list->VtxBuffer.Size;
    view.DrawImage(list, static_cast<ImTextureID>(7));
    vertices.assign(list->VtxBuffer.Data + first, list->VtxBuffer.Data + list->VtxBuffer.Size);
  });
  ASSERT_EQ(vertices.size(), 4u);
  std::array<ImDrawVert, 4> quad{};
  std::copy(vertices.begin(), vertices.end(), quad.begin());
  for (const ImDrawVert& v : quad) EXPECT_EQ(v.col, IM_COL32_WHITE) << "untinted";
  // Covers both edges, points next to them and fractional positions, so a swapped or mirrored axis
  // shows up as a wrong coordinate.
  for (const float x : {0.0f, 1.0f, 17.5f, 320.0f, 639.0f, 640.0f}) {
    for (const float y : {0.0f, 2.0f, 100.25f, 359.0f, 360.0f}) {
      const ImVec2 uv = UvAt(quad, view.ToScreen(ImVec2(x, y)));
      EXPECT_NEAR(uv.x, x / kImageWidth, 1e-5) << "at " << x << ", " << y;
      EXPECT_NEAR(uv.y, y / kImageHeight, 1e-5) << "at " << x << ", " << y;
    }
  }
}

TEST_P(ImageViewRotationTest, MatchesTheImageTurnedByOpenCv) {
  const int rotation = GetParam();
  const std::array<cv::Point, 4> pixels{
      cv::Point(0, 0), cv::Point(639, 0), cv::Point(5, 359), cv::Point(400, 123)};
  for (const cv::Point& pixel : pixels) {
    // OpenCV takes rows before columns, hence height first. The single white pixel is the maximum
    // that minMaxLoc finds again after the turn.
    cv::Mat image = cv::Mat::zeros(kImageHeight, kImageWidth, CV_8UC1);
    image.at<unsigned char>(pixel) = 255;
    cv::Mat turned = image;
    if (rotation == 1) cv::rotate(image, turned, cv::ROTATE_90_CLOCKWISE);
    if (rotation == 2) cv::rotate(image, turned, cv::ROTATE_180);
    if (rotation == 3) cv::rotate(image, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
    cv::Point found;
    cv::minMaxLoc(turned, nullptr, nullptr, nullptr, &found);
    // The turned image shown pixel for pixel from the origin.
    const ImageView view{ImVec2(0, 0),
                         ImVec2(static_cast<float>(turned.cols), static_cast<float>(turned.rows)),
                         kImageWidth,
                         kImageHeight,
                         rotation};
    // Compares pixel centres, since a corner of the pixel square becomes a different corner when
    // turned. Clockwise, pixel (0, 0) lands in column 359 of the 360 wide result: its centre maps
    // to 360 - 0.5 = 359.5, which is found.x + 0.5.
    const ImVec2 centre = view.ToScreen(ImVec2(pixel.x + 0.5f, pixel.y + 0.5f));
    EXPECT_NEAR(centre.x, found.x + 0.5f, 0.5f) << "pixel " << pixel;
    EXPECT_NEAR(centre.y, found.y + 0.5f, 0.5f) << "pixel " << pixel;
  }
}

INSTANTIATE_TEST_SUITE_P(Turns,
                         ImageViewRotationTest,
                         ::testing::Values(0, 1, 2, 3),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "Rotation" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace quorvel
