// A controller that may take a Scene window's view over by looking through a camera of its own
// (the composition view's camera). While it looks through one, the Scene window hands it the
// mouse input the orbit camera would otherwise get, renders through its camera and letterboxes
// the view to the camera's picture; its own controls follow the window's view toggles.
//
// Thread safety: GUI thread only, inside the Scene window's frame.
#pragma once

#include "render/OrbitCameraController.h"
#include "render/ViewpointCamera.h"

#include <imgui.h>

#include <optional>

namespace quorvel {

class SceneViewpoint {
 public:
  virtual ~SceneViewpoint() = default;

  // The camera looked through for a view of `size` screen units (for its aspect); none while
  // the window's own orbit view is shown.
  virtual std::optional<ViewpointCamera> LookThroughView(ImVec2 size) = 0;
  // Moves the looked-through camera from this frame's mouse input; `active` while the view is
  // held.
  virtual void Drive(const OrbitCameraController::Input& input, bool active) = 0;
  // Draws the viewpoint's own controls at the current cursor.
  virtual void RenderToolbar() = 0;
};

}  // namespace quorvel
