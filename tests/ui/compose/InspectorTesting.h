// What the Inspector's tests do to it in windowless frames: the window pinned tall enough that
// every row is on screen, its drag fields found by label or by axis, and numbers typed into them.
#pragma once

#include "support/UiHarness.h"
#include "ui/compose/ComposeInspectorWindow.h"

#include <imgui.h>

#include <string>
#include <string_view>
#include <vector>

namespace quorvel::testing {

// The Inspector drawn at the top left, 900 x 3000 pixels.
inline void DrawInspector(ComposeInspectorWindow& window, float width = 900.0f) {
  ImGui::GetIO().DisplaySize = ImVec2(900.0f, 3000.0f);
  ImGui::SetWindowPos("Inspector###compose.inspector", ImVec2(0.0f, 0.0f));
  ImGui::SetWindowSize("Inspector###compose.inspector", ImVec2(width, 3000.0f));
  window.Render(MakeUiFrame(nullptr));
}

// The drag field `field` names in the last frame: a label; "v<n>" the n-th axis field of the
// three-value rows (position x is v0, rotation x v3, scale x v6). False when none was drawn.
inline bool FindInspectorField(const UiHarness& ui, const std::string& field, UiItem& found) {
  if (field.size() > 1 && field[0] == 'v' && field[1] != '#') {
    const std::vector<UiItem> axes = ui.FindItems("##v");
    const std::size_t n = std::stoul(field.substr(1));
    if (n >= axes.size()) return false;
    found = axes[n];
    return true;
  }
  const UiItem* item = ui.FindItem(field);
  if (item == nullptr) return false;
  found = *item;
  return true;
}

// Ctrl+click into the drag field, its text replaced by `text`, Enter. False when the field was
// not drawn.
inline bool TypeIntoDrag(UiHarness& ui,
                         const std::string& field,
                         std::string_view text,
                         const UiHarness::DrawFn& draw) {
  UiItem item;
  if (!FindInspectorField(ui, field, item)) return false;
  ImGuiIO& io = ImGui::GetIO();
  io.AddKeyEvent(ImGuiMod_Ctrl, true);
  ui.ClickAt(item.rect.GetCenter(), draw);
  io.AddKeyEvent(ImGuiMod_Ctrl, false);
  ui.PressKey(ImGuiKey_A, draw, ImGuiMod_Ctrl);
  io.AddInputCharactersUTF8(std::string(text).c_str());
  ui.Frame(draw);
  ui.PressKey(ImGuiKey_Enter, draw);
  ui.Frame(draw);
  return true;
}

}  // namespace quorvel::testing
