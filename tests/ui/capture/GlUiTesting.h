// A Dear ImGui context drawing through OpenGL 3 for the draw tests of the capture windows and
// panels, which render real frames offscreen under Xvfb. The caller owns the GL context
// (GlTest) and the offscreen target.
#pragma once

#include "app/toolkit/FontSet.h"
#include "app/toolkit/Theme.h"
#include "render/OffscreenTarget.h"

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

namespace quorvel::testing {

// The folder of the installed UI fonts, and whether they are there.
inline std::filesystem::path UiFontsDir() { return QUORVEL_FONTS_DIR; }
inline bool UiFontsInstalled() {
  return std::filesystem::exists(UiFontsDir() / "fa-solid-900.otf");
}

// Makes the context for a display of `width` × `height` at 60 frames per second; with
// `fonts`, loads the UI fonts and the dark theme as the application does.
inline ::testing::AssertionResult StartGlUi(int width, int height, bool fonts) {
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(static_cast<float>(width), static_cast<float>(height));
  io.DeltaTime = 1.0f / 60.0f;
  if (!ImGui_ImplOpenGL3_Init("#version 130")) {
    return ::testing::AssertionFailure() << "the OpenGL 3 backend did not start";
  }
  if (fonts) {
    FontSet::Instance().SetFolder(UiFontsDir());
    if (!FontSet::Instance().Load()) {
      return ::testing::AssertionFailure() << "the UI fonts did not load";
    }
    ApplyTheme(0);
  }
  return ::testing::AssertionSuccess();
}

// Ends what StartGlUi began, once the caller has released its own textures; nothing when no
// context exists (a skipped test).
inline void StopGlUi() {
  if (ImGui::GetCurrentContext() == nullptr) return;
  // The backend only when its Init got as far as starting it.
  if (ImGui::GetIO().BackendRendererUserData != nullptr) ImGui_ImplOpenGL3_Shutdown();
  ImGui::DestroyContext();
  FontSet::Instance().Reset();
}

// One frame of `draw` (the widgets, between NewFrame and Render) drawn offscreen into `target`
// of `width` x `height` over `clear`; the picture, RGB with the top row first.
inline std::vector<std::uint8_t> DrawGlUiFrame(OffscreenTarget& target,
                                               int width,
                                               int height,
                                               ImVec4 clear,
                                               const std::function<void()>& draw) {
  ImGui_ImplOpenGL3_NewFrame();
  ImGui::NewFrame();
  draw();
  ImGui::Render();
  target.Bind(width, height);
  glClearColor(clear.x, clear.y, clear.z, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  target.Resolve();
  return target.ReadRgb();
}

}  // namespace quorvel::testing
