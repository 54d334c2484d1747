/*
 * Renders one view of the 3D scene by filling a shared SceneFrame and running the sub-renderers
 * over it in a fixed order. Render resets the GL state, lays a backdrop over the colour table for
 * the length of the call, and works out the view-projection and lights; the shadow pass, the scene
 * and the outlines follow. Sub-renderers read these results from the frame, the camera and the
 * colours, so all three must be settled before DrawScene. Reconstructed keypoints and camera poses
 * are turned into spheres, lines and frustums here. Init has to succeed before the first Render,
 * and Shutdown needs the GL context current.
 */
#include "render/SceneRenderer.h"

#include "core/Log.h"
#include "render/FitShadowMatrix.h"
#include "render/GlInit.h"
#include "render/KeypointColors.h"

#include <GL/glew.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <utility>

namespace quorvel {
namespace {

using Rgb = std::array<float, 3>;

// Body bones of the halpe26 layout: face, legs, arms and torso, then feet, hips and neck.
constexpr std::array<std::pair<int, int>, 28> kBodyBones = {
    {{0, 1},   {0, 2},   {1, 3},   {2, 4},   {3, 4},   {15, 13}, {13, 11},
     {11, 19}, {16, 14}, {14, 12}, {12, 19}, {6, 5},   {5, 7},   {7, 9},
     {6, 8},   {8, 10},  {6, 12},  {5, 11},  {3, 5},   {4, 6},   {15, 20},
     {15, 22}, {15, 24}, {16, 21}, {16, 23}, {16, 25}, {18, 19}, {17, 18}}};

// Hand bones: from the wrist along each finger.
constexpr std::array<std::pair<int, int>, 20> kHandBones = {
    {{0, 1},   {1, 2},   {2, 3},  {3, 4},   {0, 5},   {5, 6},  {6, 7},
     {7, 8},   {0, 9},   {9, 10}, {10, 11}, {11, 12}, {0, 13}, {13, 14},
     {14, 15}, {15, 16}, {0, 17}, {17, 18}, {18, 19}, {19, 20}}};

constexpr float kBodySphereRadius_m = 0.02f;
constexpr float kBodyLineWidth = 2.0f;
constexpr float kHandSphereRadius_m = 0.01f;
constexpr float kHandLineWidth = 1.5f;
constexpr float kPalmNormalLength_m = 0.08f;
constexpr float kPalmNormalWidth = 2.5f;
constexpr float kAxesLength_m = 0.25f;
constexpr Rgb kPalmNormalColour = {1.0f, 1.0f, 0.0f};

// Keypoint colours come blue, green, red from 0 to 255.
Rgb ToRgb(const BgrColour& colour) {
  // The channel order is reversed: (0, 128, 255) becomes about (1.0, 0.502, 0.0).
  return {static_cast<float>(colour[2] / 255.0),
          static_cast<float>(colour[1] / 255.0),
          static_cast<float>(colour[0] / 255.0)};
}

std::array<float, 3> ToFloats(const Keypoint3D& keypoint) {
  return {static_cast<float>(keypoint.x),
          static_cast<float>(keypoint.y),
          static_cast<float>(keypoint.z)};
}

// Display colour to linear radiance, scaled by the intensity.
Rgb Linearise(const std::array<float, 3>& colour, float intensity) {
  // Negative intensities count as zero, and channels are clamped before the power because a
  // negative base with exponent 2.2 gives NaN. A channel of 0.5 at intensity 2 becomes about 0.218
  // * 2 = 0.435.
  const float scale = std::max(0.0f, intensity);
  Rgb result{};
  for (std::size_t i = 0; i < 3; ++i) result[i] = std::pow(std::max(0.0f, colour[i]), 2.2f) * scale;
  return result;
}

// A 3x3 R and a 3-value t read as doubles; false for a camera not placed yet.
bool ReadPose(const CameraExtrinsics& extrinsics, cv::Matx33d& r, cv::Vec3d& t) {
  // An empty matrix has zero rows and is turned away here, before any element is read. The
  // translation may be a row or a column, as only its element count is checked.
  if (extrinsics.R.rows != 3 || extrinsics.R.cols != 3 || extrinsics.R.channels() != 1 ||
      extrinsics.t.total() != 3 || extrinsics.t.channels() != 1) {
    return false;
  }
  cv::Mat r_double;
  cv::Mat t_double;
  extrinsics.R.convertTo(r_double, CV_64F);
  // Reshaped to three rows of doubles, so that the at<double> reads below fit whatever element
  // type and orientation was stored.
  extrinsics.t.reshape(1, 3).convertTo(t_double, CV_64F);
  r = cv::Matx33d(r_double);
  t = cv::Vec3d(t_double.at<double>(0), t_double.at<double>(1), t_double.at<double>(2));
  return true;
}

}  // namespace

// Fill, ambient, specular and rim settings carry over from the defaults, while the key and point
// lights come from the list alone. An empty list therefore gives a black key light and no point
// lights, which also makes Render skip the shadow pass.
SceneLighting ConvertLights(const std::vector<LightRenderView>& lights,
                            const SceneLighting& defaults) {
  SceneLighting lighting = defaults;
  lighting.key_colour = {0.0f, 0.0f, 0.0f};
  lighting.point_count = 0;
  bool have_key = false;
  for (const LightRenderView& light : lights) {
    if (light.directional) {
      // The first directional light becomes the key light, even at zero intensity; later ones are
      // dropped.
      if (have_key) continue;
      have_key = true;
      lighting.key_colour = Linearise(light.colour, light.intensity);
      const auto& v = light.direction;
      const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
      // The light's direction is the way it shines, while shading wants the way back to it, hence
      // the signs: (0, 0, -2) becomes (0, 0, 1). A direction too short to normalise leaves the
      // default in place.
      if (length > 1e-6f) lighting.key_direction = {-v[0] / length, -v[1] / length, -v[2] / length};
      continue;
    }
    // Point lights beyond the limit are skipped without ending the loop, since a directional light
    // further down the list can still become the key light.
    if (lighting.point_count >= static_cast<int>(kMaxPointLights)) continue;
    PointLight& slot = lighting.point_lights[static_cast<std::size_t>(lighting.point_count++)];
    slot.position = light.position;
    slot.colour = Linearise(light.colour, light.intensity);
    slot.range = light.range;
  }
  return lighting;
}

SceneLighting SceneRenderer::DefaultLighting() { return SceneLighting{}; }

SceneRenderer::SceneRenderer() : default_lighting_(DefaultLighting()) {
  frame_.lighting = default_lighting_;
}

SceneRenderer::~SceneRenderer() {
  // Nothing is left after Shutdown; without it, this still frees the map while a context lives.
  shadow_map_.Release();
}

bool SceneRenderer::Init() {
  // Without entry points every later GL call would jump through a null pointer.
  if (!InitGlew()) return false;
  // Steps run in this order and the first failure ends Init, leaving the later sub-renderers
  // uninitialised. The names serve only the log line.
  const std::array<std::pair<const char*, std::function<bool()>>, 6> steps = {{
      {"EnvironmentRenderer", [this] { return environment_.Init(); }},
      {"PrimitiveRenderer", [this] { return primitives_.Init(); }},
      {"SkeletonRenderer", [this] { return skeletons_.Init(); }},
      {"SkinnedMeshRenderer", [this] { return skinned_meshes_.Init(); }},
      {"GroundContactRenderer", [this] { return ground_contacts_.Init(); }},
      {"OutlineRenderer", [this] { return outlines_.Init(); }},
  }};
  for (const auto& [name, init] : steps) {
    if (!init()) {
      LogLine(kLogError) << "Failed to initialize " << name << ".";
      return false;
    }
  }
  // Gives the camera a projection for the size stored so far, so a size set before Init is kept.
  SetViewport(viewport_width_, viewport_height_);
  return true;
}

void SceneRenderer::SetViewport(int width, int height) {
  // A minimised window can report a size of zero; the clamp keeps the aspect division finite and
  // the outline mask at least one pixel wide and high.
  viewport_width_ = std::max(1, width);
  viewport_height_ = std::max(1, height);
  const float aspect = static_cast<float>(viewport_width_) / static_cast<float>(viewport_height_);
  // Column-major perspective projection looking along -Z. The vertical scale is fixed and the
  // horizontal one is divided by the aspect: at 1600 x 800 it is 2.414 / 2 = 1.207. Element 11
  // makes w the distance in front of the eye, and the depth terms map distance 0.1 to -1 and 100
  // to +1, so anything nearer or farther is clipped.
  Mat4f projection{};
  projection[0] = 1.0f / (aspect * 0.41421357f);
  projection[5] = 2.4142134f;
  projection[10] = -1.002002f;
  projection[11] = -1.0f;
  projection[14] = -0.2002002f;
  camera.projection = projection;
}

void SceneRenderer::SetDefaultGlState() const {
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  glDepthMask(GL_TRUE);
  glEnable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glDisable(GL_CULL_FACE);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  // glClear obeys the scissor box and the colour and depth masks, so a leftover from the UI would
  // leave part of the frame uncleared.
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

void SceneRenderer::Render(const std::vector<ActorRenderView>& actors,
                           const std::vector<CameraData>& cameras,
                           const FrameSnapshot& snapshot,
                           const SceneRenderOptions* options,
                           const std::string& selected_camera,
                           const std::vector<LightRenderView>* lights,
                           const BackdropRenderView* backdrop,
                           const OutlineRequest* outline) {
  const SceneRenderOptions used_options = options != nullptr ? *options : SceneRenderOptions{};
  // Whatever an earlier render or the UI left behind must not change this frame.
  SetDefaultGlState();

  // The backdrop is written into the member table that the drawing code reads, and the copy is put
  // back on the last line. A new return in between would have to restore it too.
  const SceneColors saved_colours = colours;
  if (backdrop != nullptr) {
    colours.sky = backdrop->sky;
    colours.horizon = backdrop->horizon;
    colours.floor_light = backdrop->floor_light;
    colours.floor_dark = backdrop->floor_dark;
  }

  MultiplyMat4(frame_.view_proj, camera.projection, camera.view);
  frame_.eye = camera.eye;
  frame_.lighting =
      lights != nullptr ? ConvertLights(*lights, default_lighting_) : default_lighting_;
  // Cleared on each render, so that a map from an earlier one is not sampled; ShadowPass sets it
  // again only once it has drawn a new map.
  frame_.shadow_texture = 0;

  const auto& key = frame_.lighting.key_colour;
  // Shadows are cast by meshes alone, so hidden meshes need no map. The exact comparison with zero
  // works because ConvertLights writes literal zeros when the list has no directional light.
  if (used_options[SceneRenderOptions::kMesh] &&
      !(key[0] == 0.0f && key[1] == 0.0f && key[2] == 0.0f)) {
    ShadowPass(actors);
  }

  glClearColor(colours.horizon[0], colours.horizon[1], colours.horizon[2], 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

  DrawScene(actors, cameras, snapshot, used_options, selected_camera);
  if (outline != nullptr && !outline->ids.empty()) DrawOutlines(actors, *outline);

  colours = saved_colours;
}

void SceneRenderer::ShadowPass(const std::vector<ActorRenderView>& actors) {
  const auto& k = frame_.lighting.key_direction;
  const float length = std::sqrt(k[0] * k[0] + k[1] * k[1] + k[2] * k[2]);
  // Written as a negated comparison so that a NaN length is refused along with zero. After this
  // return or the one below, the shadow texture stays 0 and the scene is shaded without shadows.
  if (!(length > 0.0f)) return;
  const ShadowCamera shadow =
      FitShadowMatrix(actors, {k[0] / length, k[1] / length, k[2] / length});
  if (!shadow.valid) return;

  // The scene may be going to an offscreen target rather than the window, so the caller's draw and
  // read framebuffers and viewport are saved here and restored after the map is drawn. Binding
  // framebuffer 0 instead would send the scene to the wrong place.
  GLint draw_framebuffer = 0;
  GLint read_framebuffer = 0;
  std::array<GLint, 4> viewport{};
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_framebuffer);
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_framebuffer);
  glGetIntegerv(GL_VIEWPORT, viewport.data());

  shadow_map_.Begin(kShadowMapSize);
  for (const ActorRenderView& actor : actors) {
    if (!actor.mesh) continue;
    // The light's matrix takes the place of the camera's; DrawOutlines uses the same call with the
    // camera's own.
    skinned_meshes_.DrawFlat(
        actor, *actor.mesh, actor.pose, shadow.light_view_proj, actor.mesh_transform);
  }
  shadow_map_.End();

  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw_framebuffer));
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_framebuffer));
  glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);

  frame_.light_view_proj = shadow.light_view_proj;
  frame_.shadow_texture = shadow_map_.texture();
}

