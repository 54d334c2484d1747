// The frames of a UiHarness drawn for real: through Dear ImGui's OpenGL 3 backend into an
// offscreen target on a black background, so that a test can read back what a window shows.
// The caller owns the GL context (GlTest) and creates the harness first.
#pragma once

#include "render/OffscreenTarget.h"
#include "support/UiHarness.h"

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>

#include <cstdint>
#include <vector>

namespace quorvel::testing {

class UiHarnessScreen {
 public:
  UiHarnessScreen() = default;
  UiHarnessScreen(const UiHarnessScreen&) = delete;
  UiHarnessScreen& operator=(const UiHarnessScreen&) = delete;

  // Starts the backend in the harness's context and makes each EndFrame render into a
  // `width` × `height` target.
  ::testing::AssertionResult Attach(UiHarness& ui, int width, int height) {
    if (!ImGui_ImplOpenGL3_Init("#version 130")) {
      return ::testing::AssertionFailure() << "the OpenGL 3 backend did not start";
    }
    backend_ = true;
    // Builds the backend's program and buffers.
    ImGui_ImplOpenGL3_NewFrame();
    ui.SetRenderer([this, width, height](ImDrawData* data) {
      screen_.Bind(width, height);
      glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
      glClear(GL_COLOR_BUFFER_BIT);
      ImGui_ImplOpenGL3_RenderDrawData(data);
      screen_.Resolve();
    });
    return ::testing::AssertionSuccess();
  }

  // Stops the backend while the harness's context still exists, then frees the target.
  void Detach() {
    if (backend_) ImGui_ImplOpenGL3_Shutdown();
    backend_ = false;
    screen_.Release();
  }

  // The last rendered frame, RGB rows from the top.
  std::vector<std::uint8_t> ReadRgb() { return screen_.ReadRgb(); }

 private:
  bool backend_ = false;
  OffscreenTarget screen_;
};

}  // namespace quorvel::testing
