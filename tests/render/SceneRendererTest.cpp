/*
 * Renders whole scenes with SceneRenderer into offscreen images and checks them against each
 * other, against geometry computed separately, or against golden images. A SceneInputs value
 * describes one render; RenderScene places the camera and passes the inputs on, with a null
 * pointer for an optional part that is unset. The pair tests play two sequences on fresh renderers
 * and compare the last images byte for byte, which also shows state carried over between frames.
 * Position, shadow and outline tests take the difference of two renders to isolate one feature.
 * The remaining tests cover light conversion, viewport sizes, failing initialisation and the
 * release of GL objects. A renderer needs Init before its first render and Shutdown while the
 * context still exists.
 */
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
#include "support/StudioCamera.h"
#include "support/StudioHands.h"
#include "support/SyntheticStudio.h"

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
#include <numbers>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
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
  // Matched against the id_path of the cameras to choose the frustum drawn as selected.
  std::string selected_camera;
  // Unset and empty differ: unset passes null and gives the default lighting, while an empty list
  // means no key light and so no shadows.
  std::optional<std::vector<LightRenderView>> lights;
  std::optional<BackdropRenderView> backdrop;
  std::optional<OutlineRequest> outline;
  // Calls SetViewport before the camera is placed.
  bool set_viewport = true;
  // Written over the camera after SetViewport; else the orbit camera's start view.
  std::optional<SceneCamera> camera;
  // Runs just before the render, with the target bound.
  std::function<void()> before;
  // Hands the renderer no options at all.
  bool no_options = false;
};

// Renders one frame on a renderer that may have drawn others before, so a sequence of calls can
// reveal leftovers. The inputs need a camera when set_viewport is false, because the start view
// brings no projection of its own.
RgbImage RenderScene(SceneRenderer& renderer, const SceneInputs& in) {
  // SetViewport also writes the camera's projection, so it must come before the camera is
  // replaced; the other way round it would overwrite the projection given in the inputs.
  if (in.set_viewport) renderer.SetViewport(kWidth, kHeight);
  if (in.camera) {
    renderer.camera = *in.camera;
  } else {
    // Only view and eye are taken, which leaves the projection that SetViewport computed under
    // test.
    const SceneCamera start = testing::OrbitStartCamera(kWidth, kHeight);
    renderer.camera.view = start.view;
    renderer.camera.eye = start.eye;
  }
  return testing::RenderImage(kWidth, kHeight, kClear, [&] {
    // Runs right before Render, so GL state set here is what the renderer finds.
    if (in.before) in.before();
    renderer.Render(in.actors,
                    in.cameras,
                    in.snapshot,
                    in.no_options ? nullptr : &in.options,
                    in.selected_camera,
                    in.lights ? &*in.lights : nullptr,
                    in.backdrop ? &*in.backdrop : nullptr,
                    in.outline ? &*in.outline : nullptr);
  });
}

// The sizes are compared too, since a 2 x 3 and a 3 x 2 image hold the same number of bytes.
bool SameImage(const RgbImage& a, const RgbImage& b) {
  return a.width == b.width && a.height == b.height && a.pixels == b.pixels;
}

// Counts pixels, not channels: a pixel that differs in all three counts once. Both images must
// have the same size, as b is indexed by the length of a.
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

// R turns camera axes into world axes and t is the camera's centre. Both hold doubles, the type
// that the readers of these matrices ask for.
CameraData PlacedCamera(const std::string& id, const Eigen::Vector3d& position) {
  CameraData camera;
  camera.id_path = id;
  // Looking along +y from `position`: camera x to world x, camera y down, camera z along +y.
  const cv::Matx33d r(1, 0, 0, 0, 0, 1, 0, -1, 0);
  camera.extrinsics.R = cv::Mat(r).clone();
  camera.extrinsics.t = (cv::Mat_<double>(3, 1) << position.x(), position.y(), position.z());
  return camera;
}

// The direction is the way the light travels, so a lamp overhead has a negative z. ConvertLights
// turns it round to point toward the light.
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

// The base of most pair cases: two characters 1.6 m apart and one unselected camera, with default
// options and lighting. A case changes one thing on top of it, so a difference in the image can be
// traced to that change.
SceneInputs PlainScene() {
  SceneInputs in;
  in.actors = {testing::HumanoidView("left", 0, {-0.8, 0.0, 0.0}),
               testing::HumanoidView("right", 2, {0.8, 0.0, 0.0})};
  in.cameras = {PlacedCamera("cam0", {0.0, -3.0, 1.5})};
  return in;
}

// Ten coloured point lights around the characters; the last two are the brightest.
std::vector<LightRenderView> TenPointLights() {
  std::vector<LightRenderView> lights;
  for (int i = 0; i < 10; ++i) {
    // Steps of 0.628 are about a tenth of a full turn, which spreads the lights evenly on a ring;
    // light 5 stands opposite light 0. The red and blue parts shift with the index, so swapping
    // one light for another changes the picture.
    const float angle = static_cast<float>(i) * 0.628f;
    lights.push_back(
        Point({1.5f * std::cos(angle), 1.5f * std::sin(angle) - 0.5f, 1.2f},
              {0.3f + 0.07f * static_cast<float>(i), 0.5f, 1.0f - 0.08f * static_cast<float>(i)},
              i >= 8 ? 6.0f : 1.5f));
  }
  return lights;
}

// Two ways of reaching the same picture. The sides are functions, so their scenes are built when
// the test runs and not when the table is initialised.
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
    // The hook set by the initialisation tests refers to local variables of the test, so it must
    // be cleared before the next test builds a shader. Doing it here also covers a test that
    // returned early from a failed assertion.
    SetShaderSourceHookForTesting({});
    GlTest::TearDown();
  }

  // Renders the sequence on a fresh renderer; every image in order.
  static std::vector<RgbImage> RenderSequence(const std::vector<SceneInputs>& sequence) {
    // One renderer serves the whole sequence, so whatever a frame leaves behind reaches the next.
    // EXPECT is used because a fatal assertion cannot stand in a function that returns a value.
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
  // An empty sequence would make back() and front() undefined below, so it ends the test here.
  ASSERT_FALSE(left.empty());
  ASSERT_FALSE(right.empty());
  EXPECT_TRUE(SameImage(left.back(), right.back()))
      << DifferingPixels(left.back(), right.back()) << " pixels differ";
  // For cases about leftovers: if the first frame looked like the last, there would be nothing to
  // leave behind and the comparison would show nothing.
  if (GetParam().left_first_differs) {
    EXPECT_GT(DifferingPixels(left.front(), left.back()), 100u)
        << "the first render should differ from the last";
  }
}

