/*
 * Renders the sky and the checkered floor off screen and checks the pixels, the depth or the
 * logged warnings. Most tests go through Render, which draws the sky and then, if asked, the floor
 * over a background of the horizon colour. To know what a pixel should show, they map it to a
 * floor point, or a floor point to its pixel, with the same view-projection matrix the frame was
 * drawn with. The last two tests compare whole images with approved ones.
 */
#include "SceneViews.h"
#include "pipeline/records/BackdropRenderView.h"
#include "render/EnvironmentRenderer.h"
#include "render/OffscreenTarget.h"
#include "support/CaseLabel.h"
#include "support/GlTestContext.h"
#include "support/GoldenImage.h"
#include "support/LogCapture.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace quorvel {
namespace {

using testing::Bytes;
using testing::GlTest;
using testing::PixelAt;
using testing::Rgb;
using testing::RgbImage;
using testing::Vec3;

// Four colours that no lighting or blending mixes up.
SceneColors DistinctColours() {
  SceneColors colours;
  colours.sky = {0.15f, 0.35f, 0.85f};
  colours.horizon = {0.85f, 0.55f, 0.25f};
  colours.floor_light = {0.7f, 0.7f, 0.7f};
  colours.floor_dark = {0.25f, 0.25f, 0.25f};
  return colours;
}

class EnvironmentRendererTest : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    // The base setup may have failed or skipped the test; Init must not run then, as it needs the
    // GL context.
    if (HasFatalFailure() || IsSkipped()) return;
    ASSERT_TRUE(environment_.Init());
  }

  void TearDown() override {
    environment_.Release();
    GlTest::TearDown();
  }

  RgbImage Render(const SceneCamera& camera,
                  const SceneColors& colours,
                  int width,
                  int height,
                  bool floor = true,
                  const SceneLighting& lighting = SceneLighting{}) {
    // The floor takes the whole frame, camera and lighting, while the sky needs only the camera.
    // Since the background is the horizon colour, a pixel that nothing draws comes out in that
    // colour too.
    SceneFrame frame = testing::FrameOf(camera);
    frame.lighting = lighting;
    return testing::RenderImage(width, height, colours.horizon, [&] {
      environment_.DrawSky(camera, colours);
      if (floor) environment_.DrawFloor(frame, colours);
    });
  }

  EnvironmentRenderer environment_;
};

TEST_F(EnvironmentRendererTest, FarFloorIsTheHorizonColourAndMeetsTheSkyWithoutASeam) {
  constexpr int kWidth = 320;
  constexpr int kHeight = 240;
  const SceneColors colours = DistinctColours();
  // Eye height, looking level: the horizon runs between the two middle rows.
  const SceneCamera camera =
      testing::LookingAt({0.3f, 0.2f, 1.6f}, {20.3f, 30.2f, 1.6f}, kWidth, kHeight);
  const RgbImage image = Render(camera, colours, kWidth, kHeight);
  const Mat4f view_proj = testing::FrameOf(camera).view_proj;
  const Rgb horizon = Bytes(colours.horizon);
  int far_pixels = 0;
  // Rows count from the top. With a level view every pixel from row 120 down looks below the
  // horizon, so its ray meets the floor and FloorPointAt has a point to return.
  for (int y = kHeight / 2; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const Vec3 p = testing::FloorPointAt(view_proj, kWidth, kHeight, x, y);
      // The floor lies at z = 0, so the eye's own height is the vertical leg. This is the straight
      // distance from the eye, not the distance along the floor.
      const float distance = std::hypot(p[0] - camera.eye[0], p[1] - camera.eye[1], camera.eye[2]);
      if (distance < 36.0f) continue;
      ++far_pixels;
      ASSERT_EQ(PixelAt(image, x, y), horizon) << "pixel " << x << ", " << y;
    }
  }
  // Guards against a pass in which the loop skipped nearly every pixel.
  EXPECT_GT(far_pixels, 1000);
  // Rows 119 and 120 lie on either side of the horizon: the last of the sky and the first of the
  // floor.
  for (int x = 0; x < kWidth; ++x) {
    ASSERT_EQ(PixelAt(image, x, kHeight / 2 - 1), PixelAt(image, x, kHeight / 2)) << "column " << x;
  }
  // Nearer, the floor is not fogged away.
  EXPECT_NE(PixelAt(image, kWidth / 2, kHeight - 1), horizon);
}

