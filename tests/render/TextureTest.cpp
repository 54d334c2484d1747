/*
 * Uploads seeded random OpenCV images through Texture, reads the GPU copy back as tightly packed
 * RGB, and compares it byte for byte with what cvtColor gives for the same image. One
 * parameterised test runs a table of layouts, some accepted and some refused, with the expected
 * log lines for the refusals. The remaining tests follow one Texture through several calls: reuse
 * or replacement of its storage, failed updates, moves and release. The fixtures derive from
 * GlTest because both the uploads and the read-back issue GL calls.
 */
#include "render/Texture.h"
#include "support/CaseLabel.h"
#include "support/GlTestContext.h"
#include "support/LogCapture.h"

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using testing::GlTest;
using testing::LogCapture;

// Random pixels, so that a swapped or shifted channel cannot pass.
cv::Mat RandomImage(int rows, int cols, int type) {
  cv::Mat image(rows, cols, type);
  // The seed depends only on shape and type, so a failure repeats with the same pixels. Two calls
  // with equal arguments return equal images, so a test that must tell two uploads apart has to
  // vary the size or the type.
  cv::RNG rng(static_cast<std::uint64_t>(rows * 131 + cols * 7 + type));
  // The upper bound is exclusive, so 8-bit channels take the whole range 0 to 255.
  rng.fill(image, cv::RNG::UNIFORM, 0, 256);
  return image;
}

// The texture's pixels as 8-bit RGB rows.
cv::Mat ReadBack(const Texture& texture) {
  cv::Mat rgb(texture.height(), texture.width(), CV_8UC3);
  glBindTexture(GL_TEXTURE_2D, texture.id());
  // A fresh cv::Mat has no padding between rows, while GL by default pads each row to a multiple
  // of four bytes. At width 37 a row is 111 bytes; with padding GL would write 112 and run past
  // the end of the buffer.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, rgb.data);
  // Four is GL's default; pack alignment is context state and would otherwise carry over to later
  // reads.
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  return rgb;
}

bool SameBytes(const cv::Mat& a, const cv::Mat& b) {
  // Size and type are compared first because cv::norm throws on mismatched matrices. A maximum
  // difference of zero means that no byte differs.
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

struct ImageCase {
  std::string label;
  // A factory rather than a cv::Mat, so the pixels are made when the case runs and not during
  // static initialisation.
  std::function<cv::Mat()> image;
  // The colour conversion that gives the expected RGB, or -1 when the upload must fail.
  int conversion;
  // Logged when the upload fails.
  std::vector<std::string> warnings;
};

// GoogleTest finds this by argument-dependent lookup and prints the label instead of the raw bytes
// of the struct.
void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.label; }

class TextureImageTest : public GlTest, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(TextureImageTest, ShowsTheImageAsRgbOrStaysEmpty) {
  const ImageCase& c = GetParam();
  const cv::Mat image = c.image();
  LogCapture log;
  Texture texture;
  const bool shown = texture.SetImage(image);
  if (c.conversion < 0) {
    EXPECT_FALSE(shown);
    EXPECT_EQ(texture.id(), 0u);
    EXPECT_EQ(texture.width(), 0);
    EXPECT_EQ(texture.height(), 0);
    // Exactly one occurrence is required, so a message logged twice fails as well as a missing
    // one.
    for (const std::string& warning : c.warnings) EXPECT_EQ(log.Count(warning), 1) << log.Text();
    return;
  }
  ASSERT_TRUE(shown) << log.Text();
  EXPECT_EQ(texture.width(), image.cols);
  EXPECT_EQ(texture.height(), image.rows);
  cv::Mat expected;
  // cvtColor honours the row step of a sub-image, so an upload that treats a region of interest as
  // contiguous gives different bytes here.
  cv::cvtColor(image, expected, c.conversion);
  EXPECT_TRUE(SameBytes(ReadBack(texture), expected));
  texture.Release();
}