// The list is set even when it is empty, so the default lighting does not come in.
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
       // Drops the two brightest lights, so a renderer that kept the strongest eight instead of
       // the first eight would give another picture.
       first.resize(8);
       return std::vector{WithLights(first)};
     }},
    {"TwoDirectionalLightsAreTheFirst",
     [] {
       // The second light is strong and blue and comes from another side, so it would be plain to
       // see if it were added or replaced the first.
       return std::vector{WithLights({Directional({-0.3f, 0.4f, -1.0f}, {1.0f, 0.9f, 0.8f}),
                                      Directional({0.8f, 0.1f, -0.3f}, {0.2f, 0.4f, 1.0f}, 3.0f)})};
     },
     [] {
       return std::vector{WithLights({Directional({-0.3f, 0.4f, -1.0f}, {1.0f, 0.9f, 0.8f})})};
     }},
    {"ZeroDirectionIsTheDefaultKeyDirection",
     [] {
       // A zero vector cannot be normalised, so the default direction has to step in while the
       // light's own colour stays.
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
       // One light of each kind, because a negative intensity must be cut to zero in both places;
       // otherwise it would take light away from the scene.
       return std::vector{WithLights({Directional({0.2f, 0.1f, -1.0f}, {1.0f, 1.0f, 1.0f}, -1.0f),
                                      Point({0.0f, -1.0f, 1.0f}, {1.0f, 0.2f, 0.2f}, -1.0f)})};
     },
     [] { return std::vector{WithLights({})}; }},
    {"PlainAfterABackdropIsAPlainRender",
     [] {
       SceneInputs backdrop = PlainScene();
       backdrop.backdrop = BackdropRenderView{};
       // The backdrop belongs to the first frame only. The second passes null and must get the
       // ordinary surroundings back.
       return std::vector{backdrop, PlainScene()};
     },
     [] { return std::vector{PlainScene()}; },
     true},
    {"OutlineMatchingNothingIsNoOutline",
     [] {
       SceneInputs in = PlainScene();
       // One id is unknown and the other belongs to a camera, so the outline must look only among
       // the actors and draw nothing when none match.
       in.outline = OutlineRequest{{"nobody", "cam0"}, {1.0f, 0.0f, 0.0f}, 3.0f};
       return std::vector{in};
     },
     [] { return std::vector{PlainScene()}; }},
    {"ContactsAtOnePercentAreContactsOff",
     [] {
       SceneInputs in = PlainScene();
       in.options[SceneRenderOptions::kGroundContact] = true;
       for (ActorRenderView& actor : in.actors) {
         // The feet count as touching, but at strengths of 0.01 and 0. They must leave no mark at
         // all, as even a faint one would break the byte comparison.
         actor.foot_contacts = {FootContact{true, 0.01f}, FootContact{true, 0.0f}};
       }
       return std::vector{in};
     },
     [] { return std::vector{PlainScene()}; }},
    {"SkeletonsWithoutAPosableSkeletonAreOff",
     [] {
       SceneInputs in = PlainScene();
       in.actors = {testing::AlignedCrate({0.0f, 0.5f})};
       ActorRenderView no_skeleton = testing::HumanoidView("boneless", 1, {1.0, 0.0, 0.0});
       // With the crate this gives two actors that offer no skeleton to pose. The pass must skip
       // both, and the null pointer must not be followed.
       no_skeleton.skeleton = nullptr;
       in.actors.push_back(no_skeleton);
       in.options[SceneRenderOptions::kSkeleton] = true;
       return std::vector{in};
     },
     [] {
       SceneInputs in = PlainScene();
       in.actors = {testing::AlignedCrate({0.0f, 0.5f})};
       ActorRenderView no_skeleton = testing::HumanoidView("boneless", 1, {1.0, 0.0, 0.0});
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
       // The first frame uses contacts, skeletons and an outline; the second uses none of them and
       // must match a renderer that never drew them.
       return std::vector{busy, PlainScene()};
     },
     [] { return std::vector{PlainScene()}; },
     true},
    {"StateLeftBehindChangesNothing",
     [] {
       SceneInputs in = PlainScene();
       // Culls front faces, reverses the depth test, turns blending off, draws in wireframe and
       // limits drawing to a corner of 10 x 10 pixels. The renderer has to set the state it relies
       // on instead of assuming the defaults.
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
       // This renderer never learns a viewport size, so the image may depend only on the camera
       // and the bound target. On the other side SetViewport ran first and must leave no trace in
       // the picture.
       in.set_viewport = false;
       in.camera =
           testing::LookingAt({2.5f, -3.0f, 1.2f}, {0.0f, 0.0f, 0.9f}, kWidth, kHeight, 60.0f);
       return std::vector{in};
     }},
    {"EmptyCameraIdWithEmptySelectionIsSelected",
     [] {
       SceneInputs in = PlainScene();
       in.cameras.front().id_path = "";
       in.selected_camera = "";
       return std::vector{in};
     },
     [] {
       SceneInputs in = PlainScene();
       // Both sides select the scene's only camera by giving its own id, and the ids differ, so
       // the id itself must not affect the drawing.
       in.selected_camera = "cam0";
       return std::vector{in};
     }},
    {"NoOptionsAreTheDefaultOptions",
     [] {
       SceneInputs in = PlainScene();
       // The options are changed and then withheld. If the renderer looked at them in spite of the
       // null pointer, the meshes would differ from the default.
       in.options[SceneRenderOptions::kMesh] = !in.options[SceneRenderOptions::kMesh];
       in.no_options = true;
       return std::vector{in};
     },
     [] {
       SceneInputs in = PlainScene();
       in.options = SceneRenderOptions{};
       return std::vector{in};
     }},
    {"UnplacedCameraDrawsNoFrustum",
     [] {
       SceneInputs in = PlainScene();
       CameraData unplaced = PlacedCamera("cam1", {1.0, -2.0, 1.0});
       // One camera has no translation and the next a 2 x 2 rotation. Neither can give a pose, so
       // the renderer must check the shapes before it reads elements, and skip both.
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

// A viewport collapsed to nothing (a docked window dragged shut) counts as one pixel each way:
// the projection stays that of a square viewport instead of dividing by zero.
TEST(SceneRendererViewportTest, SizesBelowOneCountAsOne) {
  // No fixture and no Init: SetViewport has to work without a GL context, as it only stores a size
  // and computes a projection.
  SceneRenderer square;
  square.SetViewport(1, 1);
  // Width and height are clamped separately: the pairs cover both bad, only the width bad and only
  // the height bad.
  for (const auto& [width, height] : {std::pair{0, 0}, std::pair{-4, 1}, std::pair{1, -7}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    SceneRenderer renderer;
    renderer.SetViewport(width, height);
    EXPECT_EQ(renderer.viewport_width(), 1);
    EXPECT_EQ(renderer.viewport_height(), 1);
    EXPECT_EQ(renderer.camera.projection, square.camera.projection);
  }
}

// The directional light stands between the two point lights, so the slots must be filled by kind
// and not by position in the list.
TEST(ConvertLightsTest, LinearisesScalesAndFillsTheSlotsInOrder) {
  const SceneLighting defaults;
  const SceneLighting lighting =
      ConvertLights({Point({1.0f, 2.0f, 3.0f}, {0.5f, 1.0f, -0.2f}, 2.0f),
                     Directional({0.0f, 0.0f, -2.0f}, {0.5f, 0.25f, 1.0f}, 3.0f),
                     Point({-1.0f, 0.0f, 0.5f}, {1.0f, 1.0f, 1.0f}, -4.0f)},
                    defaults);
  // Colours are raised to 2.2 and then scaled: 0.5 becomes about 0.218, and times an intensity of
  // 3 about 0.653. Scaling first would give a different value.
  EXPECT_FLOAT_EQ(lighting.key_colour[0], std::pow(0.5f, 2.2f) * 3.0f);
  EXPECT_FLOAT_EQ(lighting.key_colour[1], std::pow(0.25f, 2.2f) * 3.0f);
  EXPECT_FLOAT_EQ(lighting.key_colour[2], 3.0f);
  // The light travels along (0, 0, -2); normalised and turned round, that is (0, 0, 1), toward the
  // light.
  EXPECT_EQ(lighting.key_direction, (std::array<float, 3>{0.0f, 0.0f, 1.0f}));
  ASSERT_EQ(lighting.point_count, 2);
  EXPECT_EQ(lighting.point_lights[0].position, (std::array<float, 3>{1.0f, 2.0f, 3.0f}));
  EXPECT_FLOAT_EQ(lighting.point_lights[0].colour[0], std::pow(0.5f, 2.2f) * 2.0f);
  EXPECT_FLOAT_EQ(lighting.point_lights[0].colour[1], 2.0f);
  // The channel was -0.2. It must be cut to zero before the power, because pow of a negative base
  // with a fractional exponent is NaN.
  EXPECT_FLOAT_EQ(lighting.point_lights[0].colour[2], 0.0f);
  EXPECT_FLOAT_EQ(lighting.point_lights[0].range, 4.0f);
  // A point light with negative intensity still takes a slot and counts, but its colour is black.
  EXPECT_EQ(lighting.point_lights[1].colour, (std::array<float, 3>{0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(lighting.fill_colour, defaults.fill_colour);
  // A list without a directional light gives a black key light; the default key colour is not
  // used.
  EXPECT_EQ(ConvertLights({Point({0.0f, 0.0f, 1.0f}, {1.0f, 1.0f, 1.0f})}, defaults).key_colour,
            (std::array<float, 3>{0.0f, 0.0f, 0.0f}));
}

TEST_F(SceneRendererTest, OnlyAKeyLightCastsShadows) {
  SceneRenderer renderer;
  ASSERT_TRUE(renderer.Init());
  SceneInputs in = PlainScene();
  // The same renderer serves the three renders, so the texture must be reset for each frame and
  // not kept from the last one that cast shadows.
  RenderScene(renderer, in);
  EXPECT_NE(renderer.frame().shadow_texture, 0u) << "the default key light casts shadows";
  in.lights = std::vector<LightRenderView>{};
  RenderScene(renderer, in);
  EXPECT_EQ(renderer.frame().shadow_texture, 0u) << "an empty light list has no key light";
  // The key light is back, so the missing shadow texture can only come from switching the meshes
  // off.
  in.lights = std::vector<LightRenderView>{Directional({0.3f, 0.2f, -1.0f}, {1.0f, 1.0f, 1.0f})};
  in.options[SceneRenderOptions::kMesh] = false;
  RenderScene(renderer, in);
  EXPECT_EQ(renderer.frame().shadow_texture, 0u) << "no meshes, no shadow pass";
  renderer.Shutdown();
}

// One sub-renderer made to fail. The broken prefix must equal an entry of the initialisation order
// list, because the test looks it up there; the name in the log can differ from it, as for the sky
// shader of EnvironmentRenderer.
struct InitFailureCase {
  std::string label;
  // A piece of the compile-error prefix of the renderer whose programs are broken.
  std::string broken_prefix;
  // The renderer named in the failure.
  std::string renderer;
};

void PrintTo(const InitFailureCase& c, std::ostream* os) { *os << c.label; }

// The sub-renderers in their order of initialisation, by a piece of their prefixes.
const std::vector<std::string> kInitOrder = {"sky shader",
                                             "PrimitiveRenderer",
                                             "SkeletonRenderer",
                                             "SkinnedMeshRenderer",
                                             "GroundContactRenderer",
                                             "OutlineRenderer"};

class SceneRendererInitTest : public SceneRendererTest,
                              public ::testing::WithParamInterface<InitFailureCase> {};

// Breaks the shader of one sub-renderer, then checks that Init returns false, logs that renderer's
// name once and builds no program of a later one.
TEST_P(SceneRendererInitTest, NamesTheFailedRendererAndInitialisesNothingAfterIt) {
  const InitFailureCase& c = GetParam();
  std::vector<std::string> built;
  SetShaderSourceHookForTesting(
      [&](std::string_view prefix, std::string& vertex, std::string& fragment) {
        // Each prefix is recorded before its source is spoiled, so the list shows how far Init
        // came, the failing program included.
        built.emplace_back(prefix);
        if (prefix.find(c.broken_prefix) != std::string_view::npos) fragment = "not a shader";
      });
  LogCapture log;
  SceneRenderer renderer;
  EXPECT_FALSE(renderer.Init());
  EXPECT_EQ(log.Count("error|Failed to initialize " + c.renderer + "."), 1) << log.Text();
  const auto broken = std::find(kInitOrder.begin(), kInitOrder.end(), c.broken_prefix);
  ASSERT_NE(broken, kInitOrder.end());
  // Searches the built programs for those of later renderers. For the last renderer this loop is
  // empty, and only the result and the log are checked.
  for (auto later = broken + 1; later != kInitOrder.end(); ++later) {
    for (const std::string& prefix : built) {
      EXPECT_EQ(prefix.find(*later), std::string::npos) << prefix << " was built after the failure";
    }
  }
  // Shutdown must cope with a renderer that is only partly initialised.
  renderer.Shutdown();
}

const InitFailureCase kInitFailures[] = {
    {"Environment", "sky shader", "EnvironmentRenderer"},
    {"Primitives", "PrimitiveRenderer", "PrimitiveRenderer"},
    {"Skeletons", "SkeletonRenderer", "SkeletonRenderer"},
    {"SkinnedMeshes", "SkinnedMeshRenderer", "SkinnedMeshRenderer"},
    {"GroundContacts", "GroundContactRenderer", "GroundContactRenderer"},
    {"Outlines", "OutlineRenderer", "OutlineRenderer"},
};

INSTANTIATE_TEST_SUITE_P(Renderers,
                         SceneRendererInitTest,
                         ::testing::ValuesIn(kInitFailures),
                         testing::CaseLabel());

// The GL names of every kind of object that exist now, scanning the low names that a fresh
// context hands out.
std::vector<std::string> LiveGlObjects() {
  std::vector<std::string> live;
  // Name 0 stands for no object, so the scan starts at 1. Objects with names of 4096 or more would
  // go unnoticed.
  for (GLuint name = 1; name < 4096; ++name) {
    if (glIsProgram(name)) live.push_back("program " + std::to_string(name));
    if (glIsShader(name)) {
      // The start of the source is added to the entry, so a failure shows which shader was left
      // over. The buffer is zeroed, which keeps it a valid string if nothing is written.
      char source[300] = {};
      glGetShaderSource(name, 299, nullptr, source);
      live.push_back("shader " + std::to_string(name) + source);
    }
    if (glIsBuffer(name)) live.push_back("buffer " + std::to_string(name));
    if (glIsTexture(name)) live.push_back("texture " + std::to_string(name));
    if (glIsVertexArray(name)) live.push_back("vertex array " + std::to_string(name));
    if (glIsFramebuffer(name)) live.push_back("framebuffer " + std::to_string(name));
    if (glIsRenderbuffer(name)) live.push_back("renderbuffer " + std::to_string(name));
  }
  return live;
}

TEST_F(SceneRendererTest, ShutdownLeavesNoGlObjectBehind) {
  // The test's context may own objects already, so the later lists are compared with this one and
  // not with an empty list.
  const std::vector<std::string> before = LiveGlObjects();
  {
    SceneRenderer renderer;
    ASSERT_TRUE(renderer.Init());
    SceneInputs in = PlainScene();
    // Skeletons, contacts and an outline are switched on beside the meshes and shadows, so that
    // objects made at first use exist before Shutdown has to delete them.
    in.options[SceneRenderOptions::kSkeleton] = true;
    in.options[SceneRenderOptions::kGroundContact] = true;
    in.outline = OutlineRequest{{"left"}, {1.0f, 0.0f, 0.0f}, 2.0f};
    RenderScene(renderer, in);
    ASSERT_NE(renderer.shadow_map().texture(), 0u);
    // More than ten new objects must be alive now, or finding none after Shutdown would prove
    // little.
    EXPECT_GT(LiveGlObjects().size(), before.size() + 10);
    renderer.Shutdown();
    // The whole list is compared, so deleting an object that belongs to someone else fails as well
    // as leaving one behind.
    EXPECT_EQ(LiveGlObjects(), before);
    EXPECT_EQ(renderer.shadow_map().texture(), 0u);
  }
  // The destructor found nothing left to delete.
  EXPECT_EQ(LiveGlObjects(), before);
}

// Where the orbit camera's angles and a 45-degree perspective put a world point, computed with
// Eigen from the angles alone (x right, y down, pixel centres at +0.5).
Eigen::Vector2d OrbitPixel(const OrbitCameraController& orbit, const Eigen::Vector3d& point) {
  const double pitch = orbit.pitch_deg() * std::numbers::pi / 180.0;
  const double yaw = orbit.yaw_deg() * std::numbers::pi / 180.0;
  const Eigen::Vector3d target(orbit.target()[0], orbit.target()[1], orbit.target()[2]);
  // Spherical coordinates with z up: pitch is the height above the horizon and yaw turns in the xy
  // plane from +x.
  const Eigen::Vector3d eye =
      target + orbit.distance_m() * Eigen::Vector3d(std::cos(pitch) * std::cos(yaw),
                                                    std::cos(pitch) * std::sin(yaw),
                                                    std::sin(pitch));
  const Eigen::Vector3d forward = (target - eye).normalized();
  // The cross product with the z axis vanishes when looking straight up or down, so this holds
  // only for pitches away from 90 degrees.
  const Eigen::Vector3d right = forward.cross(Eigen::Vector3d::UnitZ()).normalized();
  const Eigen::Vector3d up = right.cross(forward);
  const Eigen::Vector3d d = point - eye;
  const double depth = d.dot(forward);
  // Half the height over the tangent of half the field of view: 120 / tan(22.5 degrees) is about
  // 289.7 pixels. The same focal length serves both axes because pixels are square.
  const double focal_px = kHeight / 2.0 / std::tan(22.5 * std::numbers::pi / 180.0);
  return {kWidth / 2.0 + focal_px * d.dot(right) / depth,
          kHeight / 2.0 - focal_px * d.dot(up) / depth};
}

// The centroid of the pixels in which two images differ.
std::optional<Eigen::Vector2d> DifferenceCentroid(const RgbImage& a, const RgbImage& b) {
  // Averages the centres of the differing pixels, so a round spot gives its middle with better
  // than pixel accuracy. Equal images give no value rather than a division by zero. Both images
  // must have the same size.
  Eigen::Vector2d sum = Eigen::Vector2d::Zero();
  int count = 0;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      const std::size_t i = (static_cast<std::size_t>(y) * a.width + x) * 3;
      if (a.pixels[i] != b.pixels[i] || a.pixels[i + 1] != b.pixels[i + 1] ||
          a.pixels[i + 2] != b.pixels[i + 2]) {
        sum += Eigen::Vector2d(x + 0.5, y + 0.5);
        ++count;
      }
    }
  }
  if (count == 0) return std::nullopt;
  return sum / count;
}

TEST_F(SceneRendererTest, KeypointSphereLandsWhereTheOrbitAnglesProjectIt) {
  SceneRenderer renderer;
  ASSERT_TRUE(renderer.Init());
  // The controller is given the renderer's own camera, so its updates move the view that Render
  // uses, while SetViewport supplies the projection.
  OrbitCameraController orbit(&renderer.camera, {});
  renderer.SetViewport(kWidth, kHeight);
  // Turned, tilted, panned and zoomed in to about 2.3 m.
  orbit.Update({70.0f, 0.0f, true, false, false, 0.0f});
  orbit.Update({0.0f, 24.0f, true, true, false, 0.0f});
  orbit.Update({30.0f, -20.0f, false, false, true, 0.0f});
  orbit.Update({0.0f, 0.0f, false, false, false, 7.7f});

  SceneInputs in;
  // With no actors, cameras or meshes, the two renders of a point differ only by the keypoint.
  in.options[SceneRenderOptions::kMesh] = false;
  for (const Eigen::Vector3d& point :
       {Eigen::Vector3d(0.1, -0.1, 0.7), Eigen::Vector3d(-0.35, 0.2, 0.3)}) {
    auto context = std::make_shared<FrameContext>();
    ActorLane lane;
    ReconstructedBody body;
    body.slots[0] = Keypoint3D{point.x(), point.y(), point.z(), true};
    lane.body.push_back(body);
    context->lanes.push_back(lane);
    SceneInputs with = in;
    with.snapshot.frame = context;
    // Calls Render directly, since RenderScene would put the start view over the camera that the
    // orbit has just set.
    const auto render = [&](const SceneInputs& inputs) {
      return testing::RenderImage(kWidth, kHeight, kClear, [&] {
        renderer.Render(inputs.actors,
                        inputs.cameras,
                        inputs.snapshot,
                        &inputs.options,
                        "",
                        nullptr,
                        nullptr,
                        nullptr);
      });
    };
    const std::optional<Eigen::Vector2d> centre = DifferenceCentroid(render(with), render(in));
    ASSERT_TRUE(centre.has_value()) << "the sphere was not drawn";
    const Eigen::Vector2d expected = OrbitPixel(orbit, point);
    // The spot must lie within one pixel of a position computed without the renderer's matrices,
    // so a mistake in view or projection cannot cancel itself out.
    EXPECT_LT((*centre - expected).norm(), 1.0)
        << "drawn at " << centre->transpose() << ", expected " << expected.transpose();
  }
  renderer.Shutdown();
}

// The look-through camera of a studio camera for a width x height view of its picture: the
// camera's pose turned into OpenGL's axes (y up, looking down -z) and a projection from its
// intrinsics scaled to the view, so that window coordinates are the camera's pixel coordinates.
SceneCamera LookThrough(const testing::StudioCamera& studio, int width, int height) {
  // One scale serves both axes, so the view must have the same shape as the camera's picture.
  const double scale = static_cast<double>(width) / studio.width_px;
  const double fx = studio.k(0, 0) * scale;
  const double fy = studio.k(1, 1) * scale;
  const double cx = studio.k(0, 2) * scale;
  const double cy = studio.k(1, 2) * scale;
  const double near = 0.1;
  const double far = 100.0;
  Eigen::Matrix4d projection = Eigen::Matrix4d::Zero();
  projection(0, 0) = 2.0 * fx / width;
  // Moves the image centre to the principal point. In a 640-pixel view with cx = 330 this is
  // -0.03125; the division by -z turns its sign, and 0.03125 of the half width is the expected 10
  // pixels to the right.
  projection(0, 2) = 1.0 - 2.0 * cx / width;
  projection(1, 1) = 2.0 * fy / height;
  projection(1, 2) = 2.0 * cy / height - 1.0;
  // Maps the near plane to -1 and the far plane to 1 after the division by w.
  projection(2, 2) = -(far + near) / (far - near);
  projection(2, 3) = -2.0 * far * near / (far - near);
  // Makes w equal to -z, which is positive in front of a camera that looks down -z.
  projection(3, 2) = -1.0;
  Eigen::Matrix4d view = Eigen::Matrix4d::Identity();
  // The studio pose goes from camera to world, so the view is its inverse: the transposed
  // rotation, and the centre rotated and negated.
  view.topLeftCorner<3, 3>() = studio.r.transpose();
  view.topRightCorner<3, 1>() = -studio.r.transpose() * studio.t;
  // Applied last, in camera space: it flips y from down to up and z from forward to backward.
  view = Eigen::Vector4d(1.0, -1.0, -1.0, 1.0).asDiagonal() * view;
  SceneCamera camera;
  for (int col = 0; col < 4; ++col) {
    for (int row = 0; row < 4; ++row) {
      // Eigen is read by row and column and written out in the column-major order of the scene's
      // matrices.
      camera.projection[col * 4 + row] = static_cast<float>(projection(row, col));
      camera.view[col * 4 + row] = static_cast<float>(view(row, col));
    }
  }
  camera.eye = {static_cast<float>(studio.t.x()),
                static_cast<float>(studio.t.y()),
                static_cast<float>(studio.t.z())};
  return camera;
}

TEST_F(SceneRendererTest, KeypointSphereLandsWhereTheStudioCameraProjectsIt) {
  constexpr int kViewWidth = 640;
  constexpr int kViewHeight = 360;
  SceneRenderer renderer;
  ASSERT_TRUE(renderer.Init());
  renderer.SetViewport(kViewWidth, kViewHeight);
  SceneRenderOptions options;
  options[SceneRenderOptions::kMesh] = false;
  const std::vector<testing::StudioCamera> cameras = testing::StudioCameras(3);
  const std::vector<Eigen::Vector3d> points = {{0.2, -0.1, 1.1}, {-0.4, 0.3, 0.4}};
  for (const testing::StudioCamera& studio : cameras) {
    // Replaces the projection that SetViewport computed with the one from the camera's intrinsics.
    renderer.camera = LookThrough(studio, kViewWidth, kViewHeight);
    for (const Eigen::Vector3d& point : points) {
      auto context = std::make_shared<FrameContext>();
      ActorLane lane;
      ReconstructedBody body;
      body.slots[3] = Keypoint3D{point.x(), point.y(), point.z(), true};
      lane.body.push_back(body);
      context->lanes.push_back(lane);
      FrameSnapshot with;
      with.frame = context;
      const auto render = [&](const FrameSnapshot& snapshot) {
        return testing::RenderImage(kViewWidth, kViewHeight, kClear, [&] {
          renderer.Render({}, {}, snapshot, &options, "", nullptr, nullptr, nullptr);
        });
      };
      const std::optional<Eigen::Vector2d> centre =
          DifferenceCentroid(render(with), render(FrameSnapshot{}));
      ASSERT_TRUE(centre.has_value()) << studio.name;
      const std::optional<Eigen::Vector2d> projected = studio.Project(point);
      ASSERT_TRUE(projected.has_value());
      // Project answers in pixels of the full studio picture, so the result is scaled down to the
      // 640-pixel view before comparing.
      const Eigen::Vector2d expected =
          *projected * (static_cast<double>(kViewWidth) / studio.width_px);
      EXPECT_LT((*centre - expected).norm(), 1.0)
          << studio.name << ": drawn at " << centre->transpose() << ", expected "
          << expected.transpose();
    }
  }
  renderer.Shutdown();
}

// Straight down on 4 x 3 m of the floor, 80 pixels per metre, image up along +y.
SceneCamera TopDownCamera() {
  // The up vector is given as +y because the view runs along z, and an up vector parallel to the
  // view would define no orientation.
  return testing::OrthographicLookingAt(
      {0.0f, 0.0f, 20.0f}, {0.0f, 0.0f, 0.0f}, 2.0f, 1.5f, {0.0f, 1.0f, 0.0f});
}

// Pixels in which two images differ, as a 0/255 mask.
cv::Mat DifferenceMask(const RgbImage& a, const RgbImage& b, int threshold = 0) {
  // A pixel is marked as soon as one channel differs by more than the threshold; with the default
  // of 0 the smallest change counts. The bytes are widened to int before subtracting, so the
  // difference can be negative and abs works.
  cv::Mat mask(a.height, a.width, CV_8UC1, cv::Scalar(0));
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      const std::size_t i = (static_cast<std::size_t>(y) * a.width + x) * 3;
      for (int c = 0; c < 3; ++c) {
        if (std::abs(a.pixels[i + c] - b.pixels[i + c]) > threshold)
          mask.at<std::uint8_t>(y, x) = 255;
      }
    }
  }
  return mask;
}

// The plain sum of the three channels, from 0 to 765. The position must lie inside the image, as
// it is not checked.
int BrightnessAt(const RgbImage& image, int x, int y) {
  const std::size_t i = (static_cast<std::size_t>(y) * image.width + x) * 3;
  return image.pixels[i] + image.pixels[i + 1] + image.pixels[i + 2];
}

// Renders with and without the character, each with and without the key light. The pair without
// the key light gives the silhouette free of shadows; the pair with it gives the pixels that the
// character darkens. Each of those must have the silhouette on its way toward the light.
TEST_F(SceneRendererTest, ShadowPixelsLieAwayFromTheKeyLight) {
  SceneRenderer renderer;
  ASSERT_TRUE(renderer.Init());
  SceneInputs in;
  in.camera = TopDownCamera();
  in.actors = {testing::HumanoidView("subject", 1, {0.3, 0.2, 0.0})};
  const RgbImage shadowed = RenderScene(renderer, in);
  SceneInputs unlit = in;
  unlit.lights = std::vector<LightRenderView>{};
  const RgbImage no_key = RenderScene(renderer, unlit);
  SceneInputs empty = in;
  empty.actors.clear();
  const RgbImage floor = RenderScene(renderer, empty);
  unlit.actors.clear();
  const RgbImage floor_no_key = RenderScene(renderer, unlit);
  renderer.Shutdown();

  // The character's own pixels, grown by one for its soft edge.
  cv::Mat silhouette = DifferenceMask(no_key, floor_no_key);
  ASSERT_GT(cv::countNonZero(silhouette), 200);
  cv::dilate(silhouette, silhouette, cv::Mat::ones(3, 3, CV_8UC1));

  const SceneLighting defaults;
  // Seen from straight above, only x and y of the light direction matter. Image rows run down
  // while +y runs up, so y changes sign.
  const Eigen::Vector2d to_light_px =
      Eigen::Vector2d(defaults.key_direction[0], -defaults.key_direction[1]).normalized();
  int shadow_pixels = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      if (silhouette.at<std::uint8_t>(y, x) != 0) continue;
      // A drop of 6 or less out of 765 is not counted as shadow, which leaves out rounding
      // differences.
      if (BrightnessAt(shadowed, x, y) + 6 >= BrightnessAt(floor, x, y)) continue;
      ++shadow_pixels;
      // Walking toward the light the character must come between the pixel and the light.
      bool blocked = false;
      // Walks in half pixels so that thin parts are not stepped over, for up to 200 pixels, which
      // is 2.5 m at 80 pixels per metre.
      for (double step = 1.0; step < 200.0 && !blocked; step += 0.5) {
        const Eigen::Vector2d p = Eigen::Vector2d(x + 0.5, y + 0.5) + step * to_light_px;
        // A window of 5 x 5 pixels allows for a ray that passes just beside a narrow limb.
        for (int dy = -2; dy <= 2 && !blocked; ++dy) {
          for (int dx = -2; dx <= 2 && !blocked; ++dx) {
            const int px = static_cast<int>(p.x()) + dx;
            const int py = static_cast<int>(p.y()) + dy;
            // The walk can leave the image, so the bounds are tested before the mask is read.
            if (px >= 0 && py >= 0 && px < kWidth && py < kHeight &&
                silhouette.at<std::uint8_t>(py, px)) {
              blocked = true;
            }
          }
        }
      }
      EXPECT_TRUE(blocked) << "shadow at " << x << ", " << y << " has no caster toward the light";
    }
  }
  // Without enough shadow pixels the loop above would check nothing and pass.
  EXPECT_GT(shadow_pixels, 100);
}

