#include "support/CaseLabel.h"
#include "ui/capture/ImageView.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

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
  const bool quarter = c.rotation % 2 == 1;
  const ImageView view{
      ImVec2(10, 20), quarter ? ImVec2(110, 220) : ImVec2(210, 120), 200, 100, c.rotation};
  const ImVec2 screen = view.ToScreen(ImVec2(50, 25));
  EXPECT_FLOAT_EQ(screen.x, c.screen.x);
  EXPECT_FLOAT_EQ(screen.y, c.screen.y);
  EXPECT_FLOAT_EQ(ImageAspect(200, 100, c.rotation), c.aspect);
  EXPECT_FLOAT_EQ(view.PixelScale(), c.pixel_scale);
}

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
  EXPECT_FLOAT_EQ(ImageAspect(200, -1, 1), 16.0f / 9.0f);
  const ImageView empty{ImVec2(0, 0), ImVec2(50, 50), 0, 0, 0};
  EXPECT_FLOAT_EQ(empty.PixelScale(), 1.0f);
}

TEST(ImageViewTest, FitLetterboxesTheDisplayedAspectInTheMiddle) {
  // A wide image in a tall box: full width, centred vertically.
  const ImageView wide = FitImageView(ImVec2(0, 0), ImVec2(100, 300), 200, 100, 0);
  EXPECT_FLOAT_EQ(wide.min.x, 0.0f);
  EXPECT_FLOAT_EQ(wide.min.y, 125.0f);
  EXPECT_FLOAT_EQ(wide.max.x, 100.0f);
  EXPECT_FLOAT_EQ(wide.max.y, 175.0f);
  // The same image turned a quarter stands tall: full height, centred horizontally.
  const ImageView tall = FitImageView(ImVec2(10, 0), ImVec2(300, 100), 200, 100, 1);
  EXPECT_FLOAT_EQ(tall.min.x, 135.0f);
  EXPECT_FLOAT_EQ(tall.min.y, 0.0f);
  EXPECT_FLOAT_EQ(tall.max.x, 185.0f);
  EXPECT_FLOAT_EQ(tall.max.y, 100.0f);
  EXPECT_EQ(tall.rotation, 1);
  EXPECT_EQ(tall.width, 200);
  EXPECT_EQ(tall.height, 100);
}

}  // namespace
}  // namespace quorvel
