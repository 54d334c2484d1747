#include "HumanoidSubjects.h"
#include "SceneViews.h"
#include "ShadowScene.h"
#include "render/OffscreenTarget.h"
#include "render/OrbitCameraController.h"
#include "render/SceneRenderer.h"
#include "render/ShaderProgram.h"
#include "support/CaseLabel.h"
#include "support/GlTestContext.h"
#include "support/LogCapture.h"

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <GL/glew.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using testing::GlTest;
using testing::LogCapture;
using testing::RgbImage;
using testing::Vec3;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr Vec3 kClear = {1.0f, 0.0f, 1.0f};

// Everything one render is given, and how its camera is set.
struct SceneInputs {
  std::vector<ActorRenderView> actors;
  std::vector<CameraData> cameras;
  FrameSnapshot snapshot;
  SceneRenderOptions options;
  std::string selected_camera;
  std::optional<std::vector<LightRenderView>> lights;
  std::optional<BackdropRenderView> backdrop;
  std::optional<OutlineRequest> outline;
  // Calls SetViewport before the camera is placed.
  bool set_viewport = true;
  // Written over the camera after SetViewport; else the orbit camera's start view.
  std::optional<SceneCamera> camera;
  // Runs just before the render, with the target bound.
  std::function<void()> before;
};

RgbImage RenderScene(SceneRenderer& renderer, const SceneInputs& in) {
  if (in.set_viewport) renderer.SetViewport(kWidth, kHeight);
  if (in.camera) {
    renderer.camera = *in.camera;
  } else {
    const SceneCamera start = testing::OrbitStartCamera(kWidth, kHeight);
    renderer.camera.view = start.view;
    renderer.camera.eye = start.eye;
  }
  return testing::RenderImage(kWidth, kHeight, kClear, [&] {
    if (in.before) in.before();
    renderer.Render(in.actors,
                    in.cameras,
                    in.snapshot,
                    &in.options,
                    in.selected_camera,
                    in.lights ? &*in.lights : nullptr,
                    in.backdrop ? &*in.backdrop : nullptr,
                    in.outline ? &*in.outline : nullptr);
  });
}

bool SameImage(const RgbImage& a, const RgbImage& b) {
  return a.width == b.width && a.height == b.height && a.pixels == b.pixels;
}

std::size_t DifferingPixels(const RgbImage& a, const RgbImage& b) {
  std::size_t count = 0;
  for (std::size_t i = 0; i + 2 < a.pixels.size(); i += 3) {
    if (a.pixels[i] != b.pixels[i] || a.pixels[i + 1] != b.pixels[i + 1] ||
        a.pixels[i + 2] != b.pixels[i + 2]) {
      ++count;
    }
  }
  return count;
}

// The Blender humanoid in frame `frame` of its clip (0 to 3), moved by `offset` over the floor.
ActorRenderView Humanoid(const std::string& id, int frame, const Eigen::Vector3d& offset) {
  static const testing::SkinSubject subject = testing::BlenderHumanoidInItsClip();
  ActorRenderView view;
  view.id = id;
  view.skeleton = subject.skeleton;
  view.mesh = subject.mesh;
  view.pose = subject.poses[static_cast<std::size_t>(frame)];
  const Eigen::Quaterniond rotation = view.pose.LocalRotation(0);
  const Eigen::Vector3d translation = view.pose.LocalTranslation(0) + offset;
  view.pose.SetLocal(0, rotation, translation);
  return view;
}

CameraData PlacedCamera(const std::string& id, const Eigen::Vector3d& position) {
  CameraData camera;
  camera.id_path = id;
  // Looking along +y from `position`: camera x to world x, camera y down, camera z along +y.
  const cv::Matx33d r(1, 0, 0, 0, 0, 1, 0, -1, 0);
  camera.extrinsics.R = cv::Mat(r).clone();
  camera.extrinsics.t = (cv::Mat_<double>(3, 1) << position.x(), position.y(), position.z());
  return camera;
}

LightRenderView Directional(const std::array<float, 3>& direction,
                            const std::array<float, 3>& colour,
                            float intensity = 1.0f) {
  LightRenderView light;
  light.directional = true;
  light.direction = direction;
  light.colour = colour;
  light.intensity = intensity;
  return light;
}

LightRenderView Point(const std::array<float, 3>& position,
                      const std::array<float, 3>& colour,
                      float intensity = 2.0f) {
  LightRenderView light;
  light.directional = false;
  light.position = position;
  light.colour = colour;
  light.intensity = intensity;
  light.range = 4.0f;
  return light;
}

