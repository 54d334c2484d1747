#include "ui/capture/PanelText.h"

#include "app/toolkit/Translation.h"

#include <imgui.h>

#include <cstdint>

namespace quorvel {

std::string IconLabel(const Icon& icon, const char* text) {
  return std::string(icon.utf8) + "  " + Translate(text);
}

std::string IconWord(const Icon& icon, const char* text) {
  return std::string(icon.utf8) + " " + Translate(text);
}

std::string FormatMinutesSeconds(double seconds) {
  // Whole seconds must fit a 64-bit integer before the truncation; anything else (negative,
  // NaN, infinite, or beyond 2^62 s) is no length a take can have.
  constexpr double kLargest_s = 4.0e18;
  if (!(seconds >= 0.0) || !(seconds < kLargest_s)) return "00:00";
  const auto whole = static_cast<std::int64_t>(seconds);
  const std::int64_t minutes = whole / 60;
  const std::int64_t rest = whole % 60;
  return Printf("%02lld:%02lld", static_cast<long long>(minutes), static_cast<long long>(rest));
}

void CommandFailureLine(const std::shared_ptr<const CommandFailure>& failure,
                        CommandArea area,
                        std::uint64_t floor) {
  if (!failure || failure->serial <= floor || failure->area != area) return;
  ErrorLine(failure->message.c_str());
}

void ErrorLine(const char* message) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 0.35f, 0.35f, 1.0f));
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(kIconTriangleExclamation.utf8);
  ImGui::SameLine();
  ImGui::TextUnformatted(message);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

void ItemTooltip(const char* text) {
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text);
}

}  // namespace quorvel
