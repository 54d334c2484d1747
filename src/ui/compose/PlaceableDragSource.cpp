#include "ui/compose/PlaceableDragSource.h"

#include "app/toolkit/Translation.h"
#include "app/toolkit/Widgets.h"

#include <imgui.h>

namespace quorvel {

bool PlaceableDragSource(ComposeSession& session,
                         const ComposeSession::Placeable& placeable,
                         const char* label) {
  // ImGui's own preview is placed at the pointer and runs off the window's edge when dragged
  // far right: the preview is a tooltip of our own instead, which ImGui keeps on screen.
  if (!ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceAllowNullID |
                                  ImGuiDragDropFlags_SourceNoPreviewTooltip)) {
    return false;
  }
  ImGui::SetDragDropPayload(kPlaceablePayload, nullptr, 0);
  session.SetDraggedPlaceable(placeable);
  ImGui::EndDragDropSource();
  if (ImGui::BeginTooltip()) {
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() +
                           FloatingWrapWidth(24.0f, ImGui::GetStyle().DisplaySafeAreaPadding.x));
    ImGui::TextUnformatted(label);
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]);
    ImGui::TextUnformatted(
        Translate("Let go in the scene: it stands where the mouse points, on what is there or on "
                  "the floor"));
    ImGui::PopStyleColor();
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
  return true;
}

}  // namespace quorvel
