// The functions our Dear ImGui build calls back: failed assertions (see ImGuiConfig.h) and, per
// context, every item submitted. ImGuiHooks.cpp is compiled into the ImGui library itself, so
// every program that links ImGui has them; by default an assertion is written to standard
// error and items go unobserved.
//
// Thread safety: the assertion handler may be replaced from any thread (an atomic pointer). An
// item observer belongs to its context and is called on the thread that runs that context's
// frames.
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

}  // namespace quorvel