// One view of the sky. The target is an offset from the eye, so it acts as the view direction, and
// the up vector must not be parallel to it; that is why the vertical views use +Y.
struct SkyCase {
  std::string label;
  Vec3 target;
  Vec3 up;
  // Rows from this fraction of the height down show exactly the horizon colour; above them
  // the sky blends toward the zenith colour.
  float horizon_from;
  // Every pixel is exactly the zenith colour.
  bool all_sky;
};

void PrintTo(const SkyCase& c, std::ostream* os) { *os << c.label; }

class SkyTest : public EnvironmentRendererTest, public ::testing::WithParamInterface<SkyCase> {};

TEST_P(SkyTest, IsTheHorizonColourAtAndBelowTheHorizonAndTheSkyColourHigh) {
  constexpr int kSize = 96;
  const SkyCase& c = GetParam();
  const SceneColors colours = DistinctColours();
  const SceneCamera camera =
      testing::LookingAt({1.0f, 2.0f, 1.5f},
                         {1.0f + c.target[0], 2.0f + c.target[1], 1.5f + c.target[2]},
                         kSize,
                         kSize,
                         45.0f,
                         c.up);
  // Drawn without the floor, which would otherwise cover the part of the sky below the horizon.
  const RgbImage image = Render(camera, colours, kSize, kSize, false);
  const Rgb sky = Bytes(colours.sky);
  const Rgb horizon = Bytes(colours.horizon);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      // Checked first, so horizon_from is not read for a view that is all sky.
      if (c.all_sky) {
        ASSERT_EQ(PixelAt(image, x, y), sky) << x << ", " << y;
      } else if (y >= static_cast<int>(c.horizon_from * kSize)) {
        // For the level view 0.5 * 96 gives 48: rows 48 to 95 must be exactly the horizon colour.
        // Looking straight down the limit is row 0, so the whole image is checked here.
        ASSERT_EQ(PixelAt(image, x, y), horizon) << x << ", " << y;
      } else {
        // The level view reaches only about 22 degrees above the horizon at its top row, where the
        // blend must not have arrived at the zenith colour yet.
        ASSERT_NE(PixelAt(image, x, y), sky) << x << ", " << y;
      }
    }
  }
}

