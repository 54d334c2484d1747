/*
 * Draws known colours and depths into an OffscreenTarget on a GL context and compares what it
 * reads back with values worked out by hand. The usual path is Bind, which sizes the target and
 * makes it current, then clears or a mesh draw, then Resolve and ReadRgb for colour or ReadDepth
 * alone for depth. Resolving and reading leave framebuffer 0 bound, so drawing again needs another
 * Bind. The remaining tests cover the sample count rule, GL state left behind, reuse or rebuilding
 * of GL objects, and release.
 */
#include "FlatProgram.h"
#include "render/GpuMesh.h"
#include "render/OffscreenTarget.h"
#include "support/CaseLabel.h"
#include "support/GlTestContext.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using testing::GlTest;

struct SampleCase {
  std::string label;
  int max_samples;
  int samples;
};

void PrintTo(const SampleCase& c, std::ostream* os) { *os << c.label; }

class OffscreenSampleCountTest : public ::testing::TestWithParam<SampleCase> {};

TEST_P(OffscreenSampleCountTest, IsFourWhereOffered) {
  EXPECT_EQ(OffscreenSampleCount(GetParam().max_samples), GetParam().samples);
}

// The expected count is the driver's maximum held between 1 and 4: -3 and 0 give 1, 2 stays 2, and
// 16 gives 4.
const SampleCase kSampleCases[] = {
    {"NothingReported", 0, 1},
    {"Negative", -3, 1},
    {"One", 1, 1},
    {"Two", 2, 2},
    {"Four", 4, 4},
    {"Sixteen", 16, 4},
};

INSTANTIATE_TEST_SUITE_P(Drivers,
                         OffscreenSampleCountTest,
                         ::testing::ValuesIn(kSampleCases),
                         testing::CaseLabel());

class OffscreenTargetTest : public GlTest {
 protected:
  // The target goes first because deleting GL objects needs a current context, which the base
  // fixture manages.
  void TearDown() override {
    target_.Release();
    GlTest::TearDown();
  }

  // Clears the whole bound target, then each row (0 = top) in its own colour with a scissor.
  void ClearRows(const std::vector<std::array<float, 3>>& rows) {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // glClear respects the scissor box, so each clear below fills a single row. Rows beyond the
    // end of the list keep the black of the full clear.
    glEnable(GL_SCISSOR_TEST);
    // For a target of height 3, row 0 scissors at y = 2 and row 2 at y = 0.
    for (std::size_t row = 0; row < rows.size(); ++row) {
      // OpenGL counts rows from the bottom.
      glScissor(0, target_.height() - 1 - static_cast<int>(row), target_.width(), 1);
      glClearColor(rows[row][0], rows[row][1], rows[row][2], 1);
      glClear(GL_COLOR_BUFFER_BIT);
    }
    // Left enabled, the scissor would also clip later clears and framebuffer blits.
    glDisable(GL_SCISSOR_TEST);
  }

  // ReleaseZeroesEveryField picks names out by index (0 a framebuffer, 1 a renderbuffer, 4 the
  // texture), so keep this order.
  std::array<unsigned int, 7> Names() const {
    return {target_.multisample_framebuffer(),
            target_.colour_renderbuffer(),
            target_.depth_renderbuffer(),
            target_.resolve_framebuffer(),
            target_.texture(),
            target_.depth_read_framebuffer(),
            target_.depth_read_renderbuffer()};
  }

  OffscreenTarget target_;
};

// Builds the expected image, top row first, with three bytes per pixel and no padding between
// rows.
std::vector<std::uint8_t> Rows(const std::vector<std::array<std::uint8_t, 3>>& rows, int width) {
  std::vector<std::uint8_t> bytes;
  for (const auto& row : rows) {
    for (int x = 0; x < width; ++x) bytes.insert(bytes.end(), row.begin(), row.end());
  }
  return bytes;
}

TEST_F(OffscreenTargetTest, ReadRgbGivesTheTopRowFirst) {
  target_.Bind(3, 2);
  // Only the top row is drawn.
  ClearRows({{1, 0, 0}});
  target_.Resolve();
  const std::vector<std::uint8_t> rgb = target_.ReadRgb();
  // 3 x 2 pixels x 3 bytes. A row takes 9 bytes, which GL's default pack alignment of 4 would pad
  // to 12, so the size also shows that rows are tightly packed.
  ASSERT_EQ(rgb.size(), 18u);
  EXPECT_EQ(rgb, Rows({{255, 0, 0}, {0, 0, 0}}, 3));
}

TEST_F(OffscreenTargetTest, AnOddHeightKeepsTheMiddleRow) {
  target_.Bind(2, 3);
  // Three distinct colours reveal whether the vertical flip swaps the outer rows and leaves the
  // middle one in place.
  ClearRows({{1, 0, 0}, {0, 0, 1}, {0, 1, 0}});
  target_.Resolve();
  EXPECT_EQ(target_.ReadRgb(), Rows({{255, 0, 0}, {0, 0, 255}, {0, 255, 0}}, 2));
}

