#include "SceneViews.h"
#include "ShadowScene.h"
#include "render/EnvironmentRenderer.h"
#include "render/FitShadowMatrix.h"
#include "render/ShadowMap.h"
#include "support/GlTestContext.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace quorvel {
namespace {

using testing::GlTest;
using testing::Vec3;

GLint TextureParameter(GLenum name) {
  GLint value = 0;
  glGetTexParameteriv(GL_TEXTURE_2D, name, &value);
  return value;
}

GLint LevelParameter(GLenum name) {
  GLint value = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, name, &value);
  return value;
}

class ShadowMapTest : public GlTest {
 protected:
  void TearDown() override {
    map_.Release();
    GlTest::TearDown();
  }

  ShadowMap map_;
};

TEST_F(ShadowMapTest, IsAFilteredComparisonDepthTextureWithALitBorder) {
  map_.Create(64);
  ASSERT_NE(map_.texture(), 0u);
  glBindTexture(GL_TEXTURE_2D, map_.texture());
  EXPECT_EQ(LevelParameter(GL_TEXTURE_WIDTH), 64);
  EXPECT_EQ(LevelParameter(GL_TEXTURE_HEIGHT), 64);
  EXPECT_EQ(LevelParameter(GL_TEXTURE_INTERNAL_FORMAT), GL_DEPTH_COMPONENT24);
  EXPECT_EQ(TextureParameter(GL_TEXTURE_MIN_FILTER), GL_LINEAR);
  EXPECT_EQ(TextureParameter(GL_TEXTURE_MAG_FILTER), GL_LINEAR);
  EXPECT_EQ(TextureParameter(GL_TEXTURE_WRAP_S), GL_CLAMP_TO_BORDER);
  EXPECT_EQ(TextureParameter(GL_TEXTURE_WRAP_T), GL_CLAMP_TO_BORDER);
  EXPECT_EQ(TextureParameter(GL_TEXTURE_COMPARE_MODE), GL_COMPARE_REF_TO_TEXTURE);
  EXPECT_EQ(TextureParameter(GL_TEXTURE_COMPARE_FUNC), GL_LEQUAL);
  float border[4] = {0, 0, 0, 0};
  glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
  EXPECT_EQ(border[0], 1.0f);
  glBindTexture(GL_TEXTURE_2D, 0);

  glBindFramebuffer(GL_FRAMEBUFFER, map_.framebuffer());
  EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum{GL_FRAMEBUFFER_COMPLETE});
  GLint draw_buffer = -1;
  glGetIntegerv(GL_DRAW_BUFFER, &draw_buffer);
  EXPECT_EQ(draw_buffer, GL_NONE);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

TEST_F(ShadowMapTest, BeginMakesTheMapOnceAndAgainOnlyForAnotherSize) {
  map_.Begin(32);
  const unsigned int first = map_.texture();
  GLint viewport[4] = {};
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[2], 32);
  EXPECT_TRUE(glIsEnabled(GL_POLYGON_OFFSET_FILL));
  GLint bound = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
  EXPECT_EQ(static_cast<unsigned int>(bound), map_.framebuffer());
  map_.End();
  EXPECT_FALSE(glIsEnabled(GL_POLYGON_OFFSET_FILL));
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
  EXPECT_EQ(bound, 0);

  map_.Begin(32);
  map_.End();
  EXPECT_EQ(map_.texture(), first);
  map_.Begin(16);
  map_.End();
  EXPECT_EQ(map_.size(), 16);
  glBindTexture(GL_TEXTURE_2D, map_.texture());
  EXPECT_EQ(LevelParameter(GL_TEXTURE_WIDTH), 16);
  glBindTexture(GL_TEXTURE_2D, 0);
}

TEST_F(ShadowMapTest, ReleaseDeletesEverything) {
  map_.Create(16);
  const unsigned int texture = map_.texture();
  const unsigned int framebuffer = map_.framebuffer();
  map_.Release();
  EXPECT_EQ(map_.size(), 0);
  EXPECT_EQ(map_.texture(), 0u);
  EXPECT_EQ(map_.framebuffer(), 0u);
  EXPECT_FALSE(glIsTexture(texture));
  EXPECT_FALSE(glIsFramebuffer(framebuffer));
}

// The crate's shadow on the floor, looked up through the floor program: the light comes from
// -Y at about 53 degrees, so the light's across axis is world X and the shadow falls toward +Y.
class ShadowLookupTest : public GlTest {
 protected:
  static constexpr std::array<float, 2> kCrateCentre = {1.5f, 1.5f};
  static constexpr float kCrateTop = 0.5f;

  void SetUp() override {
    GlTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    ASSERT_TRUE(environment_.Init());
    colours_.floor_light = {0.6f, 0.6f, 0.6f};
    colours_.floor_dark = {0.45f, 0.45f, 0.45f};
    const float length = std::sqrt(0.6f * 0.6f + 0.8f * 0.8f);
    to_light_ = {0.0f, -0.6f / length, 0.8f / length};
    const std::vector<ActorRenderView> actors = {testing::AlignedCrate(kCrateCentre)};
    const ShadowCamera camera = FitShadowMatrix(actors, to_light_);
    ASSERT_TRUE(camera.valid);
    light_ = camera.light_view_proj;
    testing::DrawCasterDepth(map_, actors[0], light_);
  }

