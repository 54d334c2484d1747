#include "app/toolkit/PanelText.h"

#include "app/toolkit/LabelText.h"
#include "app/toolkit/Translation.h"
#include "app/toolkit/Widgets.h"

#include <imgui.h>

namespace quorvel {
namespace {

// A tooltip that holds a long message wraps at about this many font sizes, or narrower where
// the display has no such room.
constexpr float kTooltipWrap_em = 35.0f;

constexpr ImVec4 kErrorColour(1.0f, 0.35f, 0.35f, 1.0f);

void PushErrorColour() { ImGui::PushStyleColor(ImGuiCol_Text, kErrorColour); }

}  // namespace

std::string IconLabel(const Icon& icon, const char* text) {
  return std::string(icon.utf8) + "  " + Translate(text);
}

void CommandFailureLine(const std::shared_ptr<const CommandFailure>& failure,
                        CommandArea area,
                        std::uint64_t floor) {
  if (!failure || failure->serial <= floor || failure->area != area) return;
  ErrorLine(failure->message.c_str());
}

void ErrorLine(const char* message) { WarningLine(message, kErrorColour); }

void WarningLine(const char* message, const ImVec4& colour) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(kIconTriangleExclamation.utf8);
  ImGui::SameLine();
  ImGui::TextUnformatted(message);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

void OneLineErrorLine(const char* message, float max_width) {
  PushErrorColour();
  ImGui::TextUnformatted(kIconTriangleExclamation.utf8);
  ImGui::SameLine();
  const std::string text = message;
  float width = ImGui::GetContentRegionAvail().x;
  if (max_width > 0.0f && max_width < width) width = max_width;
  const bool fits = ImGui::CalcTextSize(text.c_str()).x <= width;
  ImGui::TextUnformatted(fits ? text.c_str() : ElideText(text, width).c_str());
  ImGui::PopStyleColor();
  if (!fits && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(
        FloatingWrapWidth(kTooltipWrap_em, ImGui::GetStyle().DisplaySafeAreaPadding.x));
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
}

}  // namespace quorvel