TEST_F(OffscreenTargetTest, ReadDepthIsOneWhereNothingWasDrawn) {
  target_.Bind(5, 3);
  glClearDepth(1.0);
  glClear(GL_DEPTH_BUFFER_BIT);
  // Depth needs no Resolve call beforehand, unlike colour.
  EXPECT_EQ(target_.ReadDepth(), std::vector<float>(15, 1.0f));
}

// The renderer's own projection: 45 degrees vertical, near 0.1, far 100.
Mat4f Projection(float aspect) {
  // Entries are column-major, so p[11] is row 3, column 2 and p[14] is row 2, column 3. With f = 1
  // / tan(22.5 degrees) = 2.4142, p[10] is -100.1 / 99.9 and p[14] is -20 / 99.9.
  Mat4f p{};
  p[0] = 1.0f / (aspect * 0.41421357f);
  p[5] = 2.4142134f;
  p[10] = -1.002002f;
  p[11] = -1.0f;
  p[14] = -0.2002002f;
  return p;
}

class OffscreenDepthTest : public OffscreenTargetTest,
                           public ::testing::WithParamInterface<float> {};

// A plane at eye depth d over the top half of the image: window depth there is
// (ndc + 1) / 2 with ndc = (p10 * -d + p14) / d; the bottom half stays at 1.
TEST_P(OffscreenDepthTest, APlaneAtAKnownEyeDepthReadsItsWindowDepth) {
  const float d = GetParam();
  constexpr int kWidth = 16;
  constexpr int kHeight = 8;
  target_.Bind(kWidth, kHeight);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  ShaderProgram program;
  ASSERT_TRUE(testing::UseFlatProgram(program));
  const Mat4f projection = Projection(static_cast<float>(kWidth) / kHeight);
  program.SetUniform("u_mvp", projection);
  program.SetUniform("u_color", std::array<float, 4>{1, 1, 1, 1});
  // From the middle of the image upward, wider than the view at that depth.
  const std::array<std::array<float, 3>, 4> quad = {{
      {-10 * d, 0, -d},
      {10 * d, 0, -d},
      {-10 * d, 10 * d, -d},
      {10 * d, 10 * d, -d},
  }};
  auto mesh = MakeGpuMesh();
  // The strip order, lower left, lower right, upper left, upper right, makes two triangles that
  // share the diagonal.
  UploadPositionMesh(*mesh, quad, kMeshTriangleStrip);
  mesh->Bind();
  mesh->Draw();

  // For d = 2.5 this is (2.505005 - 0.2002) / 2.5 = 0.92192, which gives a window depth of
  // 0.96096.
  const double ndc = (double{projection[10]} * -d + projection[14]) / d;
  const double expected = (ndc + 1) / 2;
  const std::vector<float> depth = target_.ReadDepth();
  ASSERT_EQ(depth.size(), static_cast<std::size_t>(kWidth * kHeight));
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const float got = depth[static_cast<std::size_t>(y * kWidth + x)];
      // Row 0 is the top of the image. The plane's lower edge projects to the border between rows
      // 3 and 4, so no pixel centre lies on it. The rows below keep the cleared value, which can
      // be compared exactly.
      if (y < kHeight / 2) {
        EXPECT_NEAR(got, expected, 1e-5) << "pixel " << x << ", " << y;
      } else {
        EXPECT_EQ(got, 1.0f) << "pixel " << x << ", " << y;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EyeDepths,
                         OffscreenDepthTest,
                         ::testing::Values(0.5f, 2.5f, 40.0f),
                         [](const ::testing::TestParamInfo<float>& info) {
                           // Test names may not contain a dot, so the depth is written in tenths:
                           // 2.5 becomes Metres25Tenths.
                           return "Metres" + std::to_string(static_cast<int>(info.param * 10)) +
                                  "Tenths";
                         });

// Other readers of pixels rely on their own pack alignment and framebuffer bindings.
TEST_F(OffscreenTargetTest, ReadsRestoreThePackAlignmentAndUnbindTheirFramebuffers) {
  target_.Bind(5, 3);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  // Using 8 instead of the default 4 distinguishes restoring the caller's value from merely
  // resetting to the default.
  glPixelStorei(GL_PACK_ALIGNMENT, 8);
  const auto binding = [](GLenum which) {
    // Starting at -1 makes a query that writes nothing fail the comparisons with 0.
    GLint name = -1;
    glGetIntegerv(which, &name);
    return name;
  };
  GLint alignment = 0;

  target_.Resolve();
  EXPECT_EQ(binding(GL_DRAW_FRAMEBUFFER_BINDING), 0);
  EXPECT_EQ(binding(GL_READ_FRAMEBUFFER_BINDING), 0);

  // 5 x 3 x 3 bytes. Rows of 15 bytes would be padded to 16 under the caller's alignment of 8, so
  // the read has to use its own.
  EXPECT_EQ(target_.ReadRgb().size(), 45u);
  glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
  EXPECT_EQ(alignment, 8);
  EXPECT_EQ(binding(GL_READ_FRAMEBUFFER_BINDING), 0);

  EXPECT_EQ(target_.ReadDepth().size(), 15u);
  glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
  EXPECT_EQ(alignment, 8);
  EXPECT_EQ(binding(GL_DRAW_FRAMEBUFFER_BINDING), 0);
  EXPECT_EQ(binding(GL_READ_FRAMEBUFFER_BINDING), 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
}

TEST_F(OffscreenTargetTest, HasFourSamplesOnThisDriver) {
  target_.Bind(4, 4);
  GLint samples = 0;
  glBindRenderbuffer(GL_RENDERBUFFER, target_.colour_renderbuffer());
  glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_SAMPLES, &samples);
  // This expects a driver that offers at least four samples. Colour and depth must agree, since a
  // framebuffer with differing sample counts is incomplete.
  EXPECT_EQ(samples, 4);
  glBindRenderbuffer(GL_RENDERBUFFER, target_.depth_renderbuffer());
  glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_SAMPLES, &samples);
  EXPECT_EQ(samples, 4);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
}

