/*
 * Builds icon labels and draws coloured, wrapped message lines; command failures pass through
 * ErrorLine to WarningLine.
 */
#include "ui/capture/PanelText.h"

#include "app/toolkit/Translation.h"

#include <imgui.h>

namespace quorvel {

std::string IconLabel(const Icon& icon, const char* text) {
  return std::string(icon.utf8) + "  " + Translate(text);
}

void CommandFailureLine(const std::shared_ptr<const CommandFailure>& failure,
                        CommandArea area,
                        std::uint64_t floor) {
  // With a floor of 4, failure 4 draws nothing and 5 is drawn, provided its area matches.
  if (!failure || failure->serial <= floor || failure->area != area) return;
  ErrorLine(failure->message.c_str());
}

void ErrorLine(const char* message) { WarningLine(message, ImVec4(1.0f, 0.35f, 0.35f, 1.0f)); }

void WarningLine(const char* message, const ImVec4& colour) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  // Wrap position 0 breaks long messages at the window's edge.
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(kIconTriangleExclamation.utf8);
  ImGui::SameLine();
  ImGui::TextUnformatted(message);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

}  // namespace quorvel
