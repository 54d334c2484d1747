/*
 * Tests the golden-image support that other render tests rely on. Synthetic gradients probe the
 * limits of CompareRgb and the PNG round trip without any GL. A square rendered off screen then
 * goes through MatchesGolden, once as approved, once slightly recoloured and once moved, to see
 * when it passes and which files a failure leaves behind. The last test makes sure that a GL error
 * fails the test in which it happens.
 */
#include "render/OffscreenTarget.h"
#include "support/CaseLabel.h"
#include "support/GlTestContext.h"
#include "support/GoldenImage.h"
#include "support/TempDir.h"

#include <GL/glew.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

namespace quorvel::testing {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 180;

// A smooth gradient, so that every pixel differs from its neighbours.
RgbImage Gradient() {
  RgbImage image{kWidth, kHeight, {}};
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // Scaled to run from 0 in the first column to 255 in the last, column 319.
      image.pixels.push_back(static_cast<std::uint8_t>(x * 255 / (kWidth - 1)));
      image.pixels.push_back(static_cast<std::uint8_t>(y * 255 / (kHeight - 1)));
      image.pixels.push_back(128);
    }
  }
  return image;
}

// Adds `delta` to channel `channel` of the first `pixels` pixels, staying within 0 to 255.
void Shift(RgbImage& image, std::size_t pixels, int channel, int delta) {
  for (std::size_t i = 0; i < pixels; ++i) {
    std::uint8_t& value = image.pixels[i * 3 + static_cast<std::size_t>(channel)];
    // Where adding would pass 255 the change goes downward: with a delta of 2, 254 becomes 252,
    // which is still two levels off.
    value = static_cast<std::uint8_t>(value + delta <= 255 ? value + delta : value - delta);
  }
}

constexpr std::size_t kAll = static_cast<std::size_t>(kWidth) * kHeight;
// 0.1 % of 320 x 180 is 57.6 pixels.
constexpr std::size_t kAllowedOutliers = 57;

struct CompareCase {
  std::string label;
  std::function<void(RgbImage&)> change;
  bool matches;
};

void PrintTo(const CompareCase& c, std::ostream* os) { *os << c.label; }

class CompareRgbTest : public ::testing::TestWithParam<CompareCase> {};

TEST_P(CompareRgbTest, AllowsTwoLevelsAndATenthOfAPercentOfOutliers) {
  const CompareCase& c = GetParam();
  RgbImage actual = Gradient();
  c.change(actual);
  // Compared with a freshly made gradient, so the change touches only one side.
  EXPECT_EQ(CompareRgb(Gradient(), actual).matches, c.matches);
}

// The cases sit on both sides of each limit: two levels everywhere pass and three in a single
// channel fail; 57 strong outliers pass and 58 fail. The truncated image keeps its width and
// height but lacks one byte, so the length of the pixel data has to be checked as well.
const CompareCase kCompareCases[] = {
    {"Identical", [](RgbImage&) {}, true},
    {"EveryChannelTwoLevelsOff",
     [](RgbImage& image) {
       for (int channel = 0; channel < 3; ++channel) Shift(image, kAll, channel, 2);
     },
     true},
    {"OneChannelThreeLevelsOff", [](RgbImage& image) { Shift(image, kAll, 1, 3); }, false},
    {"AllowedOutliers", [](RgbImage& image) { Shift(image, kAllowedOutliers, 0, 200); }, true},
    {"OneOutlierTooMany",
     [](RgbImage& image) { Shift(image, kAllowedOutliers + 1, 2, 200); },
     false},
    {"OtherSize",
     [](RgbImage& image) {
       // Height and pixel data shrink together, so the image is consistent in itself and only its
       // size differs.
       image.height -= 1;
       image.pixels.resize(image.pixels.size() - kWidth * 3);
     },
     false},
    {"TruncatedPixels", [](RgbImage& image) { image.pixels.pop_back(); }, false},
};

INSTANTIATE_TEST_SUITE_P(Changes,
                         CompareRgbTest,
                         ::testing::ValuesIn(kCompareCases),
                         testing::CaseLabel());

TEST(GoldenImageTest, PngRoundTripKeepsEveryByte) {
  TempDir dir;
  const RgbImage image = Gradient();
  WritePng(dir / "gradient.png", image);
  const RgbImage back = ReadPng(dir / "gradient.png");
  EXPECT_EQ(back.width, kWidth);
  EXPECT_EQ(back.height, kHeight);
  EXPECT_EQ(back.pixels, image.pixels);
}

