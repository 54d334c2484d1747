// The markers of the composition view: cameras and lights, which have no mesh of their own,
// drawn as wireframe symbols over the scene image (a camera's frustum with an up triangle, a
// point light's coloured disc, a sun's rayed ring with its direction), and the marker under the
// mouse, which a click selects. Characters, props and primitives have no marker: the renderer
// draws them.
//
// Thread safety: GUI thread only, inside the composition view's window.
#pragma once

#include "compose/editing/ComposeSession.h"
#include "render/SceneView.h"

#include <memory>
#include <string>

namespace quorvel {

class ComposeMarkers {
 public:
  explicit ComposeMarkers(std::shared_ptr<ComposeSession> session);

  // Draws the markers into the current window's draw list and keeps the editor camera's pose in
  // the session while no camera is looked through. Returns the id of the entity whose marker is
  // under the mouse, or empty.
  std::string Draw(const SceneView& view);

 private:
  std::shared_ptr<ComposeSession> session_;
};

}  // namespace quorvel
