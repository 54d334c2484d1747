#include "app/toolkit/UiWindow.h"

#include "app/toolkit/OverlayScrollbar.h"
#include "app/toolkit/Translation.h"

#include <imgui.h>

#include <utility>

namespace quorvel {

UiWindow::UiWindow(std::string id, std::string title, bool open)
    : id_(std::move(id)), title_(std::move(title)), open_(open) {}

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