// The character's silhouette as a fresh skinned mesh renderer draws it, one sample per pixel,
// into a mask of the scene's size (255 inside).
cv::Mat FlatMask(const ActorRenderView& actor, const Mat4f& view_proj) {
  // Draws into a texture of its own with a single sample and no depth buffer, so the edge is hard
  // and the mask does not depend on the scene renderer that it is used to judge.
  GLuint texture = 0;
  GLuint framebuffer = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, kWidth, kHeight, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  glViewport(0, 0, kWidth, kHeight);
  // The framebuffer has no depth attachment, and a silhouette needs no depth order.
  glDisable(GL_DEPTH_TEST);
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  SkinnedMeshRenderer meshes;
  EXPECT_TRUE(meshes.Init());
  meshes.DrawFlat(actor, *actor.mesh, actor.pose, view_proj, actor.mesh_transform);
  cv::Mat mask(kHeight, kWidth, CV_8UC1);
  // Rows must arrive without padding to match the mask's memory. A width of 320 would fit the
  // default alignment of 4 as well, but another width might not.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, kWidth, kHeight, GL_RED, GL_UNSIGNED_BYTE, mask.data);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  meshes.Shutdown();
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteTextures(1, &texture);
  // GL rows run bottom up.
  cv::flip(mask, mask, 0);
  cv::threshold(mask, mask, 127, 255, cv::THRESH_BINARY);
  return mask;
}