// The layers have a fixed order: sky and floor, contact markers, primitives, meshes, then bones.
// Bones must stay last because the depth buffer is cleared for them, and anything drawn later
// would no longer be hidden by the scene.
void SceneRenderer::DrawScene(const std::vector<ActorRenderView>& actors,
                              const std::vector<CameraData>& cameras,
                              const FrameSnapshot& snapshot,
                              const SceneRenderOptions& options,
                              const std::string& selected_camera) {
  environment_.DrawSky(camera, colours);
  environment_.DrawFloor(frame_, colours);

  if (options[SceneRenderOptions::kGroundContact]) {
    ground_contacts_.Begin(camera);
    for (const ActorRenderView& actor : actors) {
      if (!actor.skeleton) continue;
      ground_contacts_.Draw(*actor.skeleton,
                            actor.pose,
                            actor.foot_contacts,
                            colours.left_contact,
                            colours.right_contact);
    }
    ground_contacts_.End();
  }

  // This pass opens whatever the toggles say, as the axes and frustums do not depend on them.
  // DrawFrustums, DrawBodyKeypoints and DrawHandKeypoints all rely on being called between this
  // Begin and its End.
  primitives_.Begin(frame_);
  primitives_.DrawAxes({0.0f, 0.0f, 0.0f}, kAxesLength_m);
  DrawFrustums(cameras, selected_camera);
  if (snapshot.frame && options[SceneRenderOptions::kKeyframes]) {
    for (const ActorLane& lane : snapshot.frame->lanes) {
      DrawBodyKeypoints(lane.body);
      for (const ReconstructedHands& hands : lane.hands) {
        DrawHandKeypoints(hands.Side(true));
        DrawHandKeypoints(hands.Side(false));
      }
    }
  }
  primitives_.End();

  if (options[SceneRenderOptions::kMesh]) {
    const bool twist_view = options[SceneRenderOptions::kTwistView];
    skinned_meshes_.Begin(frame_);
    for (const ActorRenderView& actor : actors) {
      if (!actor.mesh) continue;
      // Twist view overrides an actor's own colour; outside it, that colour wins over the default.
      Rgb base =
          twist_view ? colours.twist_mesh : (actor.has_colour ? actor.colour : kDefaultMeshColour);
      // A quarter of the colour is kept and a slightly bluish grey added: white becomes (0.565,
      // 0.565, 0.58) and black (0.315, 0.315, 0.33), so lost actors look much alike but keep a
      // hint of their colour.
      if (actor.lost) {
        // Lost actors fade toward grey.
        base = {base[0] * 0.25f + 0.315f, base[1] * 0.25f + 0.315f, base[2] * 0.25f + 0.33f};
      }
      // Made afresh for each actor, so a rigid one in twist view gets the twist base colour with
      // the tint left at its defaults.
      TwistTint twist;
      if (twist_view && !actor.rigid) {
        twist.enabled = true;
        twist.colour = colours.twist;
      }
      skinned_meshes_.Draw(actor, *actor.mesh, actor.pose, base, twist, actor.mesh_transform);
    }
    skinned_meshes_.End();
  }

  const bool skeletons_on = options[SceneRenderOptions::kSkeleton];
  // Shared by the depth clear and the drawing loop so that the two agree on which actors have
  // bones to show.
  const auto draws_skeleton = [](const ActorRenderView& actor) {
    return actor.skeleton && !actor.rigid;
  };
  // Bones show through meshes and floor.
  if (skeletons_on && std::any_of(actors.begin(), actors.end(), draws_skeleton)) {
    // Clearing depth alone keeps the picture but removes everything that could hide a bone, while
    // bones can still be tested against each other. It is skipped when no bone would follow.
    glClear(GL_DEPTH_BUFFER_BIT);
  }
  skeletons_.Begin(camera);
  if (skeletons_on) {
    for (const ActorRenderView& actor : actors) {
      if (draws_skeleton(actor))
        skeletons_.DrawSkeleton(*actor.skeleton, actor.pose, colours.skeleton);
    }
  }
  skeletons_.End();
}

