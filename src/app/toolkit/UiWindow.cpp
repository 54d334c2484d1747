#include "app/toolkit/UiWindow.h"

#include "app/toolkit/OverlayScrollbar.h"
#include "app/toolkit/Translation.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <utility>

namespace quorvel {

namespace {

// Whether `window` is `owner` or drawn inside it (a child window, a popup begun in it).
bool DrawnIn(const ImGuiWindow* window, const ImGuiWindow* owner) {
  for (; window != nullptr; window = window->ParentWindow) {
    if (window == owner) return true;
  }
  return false;
}

// Closes the lowest open popup begun inside the ImGui window `owner`, with every popup opened
// above it (those are opened from it: a popup opened from elsewhere replaces the ones of its
// level).
void ClosePopupsOf(const ImGuiWindow* owner) {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  for (int level = 0; level < g.OpenPopupStack.Size; ++level) {
    const ImGuiWindow* popup = g.OpenPopupStack[level].Window;
    if (popup != nullptr && DrawnIn(popup->ParentWindow, owner)) {
      ImGui::ClosePopupToLevel(level, false);
      return;
    }
  }
}

}  // namespace

UiWindow::UiWindow(std::string id, std::string title, bool open)
    : id_(std::move(id)), title_(std::move(title)), open_(open) {}

void UiWindow::ProjectChanged() {
  // Without an ImGui context (a window driven by a test alone) nothing is open or active.
  if (ImGui::GetCurrentContext() != nullptr) {
    // The window's name hashes to its id from the "###" on, whatever its title.
    if (const ImGuiWindow* window = ImGui::FindWindowByName(("###" + id_).c_str())) {
      ClosePopupsOf(window);
      ImGuiContext& g = *ImGui::GetCurrentContext();
      if (g.ActiveId != 0 && DrawnIn(g.ActiveIdWindow, window)) {
        // A field being typed in ends without its edit: the window would take the end of an
        // edit (IsItemDeactivatedAfterEdit) for the user's and post it.
        ImGui::ClearActiveID();
        g.DeactivatedItemData.ID = 0;
      }
    }
  }
  OnProjectChanged();
}

void UiWindow::Render(const UiFrame& frame) {
  if (!open_) return;
  ImGui::SetNextWindowSize(ImVec2(400.0f, 300.0f), ImGuiCond_FirstUseEver);
  const bool padded = HasPadding();
  if (!padded) ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
  // Only the part after "###" identifies the window, so its dock place survives a language
  // change.
  const std::string label = std::string(Translate(title_.c_str())) + "###" + id_;
  const int flags = WindowFlags();
  const bool visible = ImGui::Begin(
      label.c_str(), IsClosable() ? &open_ : nullptr, flags | ImGuiWindowFlags_NoScrollbar);
  if (!padded) ImGui::PopStyleVar();
  if (visible) {
    OverlayScrollbar bar;
    if ((flags & ImGuiWindowFlags_NoScrollbar) == 0) BeginWindowScrollbar(bar, 0.0f);
    OnRender(frame);
    OverlayScrollbar::End(bar);
  }
  ImGui::End();
}

}  // namespace quorvel