TEST_F(SceneRendererTest, OutlineHugsTheSilhouetteAtItsWidth) {
  constexpr float kOutlineWidth = 3.0f;
  SceneRenderer renderer;
  ASSERT_TRUE(renderer.Init());
  SceneInputs in;
  // Without a key light there are no shadows in either render, and the outline remains the only
  // difference between them.
  in.lights = std::vector<LightRenderView>{};
  in.actors = {testing::HumanoidView("subject", 2, {0.0, 0.0, 0.0})};
  const RgbImage plain = RenderScene(renderer, in);
  SceneInputs outlined = in;
  outlined.outline = OutlineRequest{{"subject"}, {0.0f, 1.0f, 0.0f}, kOutlineWidth};
  const RgbImage with_outline = RenderScene(renderer, outlined);
  renderer.Shutdown();

  // The frame values of the last render are read after Shutdown; the mask must use the same
  // view-projection to line up with the image.
  const cv::Mat mask = FlatMask(in.actors.front(), renderer.frame().view_proj);
  const cv::Mat painted = DifferenceMask(with_outline, plain);
  ASSERT_GT(cv::countNonZero(mask), 200);
  ASSERT_GT(cv::countNonZero(painted), 100);
  // Distance of every pixel to the nearest mask pixel.
  cv::Mat outside;
  // distanceTransform measures to the nearest zero pixel, so the mask is inverted to make the
  // character the zeros.
  cv::bitwise_not(mask, outside);
  cv::Mat distance;
  cv::distanceTransform(outside, distance, cv::DIST_L2, cv::DIST_MASK_PRECISE);
  int far_painted = 0;
  int unpainted_near = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const float d = distance.at<float>(y, x);
      // No paint may lie farther out than the width of 3 pixels plus half a pixel of slack, so the
      // limit is 3.5.
      if (painted.at<std::uint8_t>(y, x) != 0 && d > kOutlineWidth + 0.5f) ++far_painted;
      // The pixels directly beside the silhouette, at distance 1, must be painted, so no gap opens
      // between character and outline. Diagonal neighbours, at about 1.41, are not required.
      if (mask.at<std::uint8_t>(y, x) == 0 && d <= 1.0f && painted.at<std::uint8_t>(y, x) == 0) {
        ++unpainted_near;
      }
    }
  }
  EXPECT_EQ(far_painted, 0);
  EXPECT_EQ(unpainted_near, 0);
}

