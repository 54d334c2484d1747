#include "app/toolkit/LabelText.h"

#include "app/toolkit/Translation.h"

#include <imgui.h>

#include <cstdint>
#include <cstdio>

namespace quorvel {

std::string IconWord(const Icon& icon, const char* text) {
  return std::string(icon.utf8) + " " + Translate(text);
}

std::string FormatMinutesSeconds(double seconds) {
  // Whole seconds must fit a 64-bit integer before the truncation; anything else (negative,
  // NaN, infinite, or beyond 2^62 s) is no length a take can have.
  constexpr double kLargest_s = 4.0e18;
  if (!(seconds >= 0.0) || !(seconds < kLargest_s)) return "00:00";
  const auto whole = static_cast<std::int64_t>(seconds);
  char text[48];
  std::snprintf(text,
                sizeof(text),
                "%02lld:%02lld",
                static_cast<long long>(whole / 60),
                static_cast<long long>(whole % 60));
  return text;
}

void ItemTooltip(const char* text) {
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text);
}

}  // namespace quorvel
