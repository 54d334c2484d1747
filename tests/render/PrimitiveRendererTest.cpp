/*
 * Draws lines, axes, spheres and frustums into small offscreen images and checks the pixels, the
 * log or a golden image. A drawing sequence runs inside the callback given to RenderImage: Begin
 * takes the frame, the draw calls follow, and End closes the batch. The main fixture owns one
 * renderer, initialised once the GL context is up and released before the context goes away. The
 * misuse tests break that order on a renderer of their own and count the resulting warnings. The
 * shadow and studio tests add the floor or sky from EnvironmentRenderer, so the primitives are
 * seen inside a scene.
 */
#include "SceneViews.h"
#include "ShadowScene.h"
#include "render/EnvironmentRenderer.h"
#include "render/PrimitiveRenderer.h"
#include "support/CaseLabel.h"
#include "support/GlTestContext.h"
#include "support/GoldenImage.h"
#include "support/LogCapture.h"
#include "support/StudioCamera.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

namespace quorvel {
namespace {

using testing::GlTest;
using testing::PixelAt;
using testing::RgbImage;
using testing::Vec3;

constexpr Vec3 kBlack = {0.0f, 0.0f, 0.0f};
constexpr Vec3 kWhite = {1.0f, 1.0f, 1.0f};

class PrimitiveRendererTest : public GlTest {
 protected:
  // A fatal failure in the base SetUp only returns from that function, so the flags are checked
  // here before Init touches GL.
  void SetUp() override {
    GlTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    ASSERT_TRUE(primitives_.Init());
  }

  // The GL objects need a current context to be deleted, so Release comes before the base
  // TearDown. gtest runs TearDown even when SetUp failed or skipped, so Release can meet a
  // renderer that was never initialised.
  void TearDown() override {
    primitives_.Release();
    GlTest::TearDown();
  }

  PrimitiveRenderer primitives_;
};

// Lines in clip space: the frame's view-projection is the identity.
TEST_F(PrimitiveRendererTest, EachLineComesOutAtItsOwnWidth) {
  constexpr int kSize = 64;
  const SceneFrame frame;
  const float widths[3] = {2.0f, 1.5f, 2.0f};
  const float heights[3] = {0.5f, 0.02f, -0.5f};
  const RgbImage image = testing::RenderImage(kSize, kSize, kBlack, [&] {
    // The three lines share one Begin and End, so a batch that kept a single width for its lines
    // would fail on the middle one.
    primitives_.Begin(frame);
    for (int i = 0; i < 3; ++i) {
      primitives_.DrawLine({-0.9f, heights[i], 0.0f}, {0.9f, heights[i], 0.0f}, kWhite, widths[i]);
    }
    primitives_.End();
  });
  for (int i = 0; i < 3; ++i) {
    // Clip height runs up and rows run down: 0.5 gives row 16, 0.02 gives 31.36 cut to 31, and
    // -0.5 gives 48. The windows of 6 rows each way, 10 to 22, 25 to 37 and 42 to 54, do not
    // overlap, so each sum sees one line.
    const int centre = static_cast<int>((1.0f - heights[i]) / 2.0f * kSize);
    // The lines run from about column 3 to column 61, so these columns stay clear of the ends.
    for (const int x : {10, 32, 50}) {
      float coverage = 0;
      // White on black makes a pixel's value its covered fraction, so the sum down a column is the
      // line's width in pixels, however the line straddles the rows. The tolerance of 0.25 still
      // tells 1.5 from 2.
      for (int y = centre - 6; y <= centre + 6; ++y) coverage += PixelAt(image, x, y)[1] / 255.0f;
      EXPECT_NEAR(coverage, widths[i], 0.25f) << "line " << i << ", column " << x;
    }
  }
}

TEST_F(PrimitiveRendererTest, IdentityFrustumHasItsApexSquareAtTheOriginLookingAlongZ) {
  constexpr int kSize = 160;
  const SceneCamera camera =
      testing::LookingAt({0.7f, -0.9f, 0.1f}, {0.0f, 0.0f, 0.02f}, kSize, kSize);
  const SceneFrame frame = testing::FrameOf(camera);
  const RgbImage image = testing::RenderImage(kSize, kSize, kBlack, [&] {
    primitives_.Begin(frame);
    primitives_.DrawFrustum(IdentityMat4(), kWhite);
    primitives_.End();
  });
  // The brightest pixel around where a point lands.
  const auto covered = [&](const Vec3& p) {
    const auto pixel = testing::PixelOf(frame.view_proj, kSize, kSize, p);
    // The margin of 2 pixels keeps the 3 x 3 search below inside the image.
    const auto inside = [&](float v) { return v >= 2.0f && v < static_cast<float>(kSize) - 2.0f; };
    EXPECT_TRUE(inside(pixel[0]) && inside(pixel[1])) << pixel[0] << ", " << pixel[1];
    // A point outside the image gives -1, which fails both the brightness checks and the checks
    // for exactly 0, so a badly aimed camera cannot pass as an empty spot.
    if (!inside(pixel[0]) || !inside(pixel[1])) return -1;
    int best = 0;
    // The projected point is cut to a whole pixel and a thin line may pass just beside it, so the
    // brightest of the nine neighbours counts.
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        best = std::max(
            best,
            PixelAt(image, static_cast<int>(pixel[0]) + dx, static_cast<int>(pixel[1]) + dy)[0]);
      }
    }
    return best;
  };
  // The two signs visit the four corners of both squares: half side 0.05 at z = 0 and half side
  // 0.15 at z = 0.3.
  for (const float sx : {-1.0f, 1.0f}) {
    for (const float sy : {-1.0f, 1.0f}) {
      EXPECT_GT(covered({0.05f * sx, 0.05f * sy, 0.0f}), 128) << sx << ", " << sy;
      EXPECT_GT(covered({0.15f * sx, 0.15f * sy, 0.3f}), 128) << sx << ", " << sy;
    }
  }
  // Where the far square would be if the frustum looked along -Z.
  EXPECT_EQ(covered({0.15f, 0.15f, -0.3f}), 0);
  EXPECT_EQ(covered({-0.15f, -0.15f, -0.3f}), 0);
}