// Golden scenes: whole frames whose bytes are the contract, approved by eye.
constexpr int kGoldenWidth = 480;
constexpr int kGoldenHeight = 360;

// Like RenderScene, but with a renderer of its own and the golden size. It always calls
// SetViewport and passes the options, so set_viewport, before and no_options of the inputs have no
// effect here.
RgbImage RenderGolden(const SceneInputs& in) {
  SceneRenderer renderer;
  EXPECT_TRUE(renderer.Init());
  renderer.SetViewport(kGoldenWidth, kGoldenHeight);
  SceneCamera camera =
      in.camera ? *in.camera : testing::OrbitStartCamera(kGoldenWidth, kGoldenHeight);
  renderer.camera.view = camera.view;
  renderer.camera.eye = camera.eye;
  // Without a camera in the inputs, the projection stays the one that SetViewport computed.
  if (in.camera) renderer.camera.projection = camera.projection;
  RgbImage image = testing::RenderImage(kGoldenWidth, kGoldenHeight, kClear, [&] {
    renderer.Render(in.actors,
                    in.cameras,
                    in.snapshot,
                    &in.options,
                    in.selected_camera,
                    in.lights ? &*in.lights : nullptr,
                    in.backdrop ? &*in.backdrop : nullptr,
                    in.outline ? &*in.outline : nullptr);
  });
  renderer.Shutdown();
  return image;
}

