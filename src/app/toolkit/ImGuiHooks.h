// The functions our Dear ImGui build calls back: failed assertions (see ImGuiConfig.h), per
// context every item submitted and, in the programs that ask for it, every run of text drawn.
// ImGuiHooks.cpp is compiled into the ImGui library itself, so every program that links ImGui
// has them; by default an assertion is written to standard error and items go unobserved.
//
// Thread safety: the assertion handler may be replaced from any thread (an atomic pointer). An
// item or text observer belongs to its context and is called on the thread that runs that
// context's frames.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

namespace quorvel {

using ImGuiAssertHandler = void (*)(const char* expression, const char* file, int line);

// Installs the handler of failed ImGui assertions (nullptr restores the default) and returns
// the one it replaces.
ImGuiAssertHandler SetImGuiAssertHandler(ImGuiAssertHandler handler);

// Receives ImGui's item hooks for one context.
class ImGuiItemObserver {
 public:
  virtual ~ImGuiItemObserver() = default;
  // An item (or a window, with `item` null) was added with this id and rectangle.
  virtual void OnItemAdd(ImGuiID id, const ImRect& rect, const ImGuiLastItemData* item) = 0;
  // The label and status flags of the item just added.
  virtual void OnItemInfo(ImGuiID id, const char* label, ImGuiItemStatusFlags flags) = 0;
  // A label for ImGui's own debug tools; null when unknown.
  virtual const char* ItemLabel(ImGuiID id) const = 0;
};

// Makes `observer` receive the item hooks of `context` (nullptr stops them). The observer must
// outlive its registration.
void SetImGuiItemObserver(ImGuiContext* context, ImGuiItemObserver* observer);

// Receives every run of text drawn into a draw list of one context.
class ImGuiTextObserver {
 public:
  virtual ~ImGuiTextObserver() = default;
  // The bytes [begin, end) were drawn in `list` with `font` at `font_size` from `pos`, wrapped
  // at `wrap_width` (0: not wrapped), clipped to `clip` (x1, y1, x2, y2: the draw list's clip
  // rectangle, narrowed by the one the caller gave, if any). `in_field`: drawn the way ImGui
  // draws a text field's content (its own font and size given, with a clip rectangle of its
  // own), which scrolls inside the field's frame as the user edits it; every other clipped
  // text (a value, a label) goes through ImGui's RenderTextClipped, which gives neither.
  virtual void OnTextDrawn(const ImDrawList& list,
                           ImFont* font,
                           float font_size,
                           const ImVec2& pos,
                           const char* begin,
                           const char* end,
                           float wrap_width,
                           const ImVec4& clip,
                           bool in_field) = 0;
};

// Makes `observer` receive the text drawn while `context` is current (nullptr stops it); one
// observer at a time. Text reaches it only in programs linked with ImGui's text drawing wrapped
// (ImGuiTextHook.cpp; the UI tests' harness library asks for it, the application does not).
void SetImGuiTextObserver(ImGuiContext* context, ImGuiTextObserver* observer);

}  // namespace quorvel
