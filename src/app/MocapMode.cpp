/*
 * Draws the mode's status segments from left to right, reading the controller's current state at
 * each call. The actors' names are drawn before the width of what follows them is known, so that
 * width is measured at the end and reserved in the next call.
 */
#include "app/MocapMode.h"

#include "app/ModeStatus.h"
#include "app/toolkit/Translation.h"
#include "app/toolkit/Widgets.h"
#include "pipeline/solve/ActorModel.h"
#include "project/ProjectController.h"

#include <imgui.h>

#include <string>
#include <vector>

namespace quorvel {
namespace {

// Returns the untranslated text, which the caller passes to Translate; any state other than the
// two named reads as inactive.
const char* PhaseText(MocapController::State state) {
  switch (state) {
    case MocapController::kPreview:
      return "Preview";
    case MocapController::kMocap:
      return "Mocap";
    default:
      return "Inactive";
  }
}

}  // namespace

void MocapMode::StatusText(const UiFrame& frame) {
  // The actors' names give way to the rest, which keeps the room it took last frame.
  const float end_x = ImGui::GetCursorPosX() + ImGui::CalcItemWidth();
  ImGui::TextUnformatted(Translate(PhaseText(controller_->GetState())));
  StatusError(controller_->LastError());

  StatusSeparator();
  static const std::vector<CameraData> kNoCameras;
  const std::shared_ptr<const CameraConfig> cameras = project_->cameras();
  CameraCountStatus(cameras ? cameras->cameras : kNoCameras);

  StatusSeparator();
  std::vector<std::string> names;
  if (const auto models = controller_->Models()) {
    for (const auto& model : *models) {
      if (model) names.push_back(model->name);
    }
  }
  // With the end at 900, the cursor at 300 and 250 reserved, the names get 350. The first call
  // reserves 0, and a narrow bar can make the result negative.
  ActorNamesStatus(names, end_x - ImGui::GetCursorPosX() - after_actors_width_);
  const float after_actors_x = ImGui::GetCursorPosX();

  if (const auto mismatches = controller_->Mismatches()) {
    for (const MocapController::ProfileMismatch& mismatch : *mismatches) {
      ActorSizeWarning(mismatch.actor_name, mismatch.ratio);
    }
  }

  const std::shared_ptr<const FrameContext> latest =
      frame.snapshot ? frame.snapshot->frame : nullptr;
  // Comes before Draw so that the times shown can include this frame's; latest is null without a
  // snapshot.
  timings_.TakeIn(latest);
  StatusSeparator();
  timings_.Draw(latest.get());
  after_actors_width_ = ImGui::GetCursorPosX() - after_actors_x;
}

}  // namespace quorvel
