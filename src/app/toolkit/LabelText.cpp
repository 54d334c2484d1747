#include "app/toolkit/LabelText.h"

#include "app/toolkit/Translation.h"
#include "app/toolkit/Widgets.h"

#include <imgui.h>

#include <algorithm>
#include <cstddef>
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

std::string CountText(int count, const char* one, const char* many) {
  const char* pattern = Translate(count == 1 ? one : many);
  char text[128];
  std::snprintf(text, sizeof(text), pattern, count);
  return text;
}

std::string ElideText(const std::string& text, float width) {
  if (ImGui::CalcTextSize(text.c_str()).x <= width) return text;
  // The font's own ellipsis when it has one, else three dots.
  const char* ellipsis = ImGui::GetFont()->IsGlyphInFont(0x2026) ? "\u2026" : "...";
  const float room = std::max(width - ImGui::CalcTextSize(ellipsis).x, 0.0f);
  const char* begin = text.c_str();
  const char* end = begin;
  ImGui::GetFont()->CalcTextSizeA(
      ImGui::GetFontSize(), room, 0.0f, begin, begin + text.size(), &end);
  while (end > begin && (end[-1] == ' ' || end[-1] == '\t')) --end;
  return std::string(begin, end) + ellipsis;
}

std::string ElideHeadKeepTail(const std::string& head, const std::string& tail, float width) {
  const float head_room = width - ImGui::CalcTextSize(tail.c_str()).x;
  if (head_room <= 0.0f) return ElideText(head + tail, width);
  return ElideText(head, head_room) + tail;
}

std::string ElideParts(const std::vector<std::string>& parts, float width, float least) {
  std::vector<float> widths;
  std::vector<float> rooms;
  std::string whole;
  float total = 0.0f;
  float floor = 0.0f;
  for (const std::string& part : parts) {
    widths.push_back(ImGui::CalcTextSize(part.c_str()).x);
    rooms.push_back(std::min(widths.back(), least));
    total += widths.back();
    floor += rooms.back();
    whole += part;
  }
  if (total <= width) return whole;
  if (floor > width) return ElideText(whole, width);
  // What the least of each leaves makes whole the parts that need least for it, so that as
  // few as can be are shortened; the rest goes to the last part still short, then back.
  float spare = width - floor;
  for (;;) {
    std::size_t nearest = parts.size();
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const float need = widths[i] - rooms[i];
      if (need > 0.0f && (nearest == parts.size() || need < widths[nearest] - rooms[nearest])) {
        nearest = i;
      }
    }
    if (nearest == parts.size() || widths[nearest] - rooms[nearest] > spare) break;
    spare -= widths[nearest] - rooms[nearest];
    rooms[nearest] = widths[nearest];
  }
  for (std::size_t i = parts.size(); i-- > 0 && spare > 0.0f;) {
    const float more = std::min(widths[i] - rooms[i], spare);
    rooms[i] += more;
    spare -= more;
  }
  std::string shown;
  for (std::size_t i = 0; i < parts.size(); ++i) shown += ElideText(parts[i], rooms[i]);
  return shown;
}

bool ElidedText(const std::string& text, float width) {
  const std::string shown = ElideText(text, width);
  ImGui::TextUnformatted(shown.c_str());
  const bool shortened = shown != text;
  if (shortened) ItemTooltip(text.c_str());
  return shortened;
}

void ItemTooltip(const char* text) {
  WrappedItemTooltip(text, ImGuiHoveredFlags_AllowWhenDisabled);
}

}  // namespace quorvel