TEST_F(OffscreenTargetTest, BindLeavesTheTargetBoundAtItsSize) {
  target_.Bind(7, 5);
  GLint framebuffer = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
  EXPECT_EQ(static_cast<unsigned int>(framebuffer), target_.multisample_framebuffer());
  std::array<GLint, 4> viewport{};
  glGetIntegerv(GL_VIEWPORT, viewport.data());
  EXPECT_EQ(viewport, (std::array<GLint, 4>{0, 0, 7, 5}));
}

TEST_F(OffscreenTargetTest, TheSameSizeKeepsEveryObjectAndANewSizeRebuilds) {
  target_.Bind(1, 1);
  glClear(GL_DEPTH_BUFFER_BIT);
  // The depth read objects are created by the first read, so without this call two of the names
  // would still be 0.
  target_.ReadDepth();
  const auto names = Names();
  for (unsigned int name : names) EXPECT_NE(name, 0u);

  target_.Bind(1, 1);
  EXPECT_EQ(Names(), names);

  target_.Bind(6, 4);
  EXPECT_EQ(target_.width(), 6);
  EXPECT_EQ(target_.height(), 4);
  // The depth read buffer is made again on the next read, at the new size.
  EXPECT_EQ(target_.depth_read_framebuffer(), 0u);
  EXPECT_EQ(target_.depth_read_renderbuffer(), 0u);
  GLint width = 0;
  GLint height = 0;
  // The sizes are asked of GL itself, because width() and height() could be right while the
  // storage kept the old size.
  glBindRenderbuffer(GL_RENDERBUFFER, target_.colour_renderbuffer());
  glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &width);
  glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &height);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  EXPECT_EQ(width, 6);
  EXPECT_EQ(height, 4);
  glBindTexture(GL_TEXTURE_2D, target_.texture());
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
  glBindTexture(GL_TEXTURE_2D, 0);
  EXPECT_EQ(width, 6);
  EXPECT_EQ(height, 4);

  // A value other than the usual 1 shows that the read returns this clear at the new size. The
  // clear value is context state, so it goes back to 1 straight after.
  glClearDepth(0.25);
  glClear(GL_DEPTH_BUFFER_BIT);
  glClearDepth(1.0);
  const std::vector<float> depth = target_.ReadDepth();
  ASSERT_EQ(depth.size(), 24u);
  for (float value : depth) EXPECT_NEAR(value, 0.25f, 1e-6);
}

TEST_F(OffscreenTargetTest, ReleaseZeroesEveryField) {
  target_.Bind(3, 3);
  glClear(GL_DEPTH_BUFFER_BIT);
  target_.ReadDepth();
  // The names are saved first because the accessors return 0 after Release, and glIsFramebuffer
  // and its kin are false for 0 anyway.
  const auto names = Names();
  target_.Release();
  EXPECT_EQ(target_.width(), 0);
  EXPECT_EQ(target_.height(), 0);
  EXPECT_EQ(Names(), (std::array<unsigned int, 7>{}));
  EXPECT_FALSE(glIsFramebuffer(names[0]));
  EXPECT_FALSE(glIsRenderbuffer(names[1]));
  EXPECT_FALSE(glIsTexture(names[4]));
  // An empty target reads nothing and resolves nothing.
  target_.Resolve();
  EXPECT_TRUE(target_.ReadRgb().empty());
  EXPECT_TRUE(target_.ReadDepth().empty());
}

}  // namespace
}  // namespace quorvel
