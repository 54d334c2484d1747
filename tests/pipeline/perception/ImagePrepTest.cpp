/*
 * Checks how byte images become normalised float samples: scaled onto a padded canvas, cut out
 * around a box, and written as channel planes into one slot of a batch. The geometry tests draw a
 * white rectangle, send it through, find its edges again and map them back to image coordinates
 * with the returned scale or box. The later tests use a smooth random picture and compare values,
 * either with an independently computed bilinear sample or with the plain way of normalising a
 * whole canvas. Buffers are prefilled with a marker value so that a write into the wrong slot
 * shows.
 */
#include "pipeline/perception/ImagePrep.h"
#include "support/CaseLabel.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <string>
#include <vector>

namespace quorvel {
namespace {

// Edges (left, top, right, bottom; right and bottom one past the last pixel) of the pixels of
// `image` whose first channel is at least half white.
cv::Rect2f BrightEdges(const cv::Mat& image) {
  // Starts inside out so that the first bright pixel sets all four limits. If there is none, the
  // size comes out negative, -640 for an image 640 wide, and the edge checks fail.
  int left = image.cols, top = image.rows, right = -1, bottom = -1;
  for (int y = 0; y < image.rows; ++y) {
    for (int x = 0; x < image.cols; ++x) {
      // Half white also keeps the letterbox padding out: its level of 114 is below 128, so just
      // the drawn rectangle counts. The image must have three byte channels.
      if (image.at<cv::Vec3b>(y, x)[0] < 128) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  // `right` and `bottom` are the last bright pixels, hence the + 1: bright columns 3 to 5 give
  // left 3 and width 3.
  return {static_cast<float>(left),
          static_cast<float>(top),
          static_cast<float>(right + 1 - left),
          static_cast<float>(bottom + 1 - top)};
}

cv::Mat WhiteRectOnBlack(cv::Size size, const cv::Rect& rect) {
  cv::Mat image(size, CV_8UC3, cv::Scalar::all(0));
  cv::rectangle(image, rect, cv::Scalar::all(255), cv::FILLED);
  return image;
}

TEST(NormalizeTest, WritesPlanesOfOneSlotByTheRule) {
  cv::Mat image(2, 3, CV_8UC3);
  for (int y = 0; y < 2; ++y) {
    // Gives neighbouring pixels and channels different values, so a swapped axis or channel
    // changes the result. The pixel at x 2, y 1 is (21, 102, 201).
    for (int x = 0; x < 3; ++x) image.at<cv::Vec3b>(y, x) = cv::Vec3b(10 * x + y, 100 + x, 200 + y);
  }
  NormalizeParams params;
  params.mean = {1.0f, 2.0f, 3.0f};
  params.std = {2.0f, 4.0f, 8.0f};
  for (bool to_rgb : {false, true}) {
    params.to_rgb = to_rgb;
    // Two slots of 3 planes with 6 values each; the sample goes into slot 1, which starts at index
    // 18.
    std::vector<float> input(2 * 3 * 6, -7.0f);
    WriteNormalizedSample(image, MakeNormalizeTable(params), input.data(), 1);
    for (int i = 0; i < 18; ++i) EXPECT_EQ(input[i], -7.0f) << "slot 0 is left alone";
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 3; ++x) {
        const cv::Vec3b p = image.at<cv::Vec3b>(y, x);
        const int i = y * 3 + x;
        // `to_rgb` swaps which channel fills the first and last plane, while mean and std stay
        // with the plane. For the pixel (0, 100, 200) the first plane holds (0 - 1) / 2 = -0.5
        // unswapped and (200 - 1) / 2 = 99.5 swapped.
        const float first = to_rgb ? p[2] : p[0];
        const float last = to_rgb ? p[0] : p[2];
        // Exact comparison works because the values are small whole numbers and the divisors are
        // powers of two.
        EXPECT_EQ(input[18 + i], (first - 1.0f) / 2.0f);
        EXPECT_EQ(input[18 + 6 + i], (p[1] - 2.0f) / 4.0f);
        EXPECT_EQ(input[18 + 12 + i], (last - 3.0f) / 8.0f);
      }
    }
  }
}

TEST(LetterboxTest, WideImageIsScaledIntoTheTopLeftAndPadded) {
  const cv::Mat image(1080, 1920, CV_8UC3, cv::Scalar(1, 2, 3));
  cv::Mat canvas;
  const LetterboxPlacement placement =
      Letterbox(image, 640, 640, cv::Scalar(114, 115, 116), canvas);
  EXPECT_EQ(placement.columns, 640);
  EXPECT_EQ(placement.rows, 360);
  EXPECT_FLOAT_EQ(placement.sx, 1.0f / 3.0f);
  EXPECT_FLOAT_EQ(placement.sy, 1.0f / 3.0f);
  // 1920 into 640 gives the scale 1/3, and 1080 / 3 = 360 rows. Row 359 is thus the last one of
  // the image and row 360 the first of the padding.
  EXPECT_EQ(canvas.at<cv::Vec3b>(359, 639), cv::Vec3b(1, 2, 3));
  EXPECT_EQ(canvas.at<cv::Vec3b>(360, 0), cv::Vec3b(114, 115, 116));
  EXPECT_EQ(canvas.at<cv::Vec3b>(639, 639), cv::Vec3b(114, 115, 116));
}

TEST(LetterboxTest, ImageOfTheInputSizeIsCopiedUnscaled) {
  cv::Mat image(320, 320, CV_8UC3);
  cv::randu(image, 0, 255);
  cv::Mat canvas;
  const LetterboxPlacement placement = Letterbox(image, 320, 320, cv::Scalar::all(114), canvas);
  // The scale must be exactly 1, and the maximum norm of 0 below means that not one byte differs,
  // which any resampling of random pixels would break.
  EXPECT_EQ(placement.sx, 1.0f);
  EXPECT_EQ(placement.sy, 1.0f);
  EXPECT_EQ(cv::norm(canvas, image, cv::NORM_INF), 0.0);
}

TEST(LetterboxTest, RejectsImagesThatAreNotThreeChannelBytes) {
  cv::Mat canvas;
  EXPECT_THROW(Letterbox(cv::Mat(10, 10, CV_8UC1), 32, 32, {}, canvas), std::invalid_argument);
  EXPECT_THROW(Letterbox(cv::Mat(), 32, 32, {}, canvas), std::invalid_argument);
}

// Shared by the letterbox and the crop tests; in the latter the rectangle is also the box that is
// cropped.
struct GeometryCase {
  const char* label;
  cv::Size image;
  cv::Size input;
  cv::Rect rect;  // drawn in the image
};

void PrintTo(const GeometryCase& c, std::ostream* os) { *os << c.label; }

class LetterboxGeometryTest : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(LetterboxGeometryTest, RectangleComesBackWithinThreePixels) {
  const GeometryCase& c = GetParam();
  cv::Mat canvas;
  const LetterboxPlacement placement = Letterbox(WhiteRectOnBlack(c.image, c.rect),
                                                 c.input.width,
                                                 c.input.height,
                                                 cv::Scalar::all(114),
                                                 canvas);
  const cv::Rect2f found = BrightEdges(canvas);
  // Division by the scale is enough to get back, with no offset, because the image sits in the
  // canvas's top left corner. The rectangle at x 700 in the first case starts near canvas column
  // 233.
  EXPECT_NEAR(found.x / placement.sx, c.rect.x, 3.0);
  EXPECT_NEAR(found.y / placement.sy, c.rect.y, 3.0);
  EXPECT_NEAR((found.x + found.width) / placement.sx, c.rect.x + c.rect.width, 3.0);
  EXPECT_NEAR((found.y + found.height) / placement.sy, c.rect.y + c.rect.height, 3.0);
}

// The sizes cover shrinking, enlarging, no scaling, and padding on either side. In the last case
// 640 / 1280 = 0.5 is smaller than 384 / 720, so the width decides the scale, and 360 of the 384
// rows hold the image.
INSTANTIATE_TEST_SUITE_P(
    Sizes,
    LetterboxGeometryTest,
    ::testing::Values(
        GeometryCase{"FullHdInto640", {1920, 1080}, {640, 640}, {700, 200, 300, 640}},
        GeometryCase{"HdInto320", {1280, 720}, {320, 320}, {101, 55, 180, 400}},
        GeometryCase{"VgaInto320", {640, 480}, {320, 320}, {13, 77, 90, 333}},
        GeometryCase{"PortraitInto320", {480, 640}, {320, 320}, {250, 30, 150, 500}},
        GeometryCase{"SquareUnscaled", {320, 320}, {320, 320}, {31, 41, 59, 26}},
        GeometryCase{"SmallUpscaled", {200, 100}, {320, 320}, {20, 10, 40, 70}},
        GeometryCase{"PanoramaInto640", {1600, 400}, {640, 640}, {1200, 100, 222, 250}},
        GeometryCase{"NonSquareInput", {1280, 720}, {640, 384}, {333, 111, 444, 555}}),
    testing::CaseLabel());

TEST(CropBoxTest, SquareBoxIntoAPortraitInputGrowsToTheAspectAndPadding) {
  // The corners are inclusive, so 0 to 99 is 100 wide with its centre at 50. The input's aspect is
  // 288 / 384 = 0.75, so the height grows to 133.33, and the padding of 1.25 then gives 125 by
  // 166.67.
  const CropBox box = MakeCropBox(0, 0, 99, 99, 288, 384, 1.25f);
  EXPECT_FLOAT_EQ(box.cx, 50.0f);
  EXPECT_FLOAT_EQ(box.cy, 50.0f);
  EXPECT_FLOAT_EQ(box.sw, 125.0f);
  EXPECT_NEAR(box.sh, 166.6667f, 1e-3f);
  EXPECT_FLOAT_EQ(288.0f / box.sw, 2.304f);
}

TEST(CropBoxTest, WideBoxKeepsItsWidth) {
  // This box is 200 by 50, wider than the aspect of 0.75, so the height is what grows, to 266.67.
  // Growth is about the centre, which stays at (110, 45).
  const CropBox box = MakeCropBox(10, 20, 209, 69, 192, 256, 1.0f);
  EXPECT_FLOAT_EQ(box.sw, 200.0f);
  EXPECT_FLOAT_EQ(box.sh, 200.0f / 0.75f);
  EXPECT_FLOAT_EQ(box.cx, 110.0f);
  EXPECT_FLOAT_EQ(box.cy, 45.0f);
}

TEST(CropBoxTest, ZeroBoxIsOnePixel) {
  // Inclusive corners make this 1 by 1 and not empty, so its centre is 0.5 and its padded width
  // 1.25; the scale never has a zero to divide by here.
  const CropBox box = MakeCropBox(0, 0, 0, 0, 192, 256, 1.25f);
  EXPECT_FLOAT_EQ(box.cx, 0.5f);
  EXPECT_FLOAT_EQ(box.sw, 1.25f);
  EXPECT_FLOAT_EQ(box.sh, 1.25f / 0.75f);
}

class CropGeometryTest : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(CropGeometryTest, RectangleComesBackWithinThreePixels) {
  const GeometryCase& c = GetParam();
  const cv::Mat image = WhiteRectOnBlack(c.image, c.rect);
  // Corners are inclusive, hence the - 1: a rectangle from 600 with width 150 ends at 749.
  const CropBox box = MakeCropBox(c.rect.x,
                                  c.rect.y,
                                  c.rect.x + c.rect.width - 1,
                                  c.rect.y + c.rect.height - 1,
                                  c.input.width,
                                  c.input.height,
                                  1.25f);
  // The first plane of a sample normalised to plain bytes is the crop's first channel.
  NormalizeParams levels;
  levels.std = {1.0f, 1.0f, 1.0f};
  std::vector<float> sample(static_cast<std::size_t>(3 * c.input.area()));
  CropScratch scratch;
  WriteCropSample(image,
                  box,
                  c.input.width,
                  c.input.height,
                  MakeNormalizeTable(levels),
                  sample.data(),
                  0,
                  scratch);
  // Wraps the first plane of the sample without copying it, so `sample` must outlive this header.
  cv::Mat first_plane(c.input, CV_32F, sample.data());
  cv::Mat crop;
  // BrightEdges reads three byte channels, so the single float plane is repeated into three and
  // then rounded to bytes.
  cv::cvtColor(first_plane, crop, cv::COLOR_GRAY2BGR);
  crop.convertTo(crop, CV_8UC3);
  const cv::Rect2f found = BrightEdges(crop);
  // Crop pixel u shows image point (u - W/2) / f + cx, pixel centres at whole numbers.
  const float f = c.input.width / box.sw;
  // An edge lies half a pixel before a pixel's centre, so 0.5 is taken off before scaling and put
  // back afterwards. In a crop 192 wide, the edge 96.5 maps to box.cx + 0.5.
  const auto image_x = [&](float edge) {
    return (edge - 0.5f - c.input.width / 2.0f) / f + box.cx + 0.5f;
  };
  const auto image_y = [&](float edge) {
    return (edge - 0.5f - c.input.height / 2.0f) / f + box.cy + 0.5f;
  };
  // Nothing can be drawn beyond the image, so only the part inside it can be found. The rectangles
  // listed below all lie inside, and for them this changes nothing.
  const cv::Rect visible = c.rect & cv::Rect(cv::Point(), c.image);
  EXPECT_NEAR(image_x(found.x), visible.x, 3.0);
  EXPECT_NEAR(image_y(found.y), visible.y, 3.0);
  EXPECT_NEAR(image_x(found.x + found.width), visible.x + visible.width, 3.0);
  EXPECT_NEAR(image_y(found.y + found.height), visible.y + visible.height, 3.0);
  // The box's centre lands on the crop's centre.
  EXPECT_NEAR(found.x + found.width / 2.0f, c.input.width / 2.0f, 3.0 * f + 1.0);
}

// In AtTheRightEdge the padded box is 281.25 wide around x 1230 and reaches to about 1371, so the
// crop also covers points beyond the image's 1280 columns.
INSTANTIATE_TEST_SUITE_P(
    Boxes,
    CropGeometryTest,
    ::testing::Values(
        GeometryCase{"TallPerson", {1280, 720}, {192, 256}, {600, 100, 150, 400}},
        GeometryCase{"WidePerson", {1280, 720}, {192, 256}, {300, 300, 400, 120}},
        GeometryCase{"SmallPersonUpscaled", {640, 480}, {288, 384}, {50, 60, 30, 70}},
        GeometryCase{"LargePersonDownscaled", {1920, 1080}, {192, 256}, {500, 40, 500, 1000}},
        GeometryCase{"AtTheRightEdge", {1280, 720}, {192, 256}, {1180, 200, 100, 300}}),
    testing::CaseLabel());

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// A smooth picture with different channels, so that sub-pixel positions and channel order both
// show in the samples.
cv::Mat SmoothPicture(cv::Size size) {
  cv::Mat image(size, CV_8UC3);
  cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(256));
  cv::GaussianBlur(image, image, cv::Size(0, 0), 4.0);
  // Blurring averages the noise into a narrow band of greys. Stretching it back to 0 to 255
  // restores enough slope for a misplaced sample to differ by more than the one level allowed.
  cv::normalize(image, image, 0, 255, cv::NORM_MINMAX);
  return image;
}

// Planes equal to the bytes, so that sample differences read as levels.
NormalizeTable LevelTable(bool to_rgb) {
  NormalizeParams params;
  params.mean = {0.0f, 0.0f, 0.0f};
  params.std = {1.0f, 1.0f, 1.0f};
  params.to_rgb = to_rgb;
  return MakeNormalizeTable(params);
}

struct FusedCropCase {
  const char* label;
  // Unlike in the drawing test, 1 is not subtracted for the far corner, so the inclusive box is
  // one pixel larger than this size. A size of -1 therefore gives an empty box.
  cv::Rect2f box;  // x1, y1 and the size: x2 = x1 + width
  cv::Size input;
  float padding = 1.25f;
  bool to_rgb = true;
};

void PrintTo(const FusedCropCase& c, std::ostream* os) { *os << c.label; }

class FusedCropTest : public ::testing::TestWithParam<FusedCropCase> {};

// The exact bilinear value of channel `c` at image point (x, y), pixels outside being zero.
double Bilinear(const cv::Mat& image, double x, double y, int c) {
  const double x0 = std::floor(x);
  const double y0 = std::floor(y);
  const auto at = [&](double px, double py) -> double {
    // The bounds are tested before the casts and per neighbour, so values fade out over the
    // border: at x = -0.25 the left neighbour is zero and pixel 0 counts with weight 0.75.
    if (px < 0 || py < 0 || px >= image.cols || py >= image.rows) return 0.0;
    return image.at<cv::Vec3b>(static_cast<int>(py), static_cast<int>(px))[c];
  };
  const double ax = x - x0;
  const double ay = y - y0;
  return (1 - ay) * ((1 - ax) * at(x0, y0) + ax * at(x0 + 1, y0)) +
         ay * ((1 - ax) * at(x0, y0 + 1) + ax * at(x0 + 1, y0 + 1));
}

// Known truth: every value of the crop sample is within one level of the exact bilinear value
// of its crop pixel, rounded to a byte.
TEST_P(FusedCropTest, IsTheExactBilinearCropWithinOneLevel) {
  const FusedCropCase& c = GetParam();
  const cv::Mat image = SmoothPicture({1280, 720});
  const CropBox box = MakeCropBox(c.box.x,
                                  c.box.y,
                                  c.box.x + c.box.width,
                                  c.box.y + c.box.height,
                                  c.input.width,
                                  c.input.height,
                                  c.padding);
  const NormalizeTable table = LevelTable(c.to_rgb);
  const std::size_t plane = static_cast<std::size_t>(c.input.area());
  // The marker of -1 cannot come from a byte level, so any of it that changes in slot 0 betrays a
  // stray write.
  std::vector<float> fused(2 * 3 * plane, -1.0f);
  CropScratch scratch;
  WriteCropSample(image, box, c.input.width, c.input.height, table, fused.data(), 1, scratch);

  for (std::size_t i = 0; i < 3 * plane; ++i) ASSERT_EQ(fused[i], -1.0f) << "slot 0 is left alone";
  // An empty box has no width to divide by; the crop is then expected to be taken at scale 1.
  const double f = box.sw > 0.0f ? c.input.width / static_cast<double>(box.sw) : 1.0;
  for (int v = 0; v < c.input.height; ++v) {
    for (int u = 0; u < c.input.width; ++u) {
      // The inverse of the crop: for each crop pixel, the image point it should show. Whole
      // numbers are pixel centres here, so there is no half pixel shift.
      const double x = (u - c.input.width / 2.0) / f + box.cx;
      const double y = (v - c.input.height / 2.0) / f + box.cy;
      for (int k = 0; k < 3; ++k) {
        // Takes the channel order from the table, so one loop serves both orders: plane k must
        // hold image channel source[k].
        const int channel = table.source[k];
        const double truth = std::round(Bilinear(image, x, y, channel));
        // Slot 1 begins at plane 3, after the three planes of slot 0.
        const float got = fused[(3 + k) * plane + static_cast<std::size_t>(v) * c.input.width + u];
        ASSERT_NEAR(got, truth, 1.0) << "crop pixel " << u << ", " << v << " plane " << k;
      }
    }
  }
}

// The fractional boxes make sampling fall between pixels. WhollyOutside starts right of and below
// a 1280 by 720 image, so its true values are all zero, and ZeroBox exercises the empty size.
INSTANTIATE_TEST_SUITE_P(
    Boxes,
    FusedCropTest,
    ::testing::Values(
        FusedCropCase{"TallPersonDownscaled", {600.3f, 100.7f, 150.0f, 400.0f}, {192, 256}},
        FusedCropCase{"SmallPersonUpscaled", {50.5f, 60.2f, 30.0f, 70.0f}, {288, 384}},
        FusedCropCase{"OverTheRightAndBottomEdges", {1180.0f, 500.0f, 100.0f, 300.0f}, {192, 256}},
        FusedCropCase{"OverTheLeftAndTopEdges", {-40.0f, -30.0f, 90.0f, 200.0f}, {192, 256}},
        FusedCropCase{
            "BlueGreenRedOrder", {300.0f, 200.0f, 120.0f, 300.0f}, {192, 256}, 1.25f, false},
        FusedCropCase{"ZeroBox", {0.0f, 0.0f, -1.0f, -1.0f}, {192, 256}, 1.0f},
        FusedCropCase{"WhollyOutside", {2000.0f, 900.0f, 100.0f, 300.0f}, {192, 256}}),
    testing::CaseLabel());

TEST(FusedCropTest, RefusesImagesThatAreNotThreeChannelBytes) {
  std::vector<float> input(3 * 4 * 4);
  CropScratch scratch;
  const CropBox box = MakeCropBox(0, 0, 3, 3, 4, 4, 1.0f);
  EXPECT_THROW(WriteCropSample(
                   cv::Mat(10, 10, CV_8UC1), box, 4, 4, LevelTable(true), input.data(), 0, scratch),
               std::invalid_argument);
}

// Reading only the placed image and filling the rest with the pad's value writes exactly what
// normalising the whole canvas writes.
TEST(LetterboxSampleTest, EqualsTheWholeCanvasNormalised) {
  NormalizeParams params;
  params.mean = {103.53f, 116.28f, 123.675f};
  params.std = {57.375f, 57.12f, 58.395f};
  const NormalizeTable table = MakeNormalizeTable(params);
  // One shape pads below the image, one to its right, and the square one fills the canvas and
  // leaves no padding to write.
  for (const cv::Size size : {cv::Size(1280, 720), cv::Size(300, 700), cv::Size(320, 320)}) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    cv::Mat canvas;
    const LetterboxPlacement placement =
        Letterbox(SmoothPicture(size), 320, 320, cv::Scalar(114, 115, 116), canvas);
    std::vector<float> whole(2 * 3 * 320 * 320, -1.0f);
    std::vector<float> placed(whole.size(), -1.0f);
    WriteNormalizedSample(canvas, table, whole.data(), 1);
    WriteLetterboxSample(canvas, placement, table, placed.data(), 1);
    // Compares both slots at once and exactly, so it also shows that neither writer touched slot 0
    // differently.
    EXPECT_EQ(placed, whole);
  }
}

}  // namespace
}  // namespace quorvel