const SkyCase kSkyCases[] = {
    {"StraightUp", {0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f}, 0.0f, true},
    {"Level", {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, 0.5f, false},
    {"StraightDown", {0.0f, 0.0f, -1.0f}, {0.0f, 1.0f, 0.0f}, 0.0f, false},
};

INSTANTIATE_TEST_SUITE_P(Views, SkyTest, ::testing::ValuesIn(kSkyCases), testing::CaseLabel());

// Lighting that is the same on every point of the floor: no specular or rim, which change with
// the direction to the eye.
SceneLighting EvenLighting() {
  SceneLighting lighting;
  lighting.specular = 0.0f;
  lighting.rim = 0.0f;
  return lighting;
}

// Looking straight down on the squares around the origin.
SceneCamera TopDown(int size) {
  // From 4 above the floor, a 60 degree view reaches 4 * tan(30), about 2.3, to each side of (1,
  // 1). That shows roughly -1.3 to 3.3 on both axes, so the sampled squares and both axis lines
  // are in the picture. Up is +Y because the view runs along Z.
  return testing::LookingAt({1.0f, 1.0f, 4.0f}, {1.0f, 1.0f, 0.0f}, size, size, 60.0f, {0, 1, 0});
}

TEST_F(EnvironmentRendererTest, SquareFromTheOriginIsDarkAndItsNeighboursLight) {
  constexpr int kSize = 200;
  const SceneCamera camera = TopDown(kSize);
  const RgbImage image = Render(camera, DistinctColours(), kSize, kSize, true, EvenLighting());
  const Mat4f view_proj = testing::FrameOf(camera).view_proj;
  const auto at = [&](float x, float y) {
    return testing::Brightness(
        PixelAt(image, testing::PixelOf(view_proj, kSize, kSize, {x, y, 0})));
  };
  // The samples sit in the middle of their squares, clear of the edges and the axis lines. One
  // step along either axis must change the colour by a wide margin.
  EXPECT_LT(at(0.5f, 0.5f) + 100, at(1.5f, 0.5f));
  EXPECT_LT(at(0.5f, 0.5f) + 100, at(0.5f, 1.5f));
  // A diagonal step crosses two edges and so comes back to the same colour. Exact equality is
  // possible only because the lighting is even.
  EXPECT_EQ(at(0.5f, 0.5f), at(1.5f, 1.5f));
}

TEST_F(EnvironmentRendererTest, EqualFloorColoursShowNoChecksButKeepTheAxisTints) {
  constexpr int kSize = 200;
  SceneColors colours = DistinctColours();
  colours.floor_dark = colours.floor_light;
  const SceneCamera camera = TopDown(kSize);
  const RgbImage image = Render(camera, colours, kSize, kSize, true, EvenLighting());
  const Mat4f view_proj = testing::FrameOf(camera).view_proj;
  const auto at = [&](float x, float y) {
    return PixelAt(image, testing::PixelOf(view_proj, kSize, kSize, {x, y, 0}));
  };
  const Rgb centre = at(0.5f, 0.5f);
  // One step in x, one in y and one diagonal: with checks, the first two would differ from the
  // centre.
  for (const auto& [x, y] : {std::pair{1.5f, 0.5f}, std::pair{0.5f, 1.5f}, std::pair{1.5f, 1.5f}}) {
    EXPECT_EQ(at(x, y), centre) << x << ", " << y;
  }
  // On the X axis red rises over green; on the Y axis green rises over red.
  const Rgb x_axis = at(1.5f, 0.0f);
  // The Y axis is the line x = 0, just as the X axis sample above lies on y = 0.
  const Rgb y_axis = at(0.0f, 1.5f);
  const Rgb open = at(1.5f, 0.5f);
  // Compared with the open floor's own difference between the channels, so a tint that the
  // lighting gives the whole floor does not count as an axis tint.
  EXPECT_GT(x_axis[0] - x_axis[1], open[0] - open[1] + 20);
  EXPECT_GT(y_axis[1] - y_axis[0], open[1] - open[0] + 20);
}

// The view leans about 8.5 degrees from the vertical and the image corners add about 30, so every
// pixel's ray meets the floor from below. A floor hidden from that side would leave pixels at the
// cleared depth.
TEST_F(EnvironmentRendererTest, CameraBelowTheFloorSeesIt) {
  constexpr int kSize = 64;
  const SceneColors colours = DistinctColours();
  const SceneCamera camera =
      testing::LookingAt({0.5f, 0.5f, -3.0f}, {0.7f, 0.9f, 0.0f}, kSize, kSize, 45.0f, {0, 1, 0});
  const SceneFrame frame = testing::FrameOf(camera);
  // The target is used directly because the check needs depth values, which the images from Render
  // do not carry.
  OffscreenTarget target;
  target.Bind(kSize, kSize);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  environment_.DrawSky(camera, colours);
  environment_.DrawFloor(frame, colours);
  const std::vector<float> depth = target.ReadDepth();
  target.Release();
  // Depth is cleared to 1.0, the far plane; a smaller value means that something was drawn at that
  // pixel.
  for (std::size_t i = 0; i < depth.size(); ++i) ASSERT_LT(depth[i], 1.0f) << "pixel " << i;
}

// A point light's reach ends at its range; the floor is brightest straight below it.
TEST_F(EnvironmentRendererTest, PointLightLightsTheFloorOnlyWithinItsRange) {
  constexpr int kSize = 200;
  constexpr float kRange = 3.0f;
  const Vec3 light = {5.0f, 4.0f, 1.0f};
  SceneColors colours = DistinctColours();
  colours.floor_dark = colours.floor_light;
  const SceneCamera camera =
      testing::LookingAt({5.0f, 4.0f, 4.0f}, {5.0f, 4.0f, 0.0f}, kSize, kSize, 90.0f, {0, 1, 0});
  SceneFrame frame = testing::FrameOf(camera);
  // Both images are rendered with a black key light, so the point light is the only difference
  // between them and has room to brighten the floor.
  frame.lighting.key_colour = {0.0f, 0.0f, 0.0f};
  const auto render = [&](const SceneFrame& f) {
    return testing::RenderImage(
        kSize, kSize, colours.horizon, [&] { environment_.DrawFloor(f, colours); });
  };
  const RgbImage without = render(frame);
  frame.lighting.point_count = 1;
  frame.lighting.point_lights[0] = {light, {2.0f, 1.5f, 1.0f}, kRange};
  const RgbImage with = render(frame);

  int beyond = 0;
  int brightest = -1;
  std::array<int, 2> brightest_at{};
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const Vec3 p = testing::FloorPointAt(frame.view_proj, kSize, kSize, x, y);
      // The light hangs 1 above the floor, so a range of 3 reaches sqrt(9 - 1), about 2.83, from
      // the point below it. The camera sees 4 to each side, which leaves more than half of the
      // image out of reach.
      const float distance = std::hypot(p[0] - light[0], p[1] - light[1], light[2]);
      // The 2 % margin leaves out pixels between 3.0 and 3.06, where rounding could put them on
      // either side of the range.
      if (distance > kRange * 1.02f) {
        ++beyond;
        ASSERT_EQ(PixelAt(with, x, y), PixelAt(without, x, y)) << x << ", " << y;
      }
      // Only a strictly brighter pixel replaces the best so far, so among equals the first in row
      // order stays. Starting at -1 lets even a black pixel be taken.
      if (testing::Brightness(PixelAt(with, x, y)) > brightest) {
        brightest = testing::Brightness(PixelAt(with, x, y));
        brightest_at = {x, y};
      }
    }
  }
  EXPECT_GT(beyond, 1000);
  const auto below = testing::PixelOf(frame.view_proj, kSize, kSize, {light[0], light[1], 0.0f});
  // Adding 0.5 turns a pixel index into the pixel's centre, the scale PixelOf works in. The image
  // spans 8 units in 200 pixels, so 1.5 pixels allow 0.06 units on the floor.
  EXPECT_NEAR(brightest_at[0] + 0.5f, below[0], 1.5f);
  EXPECT_NEAR(brightest_at[1] + 0.5f, below[1], 1.5f);
  EXPECT_GT(brightest,
            testing::Brightness(PixelAt(without, brightest_at[0], brightest_at[1])) + 100);
}

