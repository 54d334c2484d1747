// The scene tools of the composition view, run over it once per frame in a fixed order: the
// entity markers, the transform gizmo, the motion path, the click picker and the drop target.
// Its result is the composition Scene window's hook result: true while a tool holds the mouse
// (the gizmo in use, the path taking the mouse or a marker hovered), so that the view does not
// also orbit its camera or report the press to the picker on the next frame.
//
// Thread safety: GUI thread only, inside the composition view's window.
#pragma once

#include "compose/editing/ComposeSession.h"
#include "render/SceneView.h"

#include <memory>

namespace quorvel {

class ComposeDropper;
class ComposeGizmo;
class ComposeMarkers;
class ComposePath;
class ComposePicker;

class ComposeSceneTools {
 public:
  explicit ComposeSceneTools(std::shared_ptr<ComposeSession> session);
  ~ComposeSceneTools();

  // Runs the tools over the view just drawn; true while one of them holds the mouse.
  bool Run(const SceneView& view);

  ComposeGizmo& gizmo() { return *gizmo_; }
  ComposePath& path() { return *path_; }

 private:
  std::shared_ptr<ComposeSession> session_;
  std::shared_ptr<ComposeMarkers> markers_;
  std::shared_ptr<ComposePath> path_;
  std::shared_ptr<ComposeGizmo> gizmo_;
  std::shared_ptr<ComposePicker> picker_;
  std::shared_ptr<ComposeDropper> dropper_;
};

}  // namespace quorvel
