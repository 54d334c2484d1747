// What the application does before the windows of a frame draw: the project published now
// becomes the one the frame is drawn for (what the windows post is made for it), and the
// windows hear when it is another one than the last frame's. For tests that draw windows
// without the application.
//
//   ui.Frame([&] { ShowPublishedProject(*project, {&window}); window.Render(frame); });
//
// Thread safety: GUI thread only, as the application's frame.
#pragma once

#include "app/toolkit/UiWindow.h"
#include "project/ProjectController.h"

#include <initializer_list>

namespace quorvel::testing {

inline void ShowPublishedProject(ProjectController& project,
                                 std::initializer_list<UiWindow*> windows) {
  if (!project.ShowPublishedProject()) return;
  for (UiWindow* window : windows) window->ProjectChanged();
}

}  // namespace quorvel::testing
