/*
 * Turns a left click on the view into a selection and the Delete key into a removal. HandleInput
 * arms on the press and decides on the release, so the two halves of a click may fall in different
 * frames.
 */
#include "ui/compose/ComposePicker.h"

#include "ui/compose/ComposeViewHelpers.h"
#include "ui/compose/RayPicking.h"

#include <imgui.h>

#include <string>
#include <utility>

namespace quorvel {

ComposePicker::ComposePicker(std::shared_ptr<ComposeSession> session)
    : session_(std::move(session)) {}

void ComposePicker::HandleInput(const SceneView& view, bool may_pick) {
  session_->Update();
  const ImGuiIO& io = ImGui::GetIO();
  // Delete: the view has the keys, nothing types, no drag edits the document.
  if (ImGui::IsWindowFocused() && !io.WantTextInput && !session_->selection().empty() &&
      !session_->history().gesture() && ImGui::IsKeyPressed(ImGuiKey_Delete, false)) {
    // A copy: the edit changes the selection it is given.
    const std::vector<std::string> doomed = session_->selection();
    session_->RemoveEntities(doomed);
  }

  if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
    // Every press sets this afresh, and may_pick counts only here, not at the release.
    armed_ = may_pick && view.clicked;
  }
  if (!armed_ || !ImGui::IsMouseReleased(ImGuiMouseButton_Left)) return;
  armed_ = false;
  const ImVec2 moved(io.MousePos.x - io.MouseClickedPos[0].x,
                     io.MousePos.y - io.MouseClickedPos[0].y);
  // Compared squared: with a threshold of 6, a move of (4, 4) gives 32 < 36 and still counts as a
  // click.
  if (moved.x * moved.x + moved.y * moved.y >= io.MouseDragThreshold * io.MouseDragThreshold) {
    return;
  }
  const std::shared_ptr<const CompositionState>& state = session_->state();
  if (!state || !state->pose) return;
  const WorldRay ray = MouseRay(view, io.MousePos);
  const std::optional<EntityHit> hit = RayPickEntity(*state->pose, ray.origin, ray.direction);
  session_->ClickSelect(hit ? hit->id : std::string());
}

}  // namespace quorvel
