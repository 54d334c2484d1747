#include "ui/capture/PanelText.h"

#include "app/toolkit/Translation.h"

#include <imgui.h>

namespace quorvel {

std::string IconLabel(const Icon& icon, const char* text) {
  return std::string(icon.utf8) + "  " + Translate(text);
}

std::string IconWord(const Icon& icon, const char* text) {
  return std::string(icon.utf8) + " " + Translate(text);
}

void ItemTooltip(const char* text) {
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text);
}

}  // namespace quorvel