SceneInputs PlainScene() {
  SceneInputs in;
  in.actors = {Humanoid("left", 0, {-0.8, 0.0, 0.0}), Humanoid("right", 2, {0.8, 0.0, 0.0})};
  in.cameras = {PlacedCamera("cam0", {0.0, -3.0, 1.5})};
  return in;
}

// Ten coloured point lights around the characters; the last two are the brightest.
std::vector<LightRenderView> TenPointLights() {
  std::vector<LightRenderView> lights;
  for (int i = 0; i < 10; ++i) {
    const float angle = static_cast<float>(i) * 0.628f;
    lights.push_back(
        Point({1.5f * std::cos(angle), 1.5f * std::sin(angle) - 0.5f, 1.2f},
              {0.3f + 0.07f * static_cast<float>(i), 0.5f, 1.0f - 0.08f * static_cast<float>(i)},
              i >= 8 ? 6.0f : 1.5f));
  }
  return lights;
}

struct PairCase {
  std::string label;
  // Rendered in order on one fresh renderer; the last image counts.
  std::function<std::vector<SceneInputs>()> left;
  // The same, on another fresh renderer.
  std::function<std::vector<SceneInputs>()> right;
  // The first render of `left` must differ from its last, so the pair is not empty.
  bool left_first_differs = false;
};

void PrintTo(const PairCase& c, std::ostream* os) { *os << c.label; }

class SceneRendererTest : public GlTest {
 protected:
  void TearDown() override {
    SetShaderSourceHookForTesting({});
    GlTest::TearDown();
  }

  // Renders the sequence on a fresh renderer; every image in order.
  static std::vector<RgbImage> RenderSequence(const std::vector<SceneInputs>& sequence) {
    SceneRenderer renderer;
    EXPECT_TRUE(renderer.Init());
    std::vector<RgbImage> images;
    for (const SceneInputs& in : sequence) images.push_back(RenderScene(renderer, in));
    renderer.Shutdown();
    return images;
  }
};

class SceneRendererPairTest : public SceneRendererTest,
                              public ::testing::WithParamInterface<PairCase> {};

TEST_P(SceneRendererPairTest, RendersByteEqual) {
  const std::vector<RgbImage> left = RenderSequence(GetParam().left());
  const std::vector<RgbImage> right = RenderSequence(GetParam().right());
  ASSERT_FALSE(left.empty());
  ASSERT_FALSE(right.empty());
  EXPECT_TRUE(SameImage(left.back(), right.back()))
      << DifferingPixels(left.back(), right.back()) << " pixels differ";
  if (GetParam().left_first_differs) {
    EXPECT_GT(DifferingPixels(left.front(), left.back()), 100u)
        << "the first render should differ from the last";
  }
}

SceneInputs WithLights(std::vector<LightRenderView> lights) {
  SceneInputs in = PlainScene();
  in.lights = std::move(lights);
  return in;
}

