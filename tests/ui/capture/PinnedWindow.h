// Windows of a windowless test kept at a fixed place, so that items found in one frame are
// where input aims in the next.
#pragma once

#include "app/toolkit/UiWindow.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <string>

namespace quorvel::testing {

// From the window's second frame on (ImGui knows it after its first): at `position`, and with
// `size` when both sides are positive (else its own size). Call before the window is begun.
inline void PinWindow(const char* name, ImVec2 position, ImVec2 size = ImVec2(0.0f, 0.0f)) {
  if (ImGui::FindWindowByName(name) == nullptr) return;
  ImGui::SetWindowPos(name, position, ImGuiCond_Always);
  if (size.x > 0.0f && size.y > 0.0f) ImGui::SetWindowSize(name, size, ImGuiCond_Always);
}

// The same for `window`, named by its id alone: ImGui tells windows apart by what follows "###",
// so this holds in every language.
inline void PinWindow(const UiWindow& window, ImVec2 position, ImVec2 size = ImVec2(0.0f, 0.0f)) {
  PinWindow(("###" + window.Id()).c_str(), position, size);
}

}  // namespace quorvel::testing