// One call sequence that breaks the Init, Begin, draw, End order, with the warning it must log.
struct MisuseCase {
  std::string label;
  // Initialise the renderer first.
  bool initialised;
  std::function<void(PrimitiveRenderer&, const SceneFrame&)> act;
  // Only the method's name; the test builds the full log line around it.
  std::string warning;
  // The exact number of times the warning appears, so a repeated warning fails as well as a
  // missing one.
  int count;
};

// gtest finds this by its name and prints the label; without it a failure would show the parameter
// as raw bytes.
void PrintTo(const MisuseCase& c, std::ostream* os) { *os << c.label; }

class PrimitiveMisuseTest : public GlTest, public ::testing::WithParamInterface<MisuseCase> {};

TEST_P(PrimitiveMisuseTest, WarnsAndDrawsNothing) {
  const MisuseCase& c = GetParam();
  // A local renderer, because some cases need one that has not been initialised.
  PrimitiveRenderer renderer;
  if (c.initialised) {
    ASSERT_TRUE(renderer.Init());
  }
  testing::LogCapture log;
  const SceneFrame frame;
  const RgbImage image = testing::RenderImage(16, 16, kBlack, [&] { c.act(renderer, frame); });
  // Runs for each case that gets this far, so Release is also called on a renderer that never had
  // Init and on one the case has already released.
  renderer.Release();
  EXPECT_EQ(
      log.Count("warning|PrimitiveRenderer::" + c.warning + " called without initialization."),
      c.count)
      << log.Text();
  // The image was cleared to black, so a single non-zero byte means that something was drawn.
  EXPECT_TRUE(std::all_of(image.pixels.begin(), image.pixels.end(), [](auto v) { return v == 0; }));
}

// This line would cross the middle half of the 16-pixel image, so it would show if it were drawn.
constexpr Vec3 kFrom = {-0.5f, 0.0f, 0.0f};
constexpr Vec3 kTo = {0.5f, 0.0f, 0.0f};

