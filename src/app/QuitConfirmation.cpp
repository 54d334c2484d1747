#include "app/QuitConfirmation.h"

#include "app/toolkit/Translation.h"
#include "app/toolkit/UnsavedWork.h"
#include "app/toolkit/Widgets.h"
#include "capture/MocapController.h"
#include "offline/TaskQueue.h"

#include <imgui.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

namespace quorvel {

namespace {

constexpr const char* kPopupId = "###exit_with_work";

}  // namespace

QuitConfirmation::QuitConfirmation(MocapController* mocap, TaskQueue* tasks)
    : mocap_(mocap), tasks_(tasks) {}

std::vector<std::string> QuitConfirmation::Reasons() const {
  std::vector<std::string> reasons(2);
  const auto recording_state = mocap_ != nullptr ? mocap_->Recording() : nullptr;
  if (recording_state != nullptr && !recording_state->waiting_take.empty()) {
    // A take whose writer waits for its folder may be left unfinished by quitting.
    reasons[0] = FormatTranslated(
        "Take {} waits for its folder to answer; quitting may leave it unfinished.",
        recording_state->waiting_take);
  } else if (recording_state != nullptr && recording_state->recording) {
    reasons[0] =
        Translate("A take is recording. Quitting ends it here; what was captured is kept.");
  }
  const auto queue_state = tasks_ != nullptr ? tasks_->State() : nullptr;
  if (queue_state != nullptr && queue_state->HasPendingTasks()) {
    reasons[1] = Translate(
        "Quitting cancels the offline tasks still running or queued. Takes keep what they had.");
  }
  if (unsaved_) {
    std::vector<std::string> lost = unsaved_->QuitSentences();
    reasons.insert(
        reasons.end(), std::make_move_iterator(lost.begin()), std::make_move_iterator(lost.end()));
  }
  return reasons;
}

void QuitConfirmation::Follow(std::vector<std::string> reasons) {
  if (said_.size() < reasons.size()) said_.resize(reasons.size());
  for (std::size_t i = 0; i < reasons.size(); ++i) {
    if (!reasons[i].empty()) said_[i] = std::move(reasons[i]);
  }
  std::vector<std::string> sentences;
  for (const std::string& sentence : said_) {
    if (!sentence.empty()) sentences.push_back(sentence);
  }
  if (sentences != sentences_) {
    sentences_ = std::move(sentences);
    changed_frame_ = ImGui::GetFrameCount();
  }
}

bool QuitConfirmation::Render(bool window_should_close) {
  std::vector<std::string> reasons = Reasons();
  const bool pending = std::any_of(
      reasons.begin(), reasons.end(), [](const std::string& reason) { return !reason.empty(); });

  bool close = window_should_close;
  const bool close_asked = window_should_close || quit_request_;
  quit_request_ = false;
  if (close_asked) {
    if (!quit_confirmed_ && pending) {
      // The frame loop goes on until the user answers.
      close = false;
      if (!ImGui::IsPopupOpen(kPopupId)) {
        ImGui::OpenPopup(kPopupId);
        said_.clear();
        sentences_.clear();
      }
    } else {
      close = true;
    }
  }
  if (ImGui::IsPopupOpen(kPopupId)) Follow(std::move(reasons));

  if (ImGui::BeginPopupModal(
          Translate("Quit now?###exit_with_work"), nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
    for (const std::string& sentence : sentences_) ImGui::TextUnformatted(sentence.c_str());
    if (AccentButton(Translate("Keep working"))) ImGui::CloseCurrentPopup();
    ImGui::SameLine();
    const bool quit = ImGui::Button(Translate("Quit anyway"));
    // The frame its press began in: a click's press, or a key's, which answers at once.
    if (ImGui::IsItemActivated()) quit_pressed_frame_ = ImGui::GetFrameCount();
    // A press that began before the text changed, or in the frame whose new text the user had
    // not seen yet, was aimed at the question as it was: not taken; the next press is.
    if (quit && quit_pressed_frame_ > changed_frame_) {
      quit_confirmed_ = true;
      close = true;
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  }
  return close;
}

}  // namespace quorvel
