#include "SceneViews.h"
#include "SkinnedShapes.h"
#include "render/OffscreenTarget.h"
#include "render/OutlineRenderer.h"
#include "render/SkinnedMeshRenderer.h"
#include "support/CaseLabel.h"
#include "support/GlTestContext.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using testing::GlTest;
using testing::PixelAt;
using testing::Rgb;
using testing::RgbImage;
using testing::Vec3;

constexpr Vec3 kBlack = {0.0f, 0.0f, 0.0f};
constexpr std::array<float, 3> kWhite = {1.0f, 1.0f, 1.0f};
const Eigen::Matrix3f kIdentity = Eigen::Matrix3f::Identity();

// A flat view of the pixels [x0, x1) x [y0, y1) of a width x height image (y down) at clip
// depth z, drawn with an identity matrix: its edges lie on pixel borders.
ActorRenderView PixelRectangle(
    const std::string& id, int x0, int y0, int x1, int y1, int width, int height, float z = 0.0f) {
  const auto clip_x = [width](int x) { return 2.0f * static_cast<float>(x) / width - 1.0f; };
  const auto clip_y = [height](int y) { return 1.0f - 2.0f * static_cast<float>(y) / height; };
  return testing::ShapeView(
      id,
      testing::StarSkeleton(1),
      testing::RectangleMesh(clip_x(x0), clip_y(y1), clip_x(x1), clip_y(y0), z));
}

class OutlineRendererTest : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    ASSERT_TRUE(meshes_.Init());
    ASSERT_TRUE(outlines_.Init());
  }

  void TearDown() override {
    outlines_.Shutdown();
    meshes_.Shutdown();
    GlTest::TearDown();
  }

  // The outline of `chosen` in `colour`, over whatever `scene` draws first.
  RgbImage Render(
      const std::vector<ActorRenderView>& chosen,
      int width,
      int height,
      const std::array<float, 3>& colour,
      float width_px,
      const std::function<void()>& scene = [] {}) {
    return testing::RenderImage(width, height, kBlack, [&] {
      scene();
      outlines_.BeginMask(width, height);
      for (const ActorRenderView& view : chosen) {
        meshes_.DrawFlat(view, *view.mesh, view.pose, IdentityMat4(), kIdentity);
      }
      outlines_.EndMask();
      outlines_.Draw(colour, width_px);
    });
  }

  SkinnedMeshRenderer meshes_;
  OutlineRenderer outlines_;
};

struct BandCase {
  const char* label;
  // A pixel left of and above the square of pixels [20, 40) x [20, 40), and its alpha.
  int x;
  int y;
  float alpha;
};

void PrintTo(const BandCase& c, std::ostream* os) { *os << c.label; }

class OutlineBandTest : public OutlineRendererTest,
                        public ::testing::WithParamInterface<BandCase> {};

// Width 2: full out to 2 - 0.5 pixels from the nearest silhouette pixel, fading to nothing at
// 2 + 0.5; white over black shows the alpha.
TEST_P(OutlineBandTest, AlphaFollowsTheDistanceToTheNearestSilhouettePixel) {
  constexpr int kSize = 64;
  const RgbImage image =
      Render({PixelRectangle("square", 20, 20, 40, 40, kSize, kSize)}, kSize, kSize, kWhite, 2.0f);
  const int expected = static_cast<int>(std::lround(GetParam().alpha * 255.0f));
  const Rgb pixel = PixelAt(image, GetParam().x, GetParam().y);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(pixel[i], expected, 1) << "channel " << i;
}

INSTANTIATE_TEST_SUITE_P(Distances,
                         OutlineBandTest,
                         ::testing::Values(BandCase{"Inside", 30, 30, 0.0f},
                                           BandCase{"OnePixel", 19, 30, 1.0f},
                                           BandCase{"OnePixelAbove", 30, 19, 1.0f},
                                           BandCase{"RootTwo", 19, 19, 1.0f},
                                           BandCase{"TwoPixels", 18, 30, 0.5f},
                                           BandCase{"RootFive", 18, 19, 2.5f - std::sqrt(5.0f)},
                                           BandCase{"RootEight", 18, 18, 0.0f},
                                           BandCase{"ThreePixels", 17, 30, 0.0f},
                                           BandCase{"FarAway", 2, 2, 0.0f}),
                         testing::CaseLabel());

// The fetches beyond the image clamp to its border: the band reaches the border beside a
// silhouette that touches it, and the rest of the border stays clear.
TEST_F(OutlineRendererTest, SilhouetteAtTheBorderIsOutlinedAlongIt) {
  constexpr int kSize = 64;
  const RgbImage image =
      Render({PixelRectangle("square", 0, 20, 20, 40, kSize, kSize)}, kSize, kSize, kWhite, 2.0f);
  EXPECT_EQ(PixelAt(image, 0, 19), (Rgb{255, 255, 255}));
  EXPECT_EQ(PixelAt(image, 0, 40), (Rgb{255, 255, 255}));
  EXPECT_NEAR(PixelAt(image, 0, 18)[0], 128, 1);
  EXPECT_EQ(PixelAt(image, 20, 30), (Rgb{255, 255, 255}));
  for (int y = 0; y < kSize; ++y) {
    if (y >= 17 && y <= 42) continue;
    EXPECT_EQ(PixelAt(image, 0, y), (Rgb{0, 0, 0})) << "row " << y;
  }
  for (int y = 20; y < 40; ++y) EXPECT_EQ(PixelAt(image, 0, y), (Rgb{0, 0, 0})) << "row " << y;
}

