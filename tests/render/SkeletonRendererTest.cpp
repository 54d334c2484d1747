#include "SceneViews.h"
#include "SkinnedShapes.h"
#include "render/EnvironmentRenderer.h"
#include "render/GroundContactRenderer.h"
#include "render/OutlineRenderer.h"
#include "render/SkeletonRenderer.h"
#include "render/SkinnedMeshRenderer.h"
#include "support/CaseLabel.h"
#include "support/GlTestContext.h"
#include "support/GoldenImage.h"
#include "support/LogCapture.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <numbers>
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
constexpr std::array<float, 3> kBoneColour = {1.0f, 0.4f, 0.2f};

// Joints at world positions with identity rotations; `parents[i]` is joint i's parent.
std::shared_ptr<const Skeleton> SkeletonAt(const std::vector<Eigen::Vector3d>& positions,
                                           const std::vector<int>& parents) {
  auto skeleton = std::make_shared<Skeleton>();
  for (std::size_t i = 0; i < positions.size(); ++i) {
    Eigen::Matrix4d rest = Eigen::Matrix4d::Identity();
    const int parent = parents[i];
    rest.topRightCorner<3, 1>() =
        parent < 0 ? positions[i] : positions[i] - positions[static_cast<std::size_t>(parent)];
    skeleton->AddJoint("joint" + std::to_string(i), parent, rest);
  }
  return skeleton;
}

bool AllBlack(const RgbImage& image) {
  return std::all_of(
      image.pixels.begin(), image.pixels.end(), [](std::uint8_t v) { return v == 0; });
}

class SkeletonRendererTest : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    ASSERT_TRUE(skeletons_.Init());
  }

  void TearDown() override {
    skeletons_.Release();
    GlTest::TearDown();
  }

  // The skeleton in its rest pose through `camera` over black.
  RgbImage Render(const Skeleton& skeleton, const SceneCamera& camera, int size) {
    return testing::RenderImage(size, size, kBlack, [&] { Draw(skeleton, camera); });
  }

  void Draw(const Skeleton& skeleton, const SceneCamera& camera) {
    skeletons_.Begin(camera);
    skeletons_.DrawSkeleton(skeleton, SkeletonPose(skeleton), kBoneColour);
    skeletons_.End();
  }

  SkeletonRenderer skeletons_;
};

TEST_F(SkeletonRendererTest, SkeletonOfOneJointDrawsNothing) {
  const auto skeleton = SkeletonAt({{0.0, 0.0, 0.5}}, {-1});
  const SceneCamera camera =
      testing::OrthographicLookingAt({0.0f, -10.0f, 0.5f}, {0.0f, 0.0f, 0.5f}, 1.0f, 1.0f);
  EXPECT_TRUE(AllBlack(Render(*skeleton, camera, 64)));
}

TEST_F(SkeletonRendererTest, BoneShorterThanATenthOfAMillimetreDrawsNothing) {
  const auto skeleton = SkeletonAt({{0.0, 0.0, 0.5}, {0.0, 0.0, 0.50005}}, {-1, 0});
  const SceneCamera camera =
      testing::OrthographicLookingAt({0.0f, -10.0f, 0.5f}, {0.0f, 0.0f, 0.5f}, 0.01f, 0.01f);
  EXPECT_TRUE(AllBlack(Render(*skeleton, camera, 64)));
}

