#include "app/QuitConfirmation.h"

#include "app/toolkit/Translation.h"
#include "app/toolkit/UnsavedWork.h"
#include "app/toolkit/Widgets.h"
#include "capture/MocapController.h"
#include "offline/TaskQueue.h"

#include <imgui.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvel {

QuitConfirmation::QuitConfirmation(MocapController* mocap, TaskQueue* tasks)
    : mocap_(mocap), tasks_(tasks) {}

bool QuitConfirmation::Render(bool window_should_close) {
  const auto recording_state = mocap_ != nullptr ? mocap_->Recording() : nullptr;
  const bool recording = recording_state != nullptr && recording_state->recording;
  // A take whose writer waits for its folder may be left unfinished by quitting.
  const std::string waiting_take =
      recording_state != nullptr ? recording_state->waiting_take : std::string();
  const auto queue_state = tasks_ != nullptr ? tasks_->State() : nullptr;
  const bool busy = queue_state != nullptr && queue_state->HasPendingTasks();
  const std::vector<std::string> lost =
      unsaved_ ? unsaved_->Lost(std::nullopt) : std::vector<std::string>();
  const bool unsaved = !lost.empty();

  bool close = window_should_close;
  const bool close_asked = window_should_close || quit_request_;
  quit_request_ = false;
  if (close_asked) {
    if (!quit_confirmed_ && (recording || !waiting_take.empty() || busy || unsaved)) {
      // The frame loop goes on until the user answers.
      close = false;
      if (!ImGui::IsPopupOpen("###exit_with_work")) {
        ImGui::OpenPopup("###exit_with_work");
        sentences_.clear();
        if (!waiting_take.empty()) {
          sentences_.emplace_back(FormatTranslated(
              "Take {} waits for its folder to answer; quitting may leave it unfinished.",
              waiting_take));
        } else if (recording) {
          sentences_.emplace_back(
              Translate("A take is recording. Quitting ends it here; what was captured is kept."));
        }
        if (busy) {
          sentences_.emplace_back(
              Translate("Quitting cancels the offline tasks still running or queued. Takes "
                        "keep what they had."));
        }
        sentences_.insert(sentences_.end(), lost.begin(), lost.end());
      }
    } else {
      close = true;
    }
  }

  if (ImGui::BeginPopupModal(
          Translate("Quit now?###exit_with_work"), nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
    for (const std::string& sentence : sentences_) ImGui::TextUnformatted(sentence.c_str());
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
