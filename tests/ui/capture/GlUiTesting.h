// A Dear ImGui context drawing through OpenGL 3 for the draw tests of the capture windows and
// panels, which render real frames offscreen under Xvfb. The caller owns the GL context
// (GlTest) and the offscreen target.
#pragma once

#include "app/toolkit/FontSet.h"
#include "app/toolkit/Theme.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>

#include <filesystem>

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
  ImGui_ImplOpenGL3_Shutdown();
  ImGui::DestroyContext();
  FontSet::Instance().Reset();
}

}  // namespace quorvel::testing
