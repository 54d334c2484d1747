// Built into the Dear ImGui library (see cmake/ThirdParty.cmake) and linked only into programs
// that wrap ImDrawList::AddText with the linker's --wrap (the UI tests do): every run of text
// ImGui and our widgets draw goes through one of its two overloads, so wrapping them shows the
// observer each run with its position and clip rectangle before it is drawn. Programs without
// --wrap never pull this file in, since nothing else refers to it.
#include "app/toolkit/ImGuiHooks.h"

namespace quorvel {
namespace {

// One observer at a time, for the context it was set for.
ImGuiContext* g_text_context = nullptr;
ImGuiTextObserver* g_text_observer = nullptr;

void Report(ImDrawList* list,
            ImFont* font,
            float font_size,
            const ImVec2& pos,
            ImU32 col,
            const char* begin,
            const char* end,
            float wrap_width,
            const ImVec4* fine_clip) {
  if (g_text_observer == nullptr || GImGui != g_text_context) return;
  // As AddText: nothing is drawn in a transparent colour or from an empty range.
  if ((col & IM_COL32_A_MASK) == 0 || begin == end || begin[0] == 0) return;
  if (end == nullptr) end = begin + ImStrlen(begin);
  ImVec4 clip = list->_CmdHeader.ClipRect;
  if (fine_clip != nullptr) {
    clip.x = ImMax(clip.x, fine_clip->x);
    clip.y = ImMax(clip.y, fine_clip->y);
    clip.z = ImMin(clip.z, fine_clip->z);
    clip.w = ImMin(clip.w, fine_clip->w);
  }
  g_text_observer->OnTextDrawn(*list,
                               font != nullptr ? font : list->_Data->Font,
                               font_size > 0.0f ? font_size : list->_Data->FontSize,
                               pos,
                               begin,
                               end,
                               wrap_width,
                               clip,
                               font != nullptr && fine_clip != nullptr);
}

}  // namespace

void SetImGuiTextObserver(ImGuiContext* context, ImGuiTextObserver* observer) {
  g_text_context = observer != nullptr ? context : nullptr;
  g_text_observer = observer;
}

}  // namespace quorvel

// The two overloads by their linker names: ImDrawList::AddText(ImFont*, float, const ImVec2&,
// ImU32, const char*, const char*, float, const ImVec4*) and ImDrawList::AddText(const
// ImVec2&, ImU32, const char*, const char*). The member functions take `this` first.
extern "C" {

void __real__ZN10ImDrawList7AddTextEP6ImFontfRK6ImVec2jPKcS6_fPK6ImVec4(ImDrawList* list,
                                                                        ImFont* font,
                                                                        float font_size,
                                                                        const ImVec2& pos,
                                                                        ImU32 col,
                                                                        const char* begin,
                                                                        const char* end,
                                                                        float wrap_width,
                                                                        const ImVec4* fine_clip);
void __real__ZN10ImDrawList7AddTextERK6ImVec2jPKcS4_(
    ImDrawList* list, const ImVec2& pos, ImU32 col, const char* begin, const char* end);

void __wrap__ZN10ImDrawList7AddTextEP6ImFontfRK6ImVec2jPKcS6_fPK6ImVec4(ImDrawList* list,
                                                                        ImFont* font,
                                                                        float font_size,
                                                                        const ImVec2& pos,
                                                                        ImU32 col,
                                                                        const char* begin,
                                                                        const char* end,
                                                                        float wrap_width,
                                                                        const ImVec4* fine_clip) {
  quorvel::Report(list, font, font_size, pos, col, begin, end, wrap_width, fine_clip);
  __real__ZN10ImDrawList7AddTextEP6ImFontfRK6ImVec2jPKcS6_fPK6ImVec4(
      list, font, font_size, pos, col, begin, end, wrap_width, fine_clip);
}

void __wrap__ZN10ImDrawList7AddTextERK6ImVec2jPKcS4_(
    ImDrawList* list, const ImVec2& pos, ImU32 col, const char* begin, const char* end) {
  quorvel::Report(list, nullptr, 0.0f, pos, col, begin, end, 0.0f, nullptr);
  __real__ZN10ImDrawList7AddTextERK6ImVec2jPKcS4_(list, pos, col, begin, end);
}

}  // extern "C"