const MisuseCase kMisuses[] = {
    {"LineBeforeBegin",
     true,
     [](PrimitiveRenderer& r, const SceneFrame& f) {
       r.DrawLine(kFrom, kTo, kWhite, 3.0f);
       // The refused line must not be kept and drawn by the next batch; this empty Begin and End
       // would bring it out.
       r.Begin(f);
       r.End();
     },
     "DrawLine",
     1},
    {"AxesBeforeBegin",
     true,
     [](PrimitiveRenderer& r, const SceneFrame&) {
       // Each axis goes through DrawLine, so the warnings carry that name and there are three of
       // them.
       r.DrawAxes({0, 0, 0}, 0.5f);
     },
     "DrawLine",
     3},
    {"SphereBeforeBegin",
     true,
     [](PrimitiveRenderer& r, const SceneFrame&) {
       r.DrawSphere({0, 0, 0}, 0.5f, kWhite);
     },
     "DrawSphere",
     1},
    {"FrustumBeforeBegin",
     true,
     [](PrimitiveRenderer& r, const SceneFrame&) { r.DrawFrustum(IdentityMat4(), kWhite); },
     "DrawFrustum",
     1},
    {"LineAfterAnEndWithoutLines",
     true,
     [](PrimitiveRenderer& r, const SceneFrame& f) {
       r.Begin(f);
       // End has no lines to draw here but must still close the batch, or the next DrawLine would
       // be accepted and drawn by the second End.
       r.End();
       r.DrawLine(kFrom, kTo, kWhite, 3.0f);
       r.End();
     },
     "DrawLine",
     1},
    {"SphereAfterEnd",
     true,
     [](PrimitiveRenderer& r, const SceneFrame& f) {
       r.Begin(f);
       r.End();
       r.DrawSphere({0, 0, 0}, 0.5f, kWhite);
     },
     "DrawSphere",
     1},
    {"SphereBeforeInit",
     false,
     [](PrimitiveRenderer& r, const SceneFrame& f) {
       // Begin without Init must not open a batch. Only the DrawSphere message is counted;
       // whatever Begin or End logs is not checked.
       r.Begin(f);
       r.DrawSphere({0, 0, 0}, 0.5f, kWhite);
       r.End();
     },
     "DrawSphere",
     1},
    {"FrustumAfterRelease",
     true,
     [](PrimitiveRenderer& r, const SceneFrame& f) {
       r.Begin(f);
       // Release in the middle of a batch must end it, so the frustum is refused although no End
       // came before it.
       r.Release();
       r.DrawFrustum(IdentityMat4(), kWhite);
       r.End();
     },
     "DrawFrustum",
     1},
};

// The last argument turns a case into its test name; gtest needs those names unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Calls,
                         PrimitiveMisuseTest,
                         ::testing::ValuesIn(kMisuses),
                         testing::CaseLabel());

// A sphere in the crate's shadow comes out the same with and without the shadow texture, while
// the floor around it darkens.
TEST_F(PrimitiveRendererTest, SpheresReceiveNoShadows) {
  constexpr int kSize = 160;
  EnvironmentRenderer environment;
  ASSERT_TRUE(environment.Init());
  const float length = std::sqrt(0.6f * 0.6f + 0.8f * 0.8f);
  // Points toward the light, which stands on the -y side and above, so shadows fall toward +y,
  // where the sphere is placed.
  const Vec3 to_light = {0.0f, -0.6f / length, 0.8f / length};
  const std::vector<ActorRenderView> actors = {testing::AlignedCrate({0.0f, 0.0f})};
  const ShadowCamera light = FitShadowMatrix(actors, to_light);
  ASSERT_TRUE(light.valid);
  ShadowMap map;
  testing::DrawCasterDepth(map, actors[0], light.light_view_proj);

  // Behind the crate, low enough that the crate hides it from the light.
  const Vec3 centre = {0.0f, 0.4f, 0.1f};
  const SceneCamera camera = testing::LookingAt({0.0f, 2.0f, 1.5f}, centre, kSize, kSize);
  SceneFrame frame = testing::FrameOf(camera);
  frame.lighting.key_direction = to_light;
  frame.light_view_proj = light.light_view_proj;
  const SceneColors colours;
  // The shadow texture is the only thing that changes between the two renders, so a difference in
  // the pixels comes from shadows.
  const auto render = [&](unsigned int shadow_texture) {
    frame.shadow_texture = shadow_texture;
    return testing::RenderImage(kSize, kSize, kBlack, [&] {
      environment.DrawFloor(frame, colours);
      primitives_.Begin(frame);
      primitives_.DrawSphere(centre, 0.1f, {0.9f, 0.5f, 0.2f});
      primitives_.End();
    });
  };
  const RgbImage without = render(0);
  const RgbImage with = render(map.texture());
  // Released only after both renders, since the second one samples the map's texture.
  environment.Release();
  map.Release();

  // The sphere spans about 8 pixels around its centre's image.
  const auto sphere = testing::PixelOf(frame.view_proj, kSize, kSize, centre);
  for (int dy = -5; dy <= 5; ++dy) {
    for (int dx = -5; dx <= 5; ++dx) {
      // A disc of radius 5 stays well inside the sphere's 8 pixels, away from the blended edge and
      // the floor behind it, which does change.
      if (dx * dx + dy * dy > 25) continue;
      const int x = static_cast<int>(sphere[0]) + dx;
      const int y = static_cast<int>(sphere[1]) + dy;
      ASSERT_EQ(PixelAt(with, x, y), PixelAt(without, x, y)) << x << ", " << y;
    }
  }
  // A floor point beside the sphere must darken by more than 30. This shows that the shadow map
  // works, without which equal spheres would prove nothing.
  const auto floor = testing::PixelOf(frame.view_proj, kSize, kSize, {-0.3f, 0.4f, 0.0f});
  EXPECT_LT(testing::Brightness(PixelAt(with, floor)) + 30,
            testing::Brightness(PixelAt(without, floor)));
}