Keypoint3D ToKeypoint(const Eigen::Vector3d& p) { return Keypoint3D{p.x(), p.y(), p.z(), true}; }

TEST_F(SceneRendererTest, GoldenStudioKeypointsAndFrustums) {
  testing::StudioPerson first;
  first.start_m = {-0.6, 0.2};
  // Start and end are the same, so the person stands on the spot.
  first.end_m = {-0.6, 0.2};
  testing::StudioPerson second;
  second.start_m = {0.6, -0.2};
  second.end_m = {0.6, -0.2};
  second.clip_frame = 200;
  second.left_hand_pose = testing::CurledHand(0.8);
  const testing::SyntheticStudio studio =
      testing::StudioBuilder().Cameras(4).Frames(1).AddPerson(first).AddPerson(second).Build();
  auto context = std::make_shared<FrameContext>();
  for (int person = 0; person < studio.PersonCount(); ++person) {
    // The true keypoints go straight into the snapshot, so the image depends on the drawing alone
    // and not on a reconstruction.
    const std::optional<testing::PersonTruth> truth = studio.Truth(person, 0);
    ASSERT_TRUE(truth.has_value());
    // Each person becomes one lane holding one body and one pair of hands.
    ActorLane lane;
    ReconstructedBody body;
    body.slots = truth->BodySlots();
    lane.body.push_back(body);
    ReconstructedHands hands;
    for (std::size_t i = 0; i < kHandKeypointCount; ++i) {
      hands.Side(true)[i] = ToKeypoint(truth->left_hand[i]);
      hands.Side(false)[i] = ToKeypoint(truth->right_hand[i]);
    }
    lane.hands.push_back(hands);
    context->lanes.push_back(lane);
  }
  SceneInputs in;
  in.snapshot.frame = context;
  in.cameras = testing::ToCameraData(studio.Cameras());
  // The second camera is selected, so the picture shows a selected frustum among ordinary ones.
  in.selected_camera = in.cameras[1].id_path;
  in.camera =
      testing::LookingAt({3.0f, -6.8f, 4.6f}, {0.0f, 0.0f, 0.7f}, kGoldenWidth, kGoldenHeight);
  EXPECT_TRUE(testing::MatchesGolden("scene_studio_keypoints", RenderGolden(in)));
}