const PairCase kPairs[] = {
    {"TenPointLightsAreTheirFirstEight",
     [] { return std::vector{WithLights(TenPointLights())}; },
     [] {
       std::vector<LightRenderView> first = TenPointLights();
       first.resize(8);
       return std::vector{WithLights(first)};
     }},
    {"TwoDirectionalLightsAreTheFirst",
     [] {
       return std::vector{WithLights({Directional({-0.3f, 0.4f, -1.0f}, {1.0f, 0.9f, 0.8f}),
                                      Directional({0.8f, 0.1f, -0.3f}, {0.2f, 0.4f, 1.0f}, 3.0f)})};
     },
     [] {
       return std::vector{WithLights({Directional({-0.3f, 0.4f, -1.0f}, {1.0f, 0.9f, 0.8f})})};
     }},
    {"ZeroDirectionIsTheDefaultKeyDirection",
     [] {
       return std::vector{WithLights({Directional({0.0f, 0.0f, 0.0f}, {0.9f, 0.5f, 0.3f})})};
     },
     [] {
       // The default key direction is given toward the light; a light shines the other way.
       const SceneLighting defaults;
       const auto& k = defaults.key_direction;
       const float length = std::sqrt(k[0] * k[0] + k[1] * k[1] + k[2] * k[2]);
       return std::vector{WithLights(
           {Directional({-k[0] / length, -k[1] / length, -k[2] / length}, {0.9f, 0.5f, 0.3f})})};
     }},
    {"NegativeIntensityIsAnEmptyList",
     [] {
       return std::vector{WithLights({Directional({0.2f, 0.1f, -1.0f}, {1.0f, 1.0f, 1.0f}, -1.0f),
                                      Point({0.0f, -1.0f, 1.0f}, {1.0f, 0.2f, 0.2f}, -1.0f)})};
     },
     [] { return std::vector{WithLights({})}; }},
    {"PlainAfterABackdropIsAPlainRender",
     [] {
       SceneInputs backdrop = PlainScene();
       backdrop.backdrop = BackdropRenderView{};
       return std::vector{backdrop, PlainScene()};
     },
     [] { return std::vector{PlainScene()}; },
     true},
    {"OutlineMatchingNothingIsNoOutline",
     [] {
       SceneInputs in = PlainScene();
       in.outline = OutlineRequest{{"nobody", "cam0"}, {1.0f, 0.0f, 0.0f}, 3.0f};
       return std::vector{in};
     },
     [] { return std::vector{PlainScene()}; }},
    {"ContactsAtOnePercentAreContactsOff",
     [] {
       SceneInputs in = PlainScene();
       in.options[SceneRenderOptions::kGroundContact] = true;
       for (ActorRenderView& actor : in.actors) {
         actor.foot_contacts = {FootContact{true, 0.01f}, FootContact{true, 0.0f}};
       }
       return std::vector{in};
     },
     [] { return std::vector{PlainScene()}; }},
    {"SkeletonsWithoutAPosableSkeletonAreOff",
     [] {
       SceneInputs in = PlainScene();
       in.actors = {testing::AlignedCrate({0.0f, 0.5f})};
       ActorRenderView no_skeleton = Humanoid("boneless", 1, {1.0, 0.0, 0.0});
       no_skeleton.skeleton = nullptr;
       in.actors.push_back(no_skeleton);
       in.options[SceneRenderOptions::kSkeleton] = true;
       return std::vector{in};
     },
     [] {
       SceneInputs in = PlainScene();
       in.actors = {testing::AlignedCrate({0.0f, 0.5f})};
       ActorRenderView no_skeleton = Humanoid("boneless", 1, {1.0, 0.0, 0.0});
       no_skeleton.skeleton = nullptr;
       in.actors.push_back(no_skeleton);
       return std::vector{in};
     }},
    {"AFrameAfterContactsAndAnOutlineIsAFreshFrame",
     [] {
       SceneInputs busy = PlainScene();
       busy.options[SceneRenderOptions::kGroundContact] = true;
       busy.options[SceneRenderOptions::kSkeleton] = true;
       for (ActorRenderView& actor : busy.actors) {
         actor.foot_contacts = {FootContact{true, 1.0f}, FootContact{true, 0.8f}};
       }
       busy.outline = OutlineRequest{{"left"}, {1.0f, 0.0f, 0.0f}, 3.0f};
       return std::vector{busy, PlainScene()};
     },
     [] { return std::vector{PlainScene()}; },
     true},
    {"StateLeftBehindChangesNothing",
     [] {
       SceneInputs in = PlainScene();
       in.before = [] {
         glEnable(GL_CULL_FACE);
         glCullFace(GL_FRONT);
         glDepthFunc(GL_GREATER);
         glDisable(GL_BLEND);
         glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
         glEnable(GL_SCISSOR_TEST);
         glScissor(0, 0, 10, 10);
       };
       return std::vector{in};
     },
     [] { return std::vector{PlainScene()}; }},
    {"LookThroughCameraOverTheViewportIsThatCameraAlone",
     [] {
       SceneInputs in = PlainScene();
       in.camera =
           testing::LookingAt({2.5f, -3.0f, 1.2f}, {0.0f, 0.0f, 0.9f}, kWidth, kHeight, 60.0f);
       return std::vector{in};
     },
     [] {
       SceneInputs in = PlainScene();
       in.set_viewport = false;
       in.camera =
           testing::LookingAt({2.5f, -3.0f, 1.2f}, {0.0f, 0.0f, 0.9f}, kWidth, kHeight, 60.0f);
       return std::vector{in};
     }},
    {"UnplacedCameraDrawsNoFrustum",
     [] {
       SceneInputs in = PlainScene();
       CameraData unplaced = PlacedCamera("cam1", {1.0, -2.0, 1.0});
       unplaced.extrinsics.t = cv::Mat();
       CameraData flat = PlacedCamera("cam2", {-1.0, -2.0, 1.0});
       flat.extrinsics.R = cv::Mat::eye(2, 2, CV_64F);
       in.cameras.push_back(unplaced);
       in.cameras.push_back(flat);
       return std::vector{in};
     },
     [] { return std::vector{PlainScene()}; }},
};

INSTANTIATE_TEST_SUITE_P(Pairs,
                         SceneRendererPairTest,
                         ::testing::ValuesIn(kPairs),
                         testing::CaseLabel());

}  // namespace
}  // namespace quorvel