// A light square on a dark background, `shift` pixels right of its approved place.
RgbImage RenderSquare(int shift) {
  OffscreenTarget target;
  target.Bind(kWidth, kHeight);
  glClearColor(0.1f, 0.1f, 0.2f, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glEnable(GL_SCISSOR_TEST);
  // Clearing inside a scissor box draws the square without a shader. It covers columns 100 to 179
  // when unshifted, and with 50 rows free above and below, it looks the same whichever end the
  // rows are counted from.
  glScissor(100 + shift, 50, 80, 80);
  glClearColor(0.9f, 0.8f, 0.3f, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  // Left on, the scissor box would also clip later clears and framebuffer blits.
  glDisable(GL_SCISSOR_TEST);
  target.Resolve();
  RgbImage image{kWidth, kHeight, target.ReadRgb()};
  target.Release();
  return image;
}

class GoldenHarnessTest : public GlTest {
 protected:
  // Each test writes its failure images into a folder of its own: the tests of this binary
  // run in parallel processes, and one of them checks that nothing was written.
  TempDir output_;
  // Declared after the folder because members are initialised in order and this one needs its
  // path. It is also destroyed first, before the folder.
  ScopedEnv output_dir_{"QUORVEL_GOLDEN_OUTPUT_DIR", output_.path().string()};

  static constexpr const char* kName = "harness_square";
};

TEST_F(GoldenHarnessTest, TheApprovedSquareMatches) {
  EXPECT_TRUE(MatchesGolden(kName, RenderSquare(0)));
}

TEST_F(GoldenHarnessTest, AOneLevelChangeMatches) {
  // Never approve the changed image.
  ScopedEnv no_approval("QUORVEL_APPROVE_GOLDEN", std::nullopt);
  RgbImage image = RenderSquare(0);
  // One level in every channel stays inside the two-level tolerance, so the image must match and
  // leave no failure image behind.
  for (int channel = 0; channel < 3; ++channel) Shift(image, kAll, channel, 1);
  EXPECT_TRUE(MatchesGolden(kName, image));
  EXPECT_FALSE(std::filesystem::exists(GoldenOutputDir() / "harness_square.actual.png"));
}

TEST_F(GoldenHarnessTest, AMovedSquareFailsAndWritesBothImages) {
  ScopedEnv no_approval("QUORVEL_APPROVE_GOLDEN", std::nullopt);
  // The result is kept instead of being asserted, because here the failure is what the test
  // expects and inspects.
  const ::testing::AssertionResult result = MatchesGolden(kName, RenderSquare(3));
  EXPECT_FALSE(result);
  const std::string message = result.message();
  EXPECT_NE(message.find("OpenGL"), std::string::npos) << message;
  const std::filesystem::path actual = GoldenOutputDir() / "harness_square.actual.png";
  const std::filesystem::path diff = GoldenOutputDir() / "harness_square.diff.png";
  // The written image must be exactly what was rendered; rendering the moved square again gives
  // the reference.
  EXPECT_EQ(ReadPng(actual).pixels, RenderSquare(3).pixels);
  const RgbImage difference = ReadPng(diff);
  ASSERT_EQ(difference.width, kWidth);
  // The moved edges show in the amplified difference; the untouched background does not.
  const auto red_at = [&difference](int x, int y) {
    // Rows follow one another with three bytes per pixel, red first: (101, 90) is byte (90 * 320 +
    // 101) * 3 = 86703.
    return difference.pixels[static_cast<std::size_t>((y * kWidth + x) * 3)];
  };
  // Column 101 belongs to the approved square but not to the moved one, which starts at 103. Its
  // red differs by about 200 levels, which the amplification takes to the maximum.
  EXPECT_EQ(red_at(101, 90), 255);
  EXPECT_EQ(red_at(10, 10), 0);
  std::filesystem::remove(actual);
  std::filesystem::remove(diff);
}

// 0xFFFF names no GL capability, so the call raises an invalid-enum error.
void CauseGlError() { glEnable(0xFFFF); }

TEST_F(GoldenHarnessTest, AGlErrorFailsTheTest) {
  // The macro catches only failures reported while its statement runs and expects exactly one, so
  // the error has to surface during the call itself.
  EXPECT_NONFATAL_FAILURE(CauseGlError(), "GL error");
}

}  // namespace
}  // namespace quorvel::testing