TEST_F(SceneRendererTest, GoldenThreeHumanoids) {
  SceneInputs in;
  in.actors = {testing::HumanoidView("a", 0, {-1.1, 0.3, 0.0}),
               testing::HumanoidView("b", 1, {0.0, -0.2, 0.0}),
               testing::HumanoidView("c", 3, {1.1, 0.4, 0.0})};
  // The three characters mix touching and lifted feet at different strengths, so the contact pass
  // shows more than one result in a single frame.
  in.actors[0].foot_contacts = {FootContact{true, 1.0f}, FootContact{false, 0.3f}};
  in.actors[1].foot_contacts = {FootContact{true, 0.6f}, FootContact{true, 1.0f}};
  in.actors[2].foot_contacts = {FootContact{false, 0.0f}, FootContact{true, 0.9f}};
  in.actors[2].has_colour = true;
  in.actors[2].colour = {0.55f, 0.75f, 0.95f};
  in.actors[0].lost = true;
  in.options[SceneRenderOptions::kSkeleton] = true;
  in.options[SceneRenderOptions::kGroundContact] = true;
  // Only the middle character is named, so the outline has to leave its neighbours alone.
  in.outline = OutlineRequest{{"b"}, {1.0f, 0.6f, 0.1f}, 2.0f};
  in.camera =
      testing::LookingAt({1.5f, -4.5f, 2.4f}, {0.0f, 0.0f, 0.8f}, kGoldenWidth, kGoldenHeight);
  EXPECT_TRUE(testing::MatchesGolden("scene_three_humanoids", RenderGolden(in)));
}

