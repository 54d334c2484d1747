#include "app/QuitConfirmation.h"

#include "app/toolkit/PanelText.h"
#include "app/toolkit/Translation.h"
#include "app/toolkit/Widgets.h"
#include "capture/MocapController.h"
#include "offline/TaskQueue.h"

#include <imgui.h>

#include <utility>

namespace quorvel {

QuitConfirmation::QuitConfirmation(MocapController* mocap, TaskQueue* tasks)
    : mocap_(mocap), tasks_(tasks) {}

void QuitConfirmation::WatchUnsavedEdits(UnsavedName take_edits, UnsavedName composition) {
  unsaved_take_edits_ = std::move(take_edits);
  unsaved_composition_ = std::move(composition);
}

void QuitConfirmation::WatchUnsavedProjectFiles(UnsavedName cameras, UnsavedName config) {
  unsaved_cameras_ = std::move(cameras);
  unsaved_config_ = std::move(config);
}

bool QuitConfirmation::Render(bool window_should_close) {
  const auto recording_state = mocap_ != nullptr ? mocap_->Recording() : nullptr;
  const bool recording = recording_state != nullptr && recording_state->recording;
  const auto queue_state = tasks_ != nullptr ? tasks_->State() : nullptr;
  const bool busy = queue_state != nullptr && queue_state->HasPendingTasks();
  const std::string take = unsaved_take_edits_ ? unsaved_take_edits_() : std::string();
  const std::string composition = unsaved_composition_ ? unsaved_composition_() : std::string();
  const std::string cameras = unsaved_cameras_ ? unsaved_cameras_() : std::string();
  const std::string config = unsaved_config_ ? unsaved_config_() : std::string();
  const bool unsaved = !take.empty() || !composition.empty() || !cameras.empty() || !config.empty();

  bool close = window_should_close;
  const bool close_asked = window_should_close || quit_request_;
  quit_request_ = false;
  if (close_asked) {
    if (!quit_confirmed_ && (recording || busy || unsaved)) {
      // The frame loop goes on until the user answers.
      close = false;
      if (!ImGui::IsPopupOpen("###exit_with_work")) ImGui::OpenPopup("###exit_with_work");
    } else {
      close = true;
    }
  }

  if (ImGui::BeginPopupModal(
          Translate("Quit now?###exit_with_work"), nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
    if (recording) {
      ImGui::TextUnformatted(
          Translate("A take is recording. Quitting ends it here; what was captured is kept."));
    }
    if (busy) {
      ImGui::TextUnformatted(Translate(
          "Quitting cancels the offline tasks still running or queued. Takes keep what they had."));
    }
    // Names, not formats: a take or composition name goes in as an argument.
    if (!take.empty()) {
      ImGui::TextUnformatted(
          Printf(Translate("The Sequencer edits of %s could not be saved; quitting loses them."),
                 take.c_str())
              .c_str());
    }
    if (!composition.empty()) {
      ImGui::TextUnformatted(
          Printf(Translate("The last change to %s could not be saved; quitting loses it."),
                 composition.c_str())
              .c_str());
    }
    if (!cameras.empty()) {
      ImGui::TextUnformatted(
          Printf(Translate("The camera changes could not be saved in %s; quitting loses them."),
                 cameras.c_str())
              .c_str());
    }
    if (!config.empty()) {
      ImGui::TextUnformatted(
          Printf(Translate("The project settings could not be saved in %s; quitting loses them."),
                 config.c_str())
              .c_str());
    }
    if (AccentButton(Translate("Keep working"))) ImGui::CloseCurrentPopup();
    ImGui::SameLine();
    if (ImGui::Button(Translate("Quit anyway"))) {
      quit_confirmed_ = true;
      close = true;
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  }
  return close;
}

}  // namespace quorvel
