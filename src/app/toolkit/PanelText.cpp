/*
 * Draws messages behind a warning glyph, either wrapped or cut to one line. The two command
 * failure functions first ask Shown whether the failure concerns the caller, then pass its message
 * to the matching error line. Each line pushes its text colour and pops it again, so the style
 * stack is left as it was found.
 */
#include "app/toolkit/PanelText.h"

#include "app/toolkit/LabelText.h"
#include "app/toolkit/Theme.h"
#include "app/toolkit/Translation.h"
#include "app/toolkit/Widgets.h"

#include <imgui.h>

namespace quorvel {
namespace {

void PushErrorColour() { ImGui::PushStyleColor(ImGuiCol_Text, ActivePalette().error); }

void ColouredLine(const char* message, const ImVec4& colour) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(kIconTriangleExclamation.utf8);
  ImGui::SameLine();
  ImGui::TextUnformatted(message);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

// A failure of `area` later than `floor` is the window's to show.
bool Shown(const std::shared_ptr<const CommandFailure>& failure,
           CommandArea area,
           std::uint64_t floor) {
  // The null test comes first, so no failure simply draws nothing. The serial must be strictly
  // later: with a floor of 7, serial 7 is hidden and 8 is shown.
  return failure && failure->serial > floor && failure->area == area;
}

}  // namespace

std::string IconLabel(const Icon& icon, const char* text) {
  return std::string(icon.utf8) + "  " + Translate(text);
}

void CommandFailureLine(const std::shared_ptr<const CommandFailure>& failure,
                        CommandArea area,
                        std::uint64_t floor) {
  if (Shown(failure, area, floor)) ErrorLine(failure->message.c_str());
}

void OneLineCommandFailureLine(const std::shared_ptr<const CommandFailure>& failure,
                               CommandArea area,
                               std::uint64_t floor) {
  if (Shown(failure, area, floor)) OneLineErrorLine(failure->message.c_str());
}

void ErrorLine(const char* message) { ColouredLine(message, ActivePalette().error); }

void WarningLine(const char* message) { ColouredLine(message, ActivePalette().warning); }

void OneLineErrorLine(const char* message, float max_width) {
  PushErrorColour();
  ImGui::TextUnformatted(kIconTriangleExclamation.utf8);
  // In a row (the status bar) the next item follows by itself; SameLine there would drop it
  // below the glyph.
  SameLineUnlessRow();
  const std::string text = message;
  // Measured after the glyph, so it is the room to the glyph's right. With 300 left, a max_width
  // of 120 gives 120, while 500 or 0 gives 300.
  float width = ImGui::GetContentRegionAvail().x;
  if (max_width > 0.0f && max_width < width) width = max_width;
  const bool fits = ImGui::CalcTextSize(text.c_str()).x <= width;
  ImGui::TextUnformatted(fits ? text.c_str() : ElideText(text, width).c_str());
  // Popped before the tooltip, so the error colour is not still pushed when that begins.
  ImGui::PopStyleColor();
  // Belongs to the message, the last item drawn, and is added only when the text was cut.
  if (!fits) WrappedItemTooltip(text.c_str(), ImGuiHoveredFlags_AllowWhenDisabled);
}

}  // namespace quorvel
