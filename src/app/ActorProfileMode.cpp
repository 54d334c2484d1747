/*
 * Chooses the frame that the workspace shows, live while measuring and otherwise a cached snapshot
 * of the project's characters, and writes its status line.
 */
#include "app/ActorProfileMode.h"

#include "app/toolkit/Translation.h"
#include "app/toolkit/Widgets.h"
#include "project/ProjectController.h"

#include <imgui.h>

#include <utility>

namespace quorvel {

std::shared_ptr<const FrameSnapshot> ActorProfileMode::State() {
  if (controller_->State() == ActorProfileController::kMeasuring) return controller_->Frame();
  // Made again only when the project publishes other character views.
  auto views = project_->character_views();
  // The snapshot is tested too: null views would equal the initial null idle_views_, and State
  // would then return no snapshot at all.
  if (!idle_snapshot_ || views != idle_views_) {
    idle_snapshot_ = MakeFrameSnapshot(nullptr, views, nullptr, nullptr, nullptr);
    idle_views_ = std::move(views);
  }
  return idle_snapshot_;
}

void ActorProfileMode::StatusText(const UiFrame&) {
  const bool measuring = controller_->State() == ActorProfileController::kMeasuring;
  ImGui::TextUnformatted(Translate(measuring ? "Measuring" : "Inactive"));
  StatusError(controller_->LastError());
}

}  // namespace quorvel