  void TearDown() override {
    environment_.Release();
    map_.Release();
    GlTest::TearDown();
  }

  // The floor drawn through `frame`, with or without the crate's shadow.
  testing::RgbImage Floor(SceneFrame frame, bool shadowed, int width, int height) {
    frame.lighting.key_direction = to_light_;
    frame.light_view_proj = light_;
    frame.shadow_texture = shadowed ? map_.texture() : 0;
    return testing::RenderImage(
        width, height, colours_.horizon, [&] { environment_.DrawFloor(frame, colours_); });
  }

  // Where the floor meets the line from `p` away from the light.
  Vec3 AlongTheLight(const Vec3& p) const {
    const float t = p[2] / to_light_[2];
    return {p[0] - to_light_[0] * t, p[1] - to_light_[1] * t, 0.0f};
  }

  EnvironmentRenderer environment_;
  SceneColors colours_;
  ShadowMap map_;
  Vec3 to_light_{};
  Mat4f light_{};
};

TEST_F(ShadowLookupTest, ShadowsTheFloorBehindTheCrateOnly) {
  constexpr int kWidth = 320;
  constexpr int kHeight = 240;
  const SceneCamera camera =
      testing::LookingAt({1.5f, -1.5f, 5.0f}, {1.5f, 1.5f, 0.0f}, kWidth, kHeight);
  const SceneFrame frame = testing::FrameOf(camera);
  const testing::RgbImage lit = Floor(frame, false, kWidth, kHeight);
  const testing::RgbImage shadowed = Floor(frame, true, kWidth, kHeight);

  const Vec3 top_centre = {kCrateCentre[0], kCrateCentre[1], kCrateTop};
  const Vec3 behind = AlongTheLight(top_centre);
  // The same distance from the crate's base centre toward the light.
  const Vec3 before = {2 * kCrateCentre[0] - behind[0], 2 * kCrateCentre[1] - behind[1], 0.0f};
  // Beyond the light's square, whose half-size here is 1.5 m.
  const Vec3 outside = {kCrateCentre[0] + 2.6f, kCrateCentre[1], 0.0f};

  const auto at = [&](const testing::RgbImage& image, const Vec3& p) {
    return testing::PixelAt(image, testing::PixelOf(frame.view_proj, kWidth, kHeight, p));
  };
  EXPECT_LT(testing::Brightness(at(shadowed, behind)) + 60, testing::Brightness(at(lit, behind)));
  EXPECT_EQ(at(shadowed, before), at(lit, before));
  EXPECT_EQ(at(shadowed, outside), at(lit, outside));
}

// Across the shadow's edge along the light's X axis, with a camera that looks through the
// light's own projection, zoomed so that one shadow texel spans four pixels: the nine filtered
// comparisons 1.5 texels apart blend over about four texels.
TEST_F(ShadowLookupTest, EdgeIsSoftOverThreeToFourTexels) {
  constexpr int kWidth = 256;
  constexpr int kHeight = 16;
  constexpr float kPixelsPerTexel = 4.0f;
  // The crate's side at +X casts the edge; this floor point lies on it, behind the crate.
  const Vec3 edge = {kCrateCentre[0] + 0.5f, AlongTheLight({0, kCrateCentre[1], kCrateTop})[1], 0};
  const std::array<float, 2> edge_ndc = [&] {
    const auto pixel = testing::PixelOf(light_, 2, 2, edge);
    return std::array<float, 2>{pixel[0] - 1.0f, 1.0f - pixel[1]};
  }();
  const float zoom = kPixelsPerTexel * kShadowMapSize / kWidth;
  Mat4f crop = IdentityMat4();
  crop[0] = zoom;
  crop[5] = zoom;
  crop[12] = -zoom * edge_ndc[0];
  crop[13] = -zoom * edge_ndc[1];
  SceneFrame frame;
  MultiplyMat4(frame.view_proj, crop, light_);
  frame.eye = {edge[0], edge[1], 2.0f};

  const testing::RgbImage lit = Floor(frame, false, kWidth, kHeight);
  const testing::RgbImage shadowed = Floor(frame, true, kWidth, kHeight);
  const int row = kHeight / 2;
  int darkest = 3 * 255;
  for (int x = 0; x < kWidth; ++x) {
    darkest = std::min(darkest, testing::Brightness(testing::PixelAt(shadowed, x, row)));
  }
  int intermediate = 0;
  for (int x = 0; x < kWidth; ++x) {
    const int value = testing::Brightness(testing::PixelAt(shadowed, x, row));
    const int open = testing::Brightness(testing::PixelAt(lit, x, row));
    if (value > darkest + 3 && value < open - 3) ++intermediate;
  }
  const float texels = static_cast<float>(intermediate) / kPixelsPerTexel;
  EXPECT_GE(texels, 2.5f);
  EXPECT_LE(texels, 4.5f);
  // The shadow lies left of the edge, the open floor right of it.
  EXPECT_EQ(testing::PixelAt(shadowed, kWidth - 4, row), testing::PixelAt(lit, kWidth - 4, row));
  EXPECT_EQ(testing::Brightness(testing::PixelAt(shadowed, 4, row)), darkest);
}

}  // namespace
}  // namespace quorvel
