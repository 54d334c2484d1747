// Draws whole frames of the scene into the bound framebuffer: sky and floor, the key light's
// shadow, foot contacts, axes, camera frustums, live keypoints with hands and palm normals, lit
// skinned characters, bones through meshes and selection outlines. Owns the sub-renderers, the
// colour table, the lighting and the shadow map; the application holds one, shared by every
// Scene window and the video renderer.
//
// GUI thread only, with the application's OpenGL context current from Init to Shutdown.
// Shutdown releases every GL object the renderer made; the destructor makes no GL call after
// it (every wrapper is empty by then), so it may run after the context is gone.
#pragma once

#include "core/CameraData.h"
#include "pipeline/records/ActorRenderView.h"
#include "pipeline/records/BackdropRenderView.h"
#include "pipeline/records/FrameSnapshot.h"
#include "pipeline/records/LightRenderView.h"
#include "pipeline/records/ReconstructedRecords.h"
#include "render/EnvironmentRenderer.h"
#include "render/GroundContactRenderer.h"
#include "render/OutlineRenderer.h"
#include "render/OutlineRequest.h"
#include "render/PrimitiveRenderer.h"
#include "render/SceneCamera.h"
#include "render/SceneColors.h"
#include "render/SceneFrame.h"
#include "render/SceneLighting.h"
#include "render/SceneRenderOptions.h"
#include "render/ShadowMap.h"
#include "render/SkeletonRenderer.h"
#include "render/SkinnedMeshRenderer.h"

#include <span>
#include <string>
#include <vector>

namespace quorvel {

// The lighting of a light list: the first directional light becomes the key light (colour
// linearised with gamma 2.2 and scaled by the intensity, direction reversed toward the light;
// a near-zero direction keeps the default one), later directional lights are ignored, and the
// first eight other lights fill the point-light slots. Without a directional light there is no
// key light (colour 0) and so no shadow. Everything else comes from `defaults`.
SceneLighting ConvertLights(const std::vector<LightRenderView>& lights,
                            const SceneLighting& defaults);

class SceneRenderer {
 public:
  // The lighting of a render without a light list.
  static SceneLighting DefaultLighting();

  // Sets the initial values; touches no OpenGL.
  SceneRenderer();
  ~SceneRenderer();
  SceneRenderer(const SceneRenderer&) = delete;
  SceneRenderer& operator=(const SceneRenderer&) = delete;

  // Loads the GL entry points and initialises the sub-renderers in order (environment,
  // primitives, skeletons, skinned meshes, ground contacts, outlines). False when the loader
  // fails, or after logging "Failed to initialize <Renderer>." for the first sub-renderer that
  // fails, without trying the rest. On success builds the projection as SetViewport does.
  bool Init();

  // Stores the viewport size (a height below 1 counts as 1, so does a width) and sets the
  // camera's projection to a 45-degree vertical perspective, near 0.1 m, far 100 m.
  void SetViewport(int width, int height);

  // Draws one frame into the bound framebuffer and viewport. Only the snapshot's frame context
  // is read; lights, backdrop and outline may be null. A backdrop lasts for this render only.
  void Render(const std::vector<ActorRenderView>& actors,
              const std::vector<CameraData>& cameras,
              const FrameSnapshot& snapshot,
              const SceneRenderOptions* options,
              const std::string& selected_camera,
              const std::vector<LightRenderView>* lights,
              const BackdropRenderView* backdrop,
              const OutlineRequest* outline);

  // Releases every GL object of every sub-renderer (programs, meshes, buffers, the shadow map,
  // the outline mask) while the context still exists.
  void Shutdown();

  int viewport_width() const { return viewport_width_; }
  int viewport_height() const { return viewport_height_; }
  const SceneFrame& frame() const { return frame_; }
  const ShadowMap& shadow_map() const { return shadow_map_; }

  // Written by the orbit camera (view and eye), by SetViewport (projection) and wholesale by
  // whoever looks through a composition camera.
  SceneCamera camera;
  // Overwritten from the theme's palette whenever a theme is applied.
  SceneColors colours;

 private:
  void SetDefaultGlState() const;
  void ShadowPass(const std::vector<ActorRenderView>& actors);
  void DrawScene(const std::vector<ActorRenderView>& actors,
                 const std::vector<CameraData>& cameras,
                 const FrameSnapshot& snapshot,
                 const SceneRenderOptions& options,
                 const std::string& selected_camera);
  void DrawFrustums(const std::vector<CameraData>& cameras, const std::string& selected_camera);
  void DrawBodyKeypoints(const std::vector<ReconstructedBody>& bodies);
  void DrawHandKeypoints(std::span<const Keypoint3D, kHandKeypointCount> hand);
  void DrawOutlines(const std::vector<ActorRenderView>& actors, const OutlineRequest& outline);

  EnvironmentRenderer environment_;
  PrimitiveRenderer primitives_;
  SkeletonRenderer skeletons_;
  SkinnedMeshRenderer skinned_meshes_;
  GroundContactRenderer ground_contacts_;
  OutlineRenderer outlines_;
  ShadowMap shadow_map_;
  SceneLighting default_lighting_;
  SceneFrame frame_;
  int viewport_width_ = 800;
  int viewport_height_ = 600;
};

}  // namespace quorvel
