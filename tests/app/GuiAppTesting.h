// The GUI application's shutdown in its two parts, for tests that look at the GL objects after
// the scene is taken down and before the window goes.
//
// Thread safety: the test's main thread.
#pragma once

#include "app/GuiApp.h"

namespace quorvel {

// Declared a friend by GuiApp.
class GuiAppTesting {
 public:
  // The windows, the modes, the camera textures and the renderer's GL objects.
  static void ReleaseScene(GuiApp& gui) { gui.ReleaseScene(); }
  // Dear ImGui, the window and GLFW.
  static void CloseWindow(GuiApp& gui) { gui.CloseWindow(); }
};

}  // namespace quorvel
