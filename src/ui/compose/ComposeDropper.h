// The composition view's drop target for placeables: while a primitive or a project prop is
// dragged from the Place window over the view, a wireframe ghost stands where the mouse ray
// first meets an entity or the floor, and letting go adds it there (at the root, then the view
// takes keyboard focus so that its shortcuts act on the new entity). Where the ray meets
// nothing there is no ghost and a drop adds nothing.
//
// The dragged thing travels in the session's dragged placeable slot; the "compose.placeable"
// payload carries no data.
//
// Thread safety: GUI thread only, inside the composition view's scene-tool callback.
#pragma once

#include "compose/editing/ComposeSession.h"
#include "render/SceneView.h"

#include <Eigen/Core>
#include <imgui.h>

#include <memory>

namespace quorvel {

// The payload type of a placeable dragged from the Place window.
inline constexpr const char* kPlaceablePayload = "compose.placeable";

// Draws the ghost of `shape` with `size` (width, depth, height in metres) standing on `point`,
// in world-aligned lines of `colour`. A shape outside mesh to wedge draws nothing.
void PlaceDropPreview(const SceneView& view,
                      ImDrawList* list,
                      PrimitiveShape shape,
                      const Eigen::Vector3d& size,
                      const Eigen::Vector3d& point,
                      ImU32 colour);

class ComposeDropper {
 public:
  explicit ComposeDropper(std::shared_ptr<ComposeSession> session);

  // Once per frame: the ghost while a placeable is over the view, the add on delivery.
  void HandleDrop(const SceneView& view);

 private:
  std::shared_ptr<ComposeSession> session_;
};

}  // namespace quorvel