void SceneRenderer::DrawFrustums(const std::vector<CameraData>& cameras,
                                 const std::string& selected_camera) {
  for (const CameraData& data : cameras) {
    cv::Matx33d r;
    cv::Vec3d t;
    // A camera not placed yet has no usable pose and gets no frustum.
    if (!ReadPose(data.extrinsics, r, t)) continue;
    // Camera frame (looking along +Z) into the world, column-major.
    Mat4f pose = IdentityMat4();
    for (int row = 0; row < 3; ++row) {
      // Row and column swap places because Mat4f is column-major: r(0, 2) goes to pose[8]. The
      // pose is used without inverting it, so t is where the frustum's near square is centred in
      // the world.
      for (int col = 0; col < 3; ++col) pose[col * 4 + row] = static_cast<float>(r(row, col));
      pose[12 + row] = static_cast<float>(t[row]);
    }
    primitives_.DrawFrustum(
        pose, data.id_path == selected_camera ? colours.selected_camera : colours.camera);
  }
}

void SceneRenderer::DrawBodyKeypoints(const std::vector<ReconstructedBody>& bodies) {
  for (const ReconstructedBody& body : bodies) {
    // The bone table indexes up to 25 without a range check, so a body needs at least 26 slots.
    const auto& points = body.slots;
    for (std::size_t i = 0; i < points.size(); ++i) {
      if (points[i].valid) {
        primitives_.DrawSphere(ToFloats(points[i]), kBodySphereRadius_m, ToRgb(KeypointColor(i)));
      }
    }
    for (const auto& [from, to] : kBodyBones) {
      const Keypoint3D& a = points[static_cast<std::size_t>(from)];
      const Keypoint3D& b = points[static_cast<std::size_t>(to)];
      // A bone needs both ends, whereas a sphere above needs only its own point; a half-seen limb
      // still shows the joints that were found.
      if (!a.valid || !b.valid) continue;
      primitives_.DrawLine(
          ToFloats(a),
          ToFloats(b),
          ToRgb(BoneColor(static_cast<std::size_t>(from), static_cast<std::size_t>(to))),
          kBodyLineWidth);
    }
  }
}

