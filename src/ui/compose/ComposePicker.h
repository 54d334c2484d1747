// The composition view's click picking: a left click on the view (pressed and let go within
// the drag threshold) selects what the mouse ray hits first, or clears the selection on empty
// space; Delete removes the selection. A press that moves farther is the view's own camera
// drag and selects nothing.
//
// Thread safety: GUI thread only, inside the composition view's scene-tool callback.
#pragma once

#include "compose/editing/ComposeSession.h"
#include "render/SceneView.h"

#include <memory>

namespace quorvel {

class ComposePicker {
 public:
  explicit ComposePicker(std::shared_ptr<ComposeSession> session);

  // Once per frame. `may_pick` is false when the gizmo, a path point or a marker took the
  // mouse this frame: a press then does not arm the picker.
  void HandleInput(const SceneView& view, bool may_pick);

  // From a left press on the view's surface that may pick until the button is let go.
  bool armed() const { return armed_; }

 private:
  std::shared_ptr<ComposeSession> session_;
  bool armed_ = false;
};

}  // namespace quorvel
