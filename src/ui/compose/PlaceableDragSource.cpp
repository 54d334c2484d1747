#include "ui/compose/PlaceableDragSource.h"

#include "app/toolkit/Translation.h"

#include <imgui.h>

namespace quorvel {

bool PlaceableDragSource(ComposeSession& session,
                         const ComposeSession::Placeable& placeable,
                         const char* label) {
  if (!ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceAllowNullID)) return false;
  ImGui::SetDragDropPayload(kPlaceablePayload, nullptr, 0);
  session.SetDraggedPlaceable(placeable);
  ImGui::TextUnformatted(label);
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]);
  ImGui::TextUnformatted(
      Translate("Let go in the scene: it stands where the mouse points, on what is there or on "
                "the floor"));
  ImGui::PopStyleColor();
  ImGui::EndDragDropSource();
  return true;
}

}  // namespace quorvel