void SceneRenderer::DrawHandKeypoints(std::span<const Keypoint3D, kHandKeypointCount> hand) {
  for (std::size_t i = 0; i < hand.size(); ++i) {
    if (hand[i].valid) {
      primitives_.DrawSphere(ToFloats(hand[i]), kHandSphereRadius_m, ToRgb(HandKeypointColor(i)));
    }
  }
  for (const auto& [from, to] : kHandBones) {
    const Keypoint3D& a = hand[static_cast<std::size_t>(from)];
    const Keypoint3D& b = hand[static_cast<std::size_t>(to)];
    if (!a.valid || !b.valid) continue;
    primitives_.DrawLine(
        ToFloats(a),
        ToFloats(b),
        ToRgb(HandBoneColor(static_cast<std::size_t>(from), static_cast<std::size_t>(to))),
        kHandLineWidth);
  }
  // The knuckles at 5, 9 and 17 are where three of the finger chains in kHandBones leave the
  // wrist. All four points are needed for the palm's normal.
  const Keypoint3D& wrist = hand[0];
  const Keypoint3D& index = hand[5];
  const Keypoint3D& middle = hand[9];
  const Keypoint3D& little = hand[17];
  if (!wrist.valid || !index.valid || !middle.valid || !little.valid) return;
  const cv::Vec3d k0(wrist.x, wrist.y, wrist.z);
  const cv::Vec3d along = cv::Vec3d(middle.x, middle.y, middle.z) - k0;
  const cv::Vec3d across =
      cv::Vec3d(little.x, little.y, little.z) - cv::Vec3d(index.x, index.y, index.z);
  // Wrist to middle knuckle crossed with index to little knuckle. With the wrist at the origin,
  // middle (0, 0.1, 0), index (-0.03, 0.09, 0) and little (0.04, 0.08, 0), the product is (0, 0,
  // -0.007) and the tip lies at (0, 0, -0.08). Both hands use the same order, so on mirrored hands
  // the line leaves opposite faces of the palm.
  const cv::Vec3d normal = along.cross(across);
  const double length = cv::norm(normal);
  // Coinciding or collinear points span no plane, and dividing by their tiny product would give a
  // meaningless direction; NaN is refused too.
  if (!(length > 1e-9)) return;
  const cv::Vec3d tip = k0 + kPalmNormalLength_m * normal / length;
  primitives_.DrawLine(
      ToFloats(wrist),
      {static_cast<float>(tip[0]), static_cast<float>(tip[1]), static_cast<float>(tip[2])},
      kPalmNormalColour,
      kPalmNormalWidth);
}

