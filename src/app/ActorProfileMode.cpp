#include "app/ActorProfileMode.h"

#include "app/toolkit/Translation.h"
#include "app/toolkit/Widgets.h"
#include "project/ProjectController.h"

#include <imgui.h>

namespace quorvel {

std::shared_ptr<const FrameSnapshot> ActorProfileMode::State() {
  if (controller_->State() == ActorProfileController::kMeasuring) return controller_->Frame();
  return MakeFrameSnapshot(nullptr, project_->character_views(), nullptr, nullptr, nullptr);
}

void ActorProfileMode::StatusText(const UiFrame&) {
  const bool measuring = controller_->State() == ActorProfileController::kMeasuring;
  ImGui::TextUnformatted(Translate(measuring ? "Measuring" : "Inactive"));
  StatusError(controller_->LastError());
}

}  // namespace quorvel