// The mask is drawn without depth test and the band painted over everything: a character
// behind another is outlined over the one in front.
TEST_F(OutlineRendererTest, CharacterBehindAnotherIsStillOutlined) {
  constexpr int kSize = 64;
  // The front one near the eye (clip depth -0.5), the chosen one behind it (+0.5).
  const ActorRenderView front = PixelRectangle("front", 4, 4, 60, 60, kSize, kSize, -0.5f);
  const ActorRenderView behind = PixelRectangle("behind", 20, 20, 40, 40, kSize, kSize, 0.5f);
  const RgbImage image = Render({behind}, kSize, kSize, {1.0f, 0.0f, 0.0f}, 2.0f, [&] {
    meshes_.DrawFlat(front, *front.mesh, front.pose, IdentityMat4(), kIdentity);
  });
  EXPECT_EQ(PixelAt(image, 19, 30), (Rgb{255, 0, 0}));
  EXPECT_EQ(PixelAt(image, 30, 40), (Rgb{255, 0, 0}));
  EXPECT_EQ(PixelAt(image, 30, 30), (Rgb{255, 255, 255})) << "the front one, over the chosen";
  EXPECT_EQ(PixelAt(image, 10, 10), (Rgb{255, 255, 255})) << "the front one, away from it";
}

TEST_F(OutlineRendererTest, NewViewportSizeRemakesTheMask) {
  Render({PixelRectangle("square", 20, 20, 40, 40, 64, 64)}, 64, 64, kWhite, 2.0f);
  EXPECT_EQ(outlines_.mask_width(), 64);
  const unsigned int first = outlines_.mask_texture();
  const RgbImage image =
      Render({PixelRectangle("square", 10, 10, 20, 20, 48, 32)}, 48, 32, kWhite, 2.0f);
  EXPECT_EQ(outlines_.mask_width(), 48);
  EXPECT_EQ(outlines_.mask_height(), 32);
  EXPECT_FALSE(glIsTexture(first));
  GLint width = 0;
  GLint height = 0;
  glBindTexture(GL_TEXTURE_2D, outlines_.mask_texture());
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
  glBindTexture(GL_TEXTURE_2D, 0);
  EXPECT_EQ(width, 48);
  EXPECT_EQ(height, 32);
  EXPECT_EQ(PixelAt(image, 9, 15), (Rgb{255, 255, 255}));
  EXPECT_EQ(PixelAt(image, 20, 15), (Rgb{255, 255, 255}));
  EXPECT_NEAR(PixelAt(image, 15, 21)[0], 128, 1);
  EXPECT_EQ(PixelAt(image, 15, 15), (Rgb{0, 0, 0}));
}

TEST_F(OutlineRendererTest, DrawBeforeAnyMaskDoesNothing) {
  const RgbImage image =
      testing::RenderImage(32, 32, kBlack, [&] { outlines_.Draw(kWhite, 2.0f); });
  EXPECT_TRUE(
      std::all_of(image.pixels.begin(), image.pixels.end(), [](std::uint8_t v) { return v == 0; }));
}

// EndMask puts back the framebuffer, viewport and depth test; Draw leaves depth test and
// blending as it found them.
TEST_F(OutlineRendererTest, LeavesThePipelineStateAsItFoundIt) {
  OffscreenTarget target;
  for (const bool enabled : {true, false}) {
    SCOPED_TRACE(enabled ? "enabled before" : "disabled before");
    target.Bind(64, 48);
    glViewport(3, 4, 50, 40);
    const auto set = [enabled](GLenum capability) {
      if (enabled) {
        glEnable(capability);
      } else {
        glDisable(capability);
      }
    };
    set(GL_DEPTH_TEST);
    set(GL_BLEND);
    // The mask clears to transparent black; the caller's clear colour is its own.
    const std::array<GLfloat, 4> clear_colour = {0.25f, 0.5f, 0.75f, 1.0f};
    glClearColor(clear_colour[0], clear_colour[1], clear_colour[2], clear_colour[3]);
    outlines_.BeginMask(64, 48);
    std::array<GLfloat, 4> clear_in_mask{};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear_in_mask.data());
    EXPECT_EQ(clear_in_mask, clear_colour);
    outlines_.EndMask();
    GLint framebuffer = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    EXPECT_EQ(static_cast<unsigned int>(framebuffer), target.multisample_framebuffer());
    std::array<GLint, 4> viewport{};
    glGetIntegerv(GL_VIEWPORT, viewport.data());
    EXPECT_EQ(viewport, (std::array<GLint, 4>{3, 4, 50, 40}));
    EXPECT_EQ(glIsEnabled(GL_DEPTH_TEST) == GL_TRUE, enabled);
    outlines_.Draw(kWhite, 2.0f);
    EXPECT_EQ(glIsEnabled(GL_DEPTH_TEST) == GL_TRUE, enabled);
    EXPECT_EQ(glIsEnabled(GL_BLEND) == GL_TRUE, enabled);
  }
  target.Release();
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_BLEND);
}

TEST_F(OutlineRendererTest, ShutdownDeletesTheMask) {
  Render({PixelRectangle("square", 20, 20, 40, 40, 64, 64)}, 64, 64, kWhite, 2.0f);
  const unsigned int texture = outlines_.mask_texture();
  ASSERT_TRUE(glIsTexture(texture));
  outlines_.Shutdown();
  EXPECT_FALSE(glIsTexture(texture));
  EXPECT_EQ(outlines_.mask_texture(), 0u);
  EXPECT_EQ(outlines_.mask_width(), 0);
  const RgbImage image =
      testing::RenderImage(32, 32, kBlack, [&] { outlines_.Draw(kWhite, 2.0f); });
  EXPECT_TRUE(
      std::all_of(image.pixels.begin(), image.pixels.end(), [](std::uint8_t v) { return v == 0; }));
}

}  // namespace
}  // namespace quorvel
