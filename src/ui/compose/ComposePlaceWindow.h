// The Place window: the palette of static things to put into the open composition, the five
// primitive shapes and the project's props. Each item is dragged into the composition view,
// where it stands where the mouse points, or added with its button on the floor ahead of the
// editor view. The window also imports prop FBX files and deletes prop files, asking first.
// The document changes only through the session, the project only through its commands.
//
// Thread safety: GUI thread only.
#pragma once

#include "app/toolkit/UiWindow.h"
#include "compose/editing/ComposeSession.h"

#include <memory>
#include <string>

namespace quorvel {

class ComposePlaceWindow : public UiWindow {
 public:
  explicit ComposePlaceWindow(std::shared_ptr<ComposeSession> session);

 protected:
  void OnRender(const UiFrame& frame) override;
  // The prop waiting for its delete confirmation was one of the other project's.
  void OnProjectChanged() override { pending_delete_.clear(); }

 private:
  // The add column of one row: adds `placeable` on the floor ahead and gives the view focus.
  void AddButton(const ComposeSession::Placeable& placeable, const char* tooltip);
  void RenderPrimitives();
  void RenderProps();

  std::shared_ptr<ComposeSession> session_;
  // The prop whose file waits for the delete confirmation.
  std::string pending_delete_;
};

}  // namespace quorvel