TEST_F(EnvironmentRendererTest, DrawsNothingAfterRelease) {
  // TearDown releases a second time, so Release also has to cope with being called twice.
  environment_.Release();
  testing::LogCapture log;
  const SceneColors colours = DistinctColours();
  const SceneCamera camera = testing::OrbitStartCamera(32, 32);
  const RgbImage image = Render(camera, colours, 32, 32);
  // Render calls each draw method once, and each must warn exactly once instead of drawing.
  EXPECT_EQ(log.Count("warning|EnvironmentRenderer::DrawSky called without initialization."), 1);
  EXPECT_EQ(log.Count("warning|EnvironmentRenderer::DrawFloor called without initialization."), 1);
  // Near the bottom of the image, the background must still show through.
  EXPECT_EQ(PixelAt(image, 16, 30), Bytes(colours.horizon));
}

// The Scene window's first view: the orbit camera's start, 45 degrees.
TEST_F(EnvironmentRendererTest, OrbitStartViewInTheDefaultColours) {
  const SceneCamera camera = testing::OrbitStartCamera(480, 270);
  EXPECT_TRUE(
      testing::MatchesGolden("environment_default", Render(camera, SceneColors{}, 480, 270)));
}

TEST_F(EnvironmentRendererTest, OrbitStartViewWithALightBackdrop) {
  // The colours come from a default-constructed backdrop record, so changing those defaults
  // changes this image too.
  const BackdropRenderView backdrop;
  SceneColors colours;
  colours.sky = backdrop.sky;
  colours.horizon = backdrop.horizon;
  colours.floor_light = backdrop.floor_light;
  // A checkered backdrop floor: its dark squares are the floor colour times 0.85.
  for (int i = 0; i < 3; ++i) colours.floor_dark[i] = backdrop.floor_light[i] * 0.85f;
  const SceneCamera camera = testing::OrbitStartCamera(480, 270);
  EXPECT_TRUE(testing::MatchesGolden("environment_backdrop", Render(camera, colours, 480, 270)));
}

}  // namespace
}  // namespace quorvel