// The frustum of a camera: its rotation R (camera to world) and its centre t.
Mat4f FrustumPose(const CameraData& camera) {
  // Matrices are column-major: element (row, column) sits at column * 4 + row, so R(2, 1) goes to
  // index 6 and the translation fills 12 to 14. The bottom row stays that of the identity. R and t
  // must hold doubles, as at<double> does not convert.
  Mat4f m = IdentityMat4();
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) {
      m[column * 4 + row] = static_cast<float>(camera.extrinsics.R.at<double>(row, column));
    }
    m[12 + row] = static_cast<float>(camera.extrinsics.t.at<double>(row));
  }
  return m;
}

// What the 3D view shows around a calibrated studio: floor and sky, the world axes, the four
// cameras' frustums (the second one selected), keypoint spheres and lines of three widths.
TEST_F(PrimitiveRendererTest, StudioFrustumsAxesSpheresAndLines) {
  constexpr int kWidth = 640;
  constexpr int kHeight = 360;
  EnvironmentRenderer environment;
  ASSERT_TRUE(environment.Init());
  const SceneCamera camera =
      testing::LookingAt({1.2f, -6.8f, 3.6f}, {0.0f, 0.0f, 0.9f}, kWidth, kHeight);
  const SceneFrame frame = testing::FrameOf(camera);
  const SceneColors colours;
  const std::vector<CameraData> cameras = testing::ToCameraData(testing::StudioCameras(4));
  const RgbImage image = testing::RenderImage(kWidth, kHeight, colours.horizon, [&] {
    // Sky and floor are drawn first and the primitives over them, in one batch. The order is part
    // of what the golden image records.
    environment.DrawSky(camera, colours);
    environment.DrawFloor(frame, colours);
    primitives_.Begin(frame);
    primitives_.DrawAxes({0.0f, 0.0f, 0.0f}, 0.5f);
    for (std::size_t i = 0; i < cameras.size(); ++i) {
      primitives_.DrawFrustum(FrustumPose(cameras[i]),
                              i == 1 ? colours.selected_camera : colours.camera);
    }
    const Vec3 head = {-0.6f, 0.3f, 1.6f};
    const Vec3 hip = {-0.6f, 0.3f, 0.95f};
    const Vec3 hand = {-0.1f, 0.3f, 1.2f};
    primitives_.DrawSphere(head, 0.12f, {1.0f, 0.4f, 0.2f});
    primitives_.DrawSphere(hip, 0.08f, {0.2f, 0.8f, 0.4f});
    primitives_.DrawSphere(hand, 0.06f, {0.3f, 0.5f, 1.0f});
    primitives_.DrawLine(head, hip, {1.0f, 0.85f, 0.2f}, 3.0f);
    primitives_.DrawLine(hip, hand, {0.9f, 0.3f, 0.9f}, 2.0f);
    primitives_.DrawLine(head, hand, {0.4f, 0.9f, 1.0f}, 1.5f);
    primitives_.End();
  });
  environment.Release();
  EXPECT_TRUE(testing::MatchesGolden("primitives_studio", image));
}

}  // namespace
}  // namespace quorvel
