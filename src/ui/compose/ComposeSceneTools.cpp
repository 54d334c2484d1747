#include "ui/compose/ComposeSceneTools.h"

#include "ui/compose/ComposeDropper.h"
#include "ui/compose/ComposeGizmo.h"
#include "ui/compose/ComposeMarkers.h"
#include "ui/compose/ComposePath.h"
#include "ui/compose/ComposePicker.h"

#include <imgui.h>

#include <string>
#include <utility>

namespace quorvel {

ComposeSceneTools::ComposeSceneTools(std::shared_ptr<ComposeSession> session)
    : session_(std::move(session)),
      markers_(std::make_shared<ComposeMarkers>(session_)),
      path_(std::make_shared<ComposePath>(session_)),
      gizmo_(std::make_shared<ComposeGizmo>(session_)),
      picker_(std::make_shared<ComposePicker>(session_)),
      dropper_(std::make_shared<ComposeDropper>(session_)) {}

ComposeSceneTools::~ComposeSceneTools() = default;

bool ComposeSceneTools::Run(const SceneView& view) {
  ComposeSession& session = *session_;
  // Something was just added: the view's shortcuts should act on it next.
  if (session.focus_view_requested) {
    session.focus_view_requested = false;
    ImGui::SetWindowFocus();
  }
  const std::string hovered = markers_->Draw(view);

  // The gizmo goes on the upper channel so that it is drawn over the path.
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->ChannelsSplit(2);
  list->ChannelsSetCurrent(1);
  const bool gizmo_used = gizmo_->Draw(view);
  list->ChannelsSetCurrent(0);
  const bool path_took = path_->Draw(view, !gizmo_used);
  list->ChannelsMerge();

  // The view's own surface becomes the active item on the same press: it must not hide the
  // view's hover from this step.
  if (ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
      ImGui::IsMouseClicked(ImGuiMouseButton_Left, false) && !gizmo_used && !path_took) {
    session.selected_path_point.reset();
    if (!hovered.empty()) session.ClickSelect(hovered);
  }
  picker_->HandleInput(view, !gizmo_used && !path_took && hovered.empty());
  dropper_->HandleDrop(view);
  return gizmo_used || path_took || !hovered.empty();
}

}  // namespace quorvel
