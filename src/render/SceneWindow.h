// The dockable 3D view: every workspace has one. Each frame it renders the active mode's scene
// through the application's one SceneRenderer into a target of its own at framebuffer
// resolution, shows it edge to edge, moves the shared orbit camera from the mouse (or lets a
// viewpoint look through its own camera and take the input), and draws its overlays: a
// letterbox while looking through a camera, clickable camera labels, actor labels marked
// "Lost", a marker on a chosen joint of every actor and the row of view toggles. An optional
// scene hook runs last with the finished view.
//
// The renderer, orbit camera and render options are shared by all five Scene windows, so the
// view and its toggles stay put when the workspace changes; windows render one after another.
//
// Thread safety: GUI thread only, inside UiWindow::Render, with the OpenGL context current.
// The window must be destroyed while that context still exists (it releases its target).
#pragma once

#include "app/toolkit/CameraSelection.h"
#include "app/toolkit/JointMarker.h"
#include "app/toolkit/UiWindow.h"
#include "render/OffscreenTarget.h"
#include "render/OrbitCameraController.h"
#include "render/SceneRenderOptions.h"
#include "render/SceneRenderer.h"
#include "render/SceneView.h"
#include "render/SceneViewpoint.h"

#include <imgui.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

class ProjectController;

class SceneWindow : public UiWindow {
 public:
  // Called last each frame with the finished view; true while it has taken the mouse.
  using SceneHook = std::function<bool(const SceneView& view)>;
  // Ids of the actor views to draw with a selection outline.
  using OutlineProvider = std::function<std::vector<std::string>()>;

  // Titled "Scene" and open. The pointers are not owned and outlive the window; the linked
  // window (may be empty) is the workspace's camera view, shown and hidden by the "Camera
  // images" toggle.
  SceneWindow(std::string id,
              SceneRenderer* renderer,
              OrbitCameraController* orbit_camera,
              SceneRenderOptions* options,
              std::shared_ptr<UiWindow> linked_window);
  // Releases the target's GL objects: runs while the context exists.
  ~SceneWindow() override;

  bool IsClosable() const override { return false; }

  // The window's render target; empty until the first visible frame.
  const OffscreenTarget& target() const { return target_; }

  // Set once by the workspace builder right after construction; each may stay empty.
  // The cameras' display names come from its camera list; camera labels are drawn only with it.
  const ProjectController* project = nullptr;
  std::shared_ptr<CameraSelection> camera_selection;
  std::shared_ptr<JointMarker> joint_marker;
  SceneHook scene_hook;
  OutlineProvider outline_provider;
  std::shared_ptr<SceneViewpoint> viewpoint;

 protected:
  void OnRender(const UiFrame& frame) override;
  // The wheel reaches the view instead of scrolling the window.
  int WindowFlags() const override {
    return ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
  }
  // The view fills the window edge to edge.
  bool HasPadding() const override { return false; }

 private:
  // Where the world point lands on the view with the renderer's current camera; none when it
  // lies behind the camera.
  std::optional<ImVec2> Project(double x, double y, double z) const;
  void DrawCameraLabels(const FrameSnapshot& snapshot);
  void DrawActorLabels(const FrameSnapshot& snapshot);
  void DrawJointMarkers(const FrameSnapshot& snapshot, const std::string& joint);
  void DrawToggles();

  SceneRenderer* renderer_;
  OrbitCameraController* orbit_camera_;
  SceneRenderOptions* options_;
  std::shared_ptr<UiWindow> linked_window_;
  // The scene hook's result of the previous frame.
  bool hook_captured_ = false;
  // The view was held in the previous frame.
  bool view_active_ = false;
  OffscreenTarget target_;
  // This frame's view rectangle, for the overlays.
  ImVec2 origin_{0.0f, 0.0f};
  ImVec2 region_{0.0f, 0.0f};
};

}  // namespace quorvel