void SceneRenderer::DrawOutlines(const std::vector<ActorRenderView>& actors,
                                 const OutlineRequest& outline) {
  outlines_.BeginMask(viewport_width_, viewport_height_);
  // Remembers whether any requested id matched an actor with a mesh. The mask is opened and closed
  // either way, but with nothing in it the outline draw is skipped.
  bool drawn = false;
  for (const ActorRenderView& actor : actors) {
    if (!actor.mesh) continue;
    if (std::find(outline.ids.begin(), outline.ids.end(), actor.id) == outline.ids.end()) continue;
    // Uses the view-projection that Render set for this frame, so the silhouettes line up with the
    // meshes already drawn.
    skinned_meshes_.DrawFlat(
        actor, *actor.mesh, actor.pose, frame_.view_proj, actor.mesh_transform);
    drawn = true;
  }
  outlines_.EndMask();
  if (drawn) outlines_.Draw(outline.colour, outline.width);
}

void SceneRenderer::Shutdown() {
  // A program still in use, or a vertex array still bound, is only marked for deletion.
  glUseProgram(0);
  glBindVertexArray(0);
  outlines_.Shutdown();
  environment_.Release();
  ground_contacts_.Release();
  skinned_meshes_.Shutdown();
  skeletons_.Release();
  primitives_.Release();
  shadow_map_.Release();
  // The texture went with the shadow map, so its name must not stay behind in the frame.
  frame_.shadow_texture = 0;
}

}  // namespace quorvel