TEST_F(SkeletonRendererTest, DrawOutsideBeginWarnsAndDrawsNothing) {
  const auto skeleton = SkeletonAt({{0.0, 0.0, 0.0}, {0.0, 0.0, 1.0}}, {-1, 0});
  testing::LogCapture log;
  const RgbImage image = testing::RenderImage(32, 32, kBlack, [&] {
    skeletons_.DrawSkeleton(*skeleton, SkeletonPose(*skeleton), kBoneColour);
    skeletons_.DrawBone({0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, kBoneColour, 0.2f);
  });
  EXPECT_TRUE(AllBlack(image));
  EXPECT_EQ(log.Count("warning|SkeletonRenderer::DrawSkeleton called without initialization."), 1)
      << log.Text();
  EXPECT_EQ(log.Count("warning|SkeletonRenderer::DrawBone called without initialization."), 1)
      << log.Text();
}

// A pose of a smaller skeleton covers only its joints: the others draw no bone and are not
// read.
TEST_F(SkeletonRendererTest, JointsThePoseDoesNotCoverDrawNothing) {
  constexpr int kSize = 64;
  const auto skeleton =
      SkeletonAt({{0.0, 0.0, 0.0}, {0.0, 0.0, 0.8}, {0.0, 0.0, -0.8}}, {-1, 0, 0});
  const auto smaller = SkeletonAt({{0.0, 0.0, 0.0}, {0.0, 0.0, 0.8}}, {-1, 0});
  const SceneCamera camera =
      testing::OrthographicLookingAt({0.0f, -10.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 1.0f, 1.0f);
  const RgbImage image = testing::RenderImage(kSize, kSize, kBlack, [&] {
    skeletons_.Begin(camera);
    skeletons_.DrawSkeleton(*skeleton, SkeletonPose(*smaller), kBoneColour);
    skeletons_.End();
  });
  const Mat4f view_proj = testing::FrameOf(camera).view_proj;
  EXPECT_GT(
      testing::Brightness(PixelAt(image, testing::PixelOf(view_proj, kSize, kSize, {0, 0, 0.4f}))),
      0);
  EXPECT_EQ(
      testing::Brightness(PixelAt(image, testing::PixelOf(view_proj, kSize, kSize, {0, 0, -0.4f}))),
      0);
}

struct BoneCase {
  const char* label;
  Vec3 from;
  Vec3 to;
  // The orthographic camera's eye and up; it looks at the bone's middle, across the bone.
  Vec3 eye;
  Vec3 up;
};

void PrintTo(const BoneCase& c, std::ostream* os) { *os << c.label; }

class BoneShapeTest : public SkeletonRendererTest,
                      public ::testing::WithParamInterface<BoneCase> {};

// A 1 m bone drawn through the skeleton: 0.2 m radius, so its ring, 30 % of the way from its
// parent, is 0.16 m across, and it narrows toward both ends. Seen across the bone with 200
// pixels per metre.
TEST_P(BoneShapeTest, RingOfAOneMetreBoneHasAHalfWidthOfEightCentimetres) {
  constexpr int kSize = 240;
  constexpr float kPixelsPerMetre = 200.0f;
  const BoneCase& c = GetParam();
  const auto skeleton =
      SkeletonAt({{c.from[0], c.from[1], c.from[2]}, {c.to[0], c.to[1], c.to[2]}}, {-1, 0});
  const Vec3 middle = {
      (c.from[0] + c.to[0]) / 2, (c.from[1] + c.to[1]) / 2, (c.from[2] + c.to[2]) / 2};
  const float half = kSize / kPixelsPerMetre / 2.0f;
  const SceneCamera camera = testing::OrthographicLookingAt(c.eye, middle, half, half, c.up);
  const RgbImage image = Render(*skeleton, camera, kSize);
  const Mat4f view_proj = testing::FrameOf(camera).view_proj;
  // Drawn pixels across the bone at a fraction of its length from its parent.
  const auto width_at = [&](float t) {
    const Vec3 p = {c.from[0] + (c.to[0] - c.from[0]) * t,
                    c.from[1] + (c.to[1] - c.from[1]) * t,
                    c.from[2] + (c.to[2] - c.from[2]) * t};
    const int row = static_cast<int>(testing::PixelOf(view_proj, kSize, kSize, p)[1]);
    int drawn = 0;
    for (int x = 0; x < kSize; ++x) drawn += testing::Brightness(PixelAt(image, x, row)) > 0;
    return drawn;
  };
  EXPECT_NEAR(width_at(0.3f), 0.16f * kPixelsPerMetre, 2.0f);
  EXPECT_LT(width_at(0.1f), width_at(0.3f) - 10);
  EXPECT_LT(width_at(0.7f), width_at(0.3f) - 10);
}

INSTANTIATE_TEST_SUITE_P(
    Directions,
    BoneShapeTest,
    ::testing::Values(
        BoneCase{"UpWorldZ", {0, 0, 0}, {0, 0, 1}, {0, -10, 0.5f}, {0, 0, 1}},
        BoneCase{"DownWorldZ", {0.3f, 0, 1}, {0.3f, 0, 0}, {0.3f, -10, 0.5f}, {0, 0, 1}},
        // Along the Y axis the frame is built from another reference axis.
        BoneCase{"AlongWorldY", {0, 0, 0}, {0, 1, 0}, {0, 0.5f, 10}, {0, 1, 0}},
        BoneCase{"AlongWorldMinusY", {0, 1, 0.2f}, {0, 0, 0.2f}, {0, 0.5f, 10.2f}, {0, 1, 0}}),
    testing::CaseLabel());

// Seen along a diagonal, a bone along Z shows the edge to its ring's nearest corner down its
// middle: that edge is 30 % of the colour whatever lies behind, the fill beside it lets the
// background through.
TEST_F(SkeletonRendererTest, FillIsTranslucentAndEdgesAreDarkAndOpaque) {
  constexpr int kSize = 200;
  // Half a pixel (5 mm across) against the view's right, (1, -1, 0) / sqrt(2): the edge then
  // runs down the middle of a pixel column.
  constexpr float kHalfPixel = 0.0025f / std::numbers::sqrt2_v<float>;
  const auto skeleton = SkeletonAt({{0.0, 0.0, 0.0}, {0.0, 0.0, 1.0}}, {-1, 0});
  const SceneCamera camera = testing::OrthographicLookingAt(
      {-7.0f - kHalfPixel, -7.0f + kHalfPixel, 0.5f}, {-kHalfPixel, kHalfPixel, 0.5f}, 0.5f, 0.5f);
  const auto render = [&](const Vec3& background) {
    return testing::RenderImage(kSize, kSize, background, [&] { Draw(*skeleton, camera); });
  };
  const RgbImage on_black = render(kBlack);
  const RgbImage on_white = render({1.0f, 1.0f, 1.0f});
  const auto ring =
      testing::PixelOf(testing::FrameOf(camera).view_proj, kSize, kSize, {0.0f, 0.0f, 0.3f});
  const int middle = static_cast<int>(ring[0]);
  ASSERT_NEAR(ring[0] - static_cast<float>(middle), 0.5f, 0.05f);
  const int row = static_cast<int>(ring[1]) - 15;
  const Rgb edge =
      testing::Bytes({kBoneColour[0] * 0.3f, kBoneColour[1] * 0.3f, kBoneColour[2] * 0.3f});
  for (const RgbImage* image : {&on_black, &on_white}) {
    const Rgb pixel = PixelAt(*image, middle, row);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(pixel[i], edge[i], 2) << "the edge, channel " << i;
  }
  for (const int x : {middle - 5, middle + 5}) {
    const Rgb dark = PixelAt(on_black, x, row);
    const Rgb light = PixelAt(on_white, x, row);
    EXPECT_GT(testing::Brightness(dark), 150) << "the fill at column " << x;
    EXPECT_GT(testing::Brightness(light) - testing::Brightness(dark), 50)
        << "the fill at column " << x;
  }
}

// A few bones over the lit checker floor, looked at by a person approving the golden: the fill
// is translucent (the checks show through) and the edges are darker and opaque.
TEST_F(SkeletonRendererTest, BonesOverTheFloorGolden) {
  constexpr int kWidth = 480;
  constexpr int kHeight = 360;
  const auto skeleton = SkeletonAt(
      {{0.0, 0.0, 0.05}, {0.0, 0.0, 0.9}, {0.5, 0.3, 0.6}, {-0.6, -0.1, 0.5}, {0.2, -0.4, 0.05}},
      {-1, 0, 1, 1, 0});
  const SceneCamera camera =
      testing::LookingAt({0.5f, -1.8f, 1.6f}, {0.0f, 0.0f, 0.3f}, kWidth, kHeight);
  const SceneFrame frame = testing::FrameOf(camera);
  EnvironmentRenderer environment;
  ASSERT_TRUE(environment.Init());
  // Strong checks, so that they can be seen through the fill.
  SceneColors colours;
  colours.floor_light = {0.8f, 0.8f, 0.8f};
  colours.floor_dark = {0.15f, 0.15f, 0.15f};
  const RgbImage image = testing::RenderImage(kWidth, kHeight, colours.horizon, [&] {
    environment.DrawSky(camera, colours);
    environment.DrawFloor(frame, colours);
    glClear(GL_DEPTH_BUFFER_BIT);
    Draw(*skeleton, camera);
  });
  environment.Release();
  EXPECT_TRUE(testing::MatchesGolden("skeleton_bones", image));
}

// ---- Blending left by the passes before the bones ----

struct PassCase {
  const char* label;
  // Draws something away from the bone, through `camera`, before it.
  std::function<void(const SceneCamera& camera)> before;
};

void PrintTo(const PassCase& c, std::ostream* os) { *os << c.label; }

class BonesAfterPassTest : public SkeletonRendererTest,
                           public ::testing::WithParamInterface<PassCase> {};

// The contact and outline passes turn blending on for themselves and leave it as they found
// it, so bones drawn after them keep their translucent fill, in this frame and the next.
TEST_P(BonesAfterPassTest, AreDrawnAsWhenDrawnAlone) {
  constexpr int kSize = 96;
  const auto skeleton = SkeletonAt({{0.0, 0.0, 0.0}, {0.0, 0.0, 1.0}}, {-1, 0});
  const SceneCamera camera =
      testing::OrthographicLookingAt({0.3f, -10.0f, 0.5f}, {0.3f, 0.0f, 0.5f}, 0.8f, 0.8f);
  const RgbImage alone = Render(*skeleton, camera, kSize);
  ASSERT_TRUE(glIsEnabled(GL_BLEND));
  const RgbImage after = testing::RenderImage(kSize, kSize, kBlack, [&] {
    GetParam().before(camera);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    Draw(*skeleton, camera);
  });
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  EXPECT_EQ(after.pixels, alone.pixels);
}

INSTANTIATE_TEST_SUITE_P(
    Passes,
    BonesAfterPassTest,
    ::testing::Values(
        PassCase{"Nothing", [](const SceneCamera&) {}},
        PassCase{"ContactDisc",
                 [](const SceneCamera& camera) {
                   GroundContactRenderer contacts;
                   ASSERT_TRUE(contacts.Init());
                   contacts.Begin(camera);
                   contacts.DrawContactDisc(0.8f, 0.0f, 0.15f, {1.0f, 0.69f, 0.125f}, 0.45f);
                   contacts.End();
                 }},
        PassCase{
            "Outline",
            [](const SceneCamera& camera) {
              SkinnedMeshRenderer meshes;
              OutlineRenderer outlines;
              ASSERT_TRUE(meshes.Init());
              ASSERT_TRUE(outlines.Init());
              const ActorRenderView square =
                  testing::ShapeView("square",
                                     testing::StarSkeleton(1),
                                     testing::RectangleMesh(0.6f, 0.6f, 0.9f, 0.9f));
              GLint viewport[4];
              glGetIntegerv(GL_VIEWPORT, viewport);
              outlines.BeginMask(viewport[2], viewport[3]);
              meshes.DrawFlat(
                  square, *square.mesh, square.pose, IdentityMat4(), Eigen::Matrix3f::Identity());
              outlines.EndMask();
              outlines.Draw({1.0f, 1.0f, 1.0f}, 2.0f);
              outlines.Shutdown();
              meshes.Shutdown();
            }}),
    testing::CaseLabel());

}  // namespace
}  // namespace quorvel
