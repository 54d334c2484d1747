// The GUI application: the main window (GLFW, OpenGL context, Dear ImGui with its GLFW and
// OpenGL3 backends) and the frame loop's three steps.
//
// Thread safety: main thread only; it is the only thread that uses OpenGL and Dear ImGui.
#pragma once

#include "render/CameraTextureCache.h"
#include "render/OrbitCameraController.h"
#include "render/SceneRenderOptions.h"
#include "render/SceneRenderer.h"

struct GLFWwindow;

namespace quorvel {

class ActorProfileController;
class CompositionController;
class MocapController;
class PostProcessController;
class ProjectController;
class TaskQueue;

class GuiApp {
 public:
  GuiApp();
  ~GuiApp();
  GuiApp(const GuiApp&) = delete;
  GuiApp& operator=(const GuiApp&) = delete;

  // Keeps the controllers (owned by the application object, which outlives the GUI; any may be
  // null where a test has none), then creates the window, the OpenGL context, the scene
  // renderer's GL objects and Dear ImGui. Returns false when GLFW, the window or the scene
  // renderer (OpenGL 3.3 shaders) is not available.
  bool Init(ProjectController* project,
            MocapController* mocap,
            PostProcessController* post_process,
            ActorProfileController* actor_profile,
            CompositionController* composition,
            TaskQueue* tasks);
  // True once the window is asked to close (its close button, Project > Exit, or a
  // termination request from the system).
  bool ShouldClose() const;
  void BeginFrame();
  void Frame();
  void EndFrame();
  // Releases the scene renderer's and the camera textures' GL objects, then tears down Dear
  // ImGui and the window. Safe to call once after a successful Init.
  void Shutdown();

  GLFWwindow* Window() const { return window_; }

  // The one scene renderer, orbit camera and set of view toggles, shared by every Scene window,
  // and the live camera images as textures.
  SceneRenderer& scene_renderer() { return scene_renderer_; }
  OrbitCameraController& orbit_camera() { return orbit_camera_; }
  SceneRenderOptions& render_options() { return render_options_; }
  CameraTextureCache& camera_textures() { return camera_textures_; }

  // The GLFW error callback.
  static void OnGlfwError(int code, const char* description);

 private:
  // The controllers, not owned.
  ProjectController* project_ = nullptr;
  MocapController* mocap_ = nullptr;
  PostProcessController* post_process_ = nullptr;
  ActorProfileController* actor_profile_ = nullptr;
  CompositionController* composition_ = nullptr;
  TaskQueue* tasks_ = nullptr;
  GLFWwindow* window_ = nullptr;
  SceneRenderer scene_renderer_;
  // Points into the scene renderer's camera, so it comes after it.
  OrbitCameraController orbit_camera_;
  SceneRenderOptions render_options_;
  CameraTextureCache camera_textures_;
};

}  // namespace quorvel