// The region cases have rows shorter than their step: 33 BGR pixels take 99 bytes, but the next
// row starts 180 bytes on. The returned region shares ownership of the parent's pixels, so they
// outlive the temporary image. Odd widths give RGB rows that are not a multiple of four bytes,
// which exposes a wrong unpack alignment.
const ImageCase kImages[] = {
    {"Bgr", [] { return RandomImage(48, 64, CV_8UC3); }, cv::COLOR_BGR2RGB, {}},
    {"OddWidthGrey", [] { return RandomImage(31, 37, CV_8UC1); }, cv::COLOR_GRAY2RGB, {}},
    {"Bgra", [] { return RandomImage(20, 30, CV_8UC4); }, cv::COLOR_BGRA2RGB, {}},
    {"OddWidthBgrRoi",
     [] { return RandomImage(40, 60, CV_8UC3)(cv::Rect(3, 5, 33, 21)); },
     cv::COLOR_BGR2RGB,
     {}},
    {"GreyRoi",
     [] { return RandomImage(40, 60, CV_8UC1)(cv::Rect(1, 2, 17, 9)); },
     cv::COLOR_GRAY2RGB,
     {}},
    {"TwoChannels",
     [] { return RandomImage(8, 8, CV_8UC2); },
     -1,
     {"warning|[Texture] Unsupported channel count: 2",
      "error|[Texture] Failed to convert image to RGB format"}},
    {"SixteenBitBgr",
     [] { return RandomImage(8, 8, CV_16UC3); },
     -1,
     {"warning|[Texture] Unsupported image type: CV_16UC3",
      "error|[Texture] Failed to convert image to RGB format"}},
    {"FloatGrey",
     [] { return RandomImage(8, 8, CV_32FC1); },
     -1,
     {"warning|[Texture] Unsupported image type: CV_32FC1"}},
    {"Empty", [] { return cv::Mat(); }, -1, {"warning|[Texture] Invalid cv::Mat provided"}},
};

INSTANTIATE_TEST_SUITE_P(Images,
                         TextureImageTest,
                         ::testing::ValuesIn(kImages),
                         testing::CaseLabel());

class TextureTest : public GlTest {};

TEST_F(TextureTest, SameSizeUpdatesInPlaceAndANewSizeRecreates) {
  Texture texture;
  ASSERT_TRUE(texture.SetImage(RandomImage(72, 128, CV_8UC3)));
  const unsigned int first = texture.id();
  // Same size but one channel instead of three: the name must survive a change of source format,
  // and the different type also changes the random seed.
  const cv::Mat second = RandomImage(72, 128, CV_8UC1);
  ASSERT_TRUE(texture.SetImage(second));
  EXPECT_EQ(texture.id(), first);
  cv::Mat expected;
  cv::cvtColor(second, expected, cv::COLOR_GRAY2RGB);
  EXPECT_TRUE(SameBytes(ReadBack(texture), expected));

  // The id is not compared after the resize, since GL may hand a freed name out again.
  const cv::Mat smaller = RandomImage(48, 64, CV_8UC3);
  ASSERT_TRUE(texture.SetImage(smaller));
  EXPECT_EQ(texture.width(), 64);
  EXPECT_EQ(texture.height(), 48);
  cv::cvtColor(smaller, expected, cv::COLOR_BGR2RGB);
  EXPECT_TRUE(SameBytes(ReadBack(texture), expected));
  texture.Release();
}

TEST_F(TextureTest, AFailedUpdateKeepsWhatTheTextureShowed) {
  Texture texture;
  const cv::Mat image = RandomImage(16, 16, CV_8UC3);
  ASSERT_TRUE(texture.SetImage(image));
  LogCapture log;
  // Both kinds of refusal are tried on a live texture: an empty image and an unsupported channel
  // count. The read-back below must still match the first image.
  EXPECT_FALSE(texture.SetImage(cv::Mat()));
  EXPECT_FALSE(texture.SetImage(RandomImage(16, 16, CV_8UC2)));
  EXPECT_EQ(log.Count("warning|[Texture] Invalid cv::Mat provided"), 1);
  cv::Mat expected;
  cv::cvtColor(image, expected, cv::COLOR_BGR2RGB);
  EXPECT_TRUE(SameBytes(ReadBack(texture), expected));
  texture.Release();
}

TEST_F(TextureTest, MoveLeavesTheSourceEmptyAndReleaseDeletesTheName) {
  Texture texture;
  ASSERT_TRUE(texture.SetImage(RandomImage(4, 6, CV_8UC3)));
  // Kept separately because the source reports 0 after the move, and the deleted name is still
  // needed for the glIsTexture check.
  const unsigned int name = texture.id();
  Texture moved(std::move(texture));
  EXPECT_EQ(texture.id(), 0u);
  EXPECT_EQ(texture.width(), 0);
  EXPECT_EQ(moved.id(), name);
  moved.Release();
  EXPECT_EQ(glIsTexture(name), GL_FALSE);
  EXPECT_EQ(moved.width(), 0);
}

TEST_F(TextureTest, UpdateWithoutATextureWarns) {
  Texture texture;
  LogCapture log;
  // Unlike SetImage, Update does not create a texture when there is none.
  EXPECT_FALSE(texture.Update(RandomImage(4, 4, CV_8UC3)));
  EXPECT_EQ(log.Count("warning|[Texture] No valid texture to update"), 1);
}

}  // namespace
}  // namespace quorvel