// Builds one scene in two versions that differ only in the twist view option, so a change that
// shows in just one golden image points at that option.
SceneInputs LitComposition(bool twist_view) {
  SceneInputs in;
  ActorRenderView crate = testing::AlignedCrate({-1.8f, 0.6f});
  crate.mesh_transform = Eigen::Vector3f(2.0f, 1.0f, 1.0f).asDiagonal();
  crate.has_colour = true;
  crate.colour = {0.8f, 0.55f, 0.3f};
  in.actors = {crate, testing::HumanoidView("figure", 2, {0.9, -0.2, 0.0})};
  // One directional light and two point lights on opposite sides, red at the left and blue at the
  // right, so both kinds are at work in the same image.
  in.lights =
      std::vector<LightRenderView>{Directional({-0.5f, 0.6f, -0.8f}, {1.0f, 0.95f, 0.85f}, 1.2f),
                                   Point({-1.0f, -1.0f, 1.2f}, {1.0f, 0.3f, 0.2f}, 3.0f),
                                   Point({1.6f, -0.8f, 1.6f}, {0.2f, 0.5f, 1.0f}, 3.0f)};
  in.backdrop = BackdropRenderView{
      {0.85f, 0.88f, 0.92f}, {0.75f, 0.78f, 0.82f}, {0.7f, 0.7f, 0.7f}, {0.6f, 0.6f, 0.62f}};
  in.options[SceneRenderOptions::kTwistView] = twist_view;
  in.camera =
      testing::LookingAt({0.5f, -6.0f, 2.8f}, {0.0f, 0.0f, 0.7f}, kGoldenWidth, kGoldenHeight);
  return in;
}

TEST_F(SceneRendererTest, GoldenLitComposition) {
  // Both images are compared even if the first one fails, because EXPECT does not end the test.
  EXPECT_TRUE(testing::MatchesGolden("scene_lit_composition", RenderGolden(LitComposition(false))));
  EXPECT_TRUE(
      testing::MatchesGolden("scene_lit_composition_twist", RenderGolden(LitComposition(true))));
}

}  // namespace
}  // namespace quorvel
