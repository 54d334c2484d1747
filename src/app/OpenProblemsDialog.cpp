#include "app/OpenProblemsDialog.h"

#include "app/toolkit/Translation.h"
#include "app/toolkit/Widgets.h"
#include "project/ProjectController.h"

#include <imgui.h>

#include <utility>

namespace quorvel {

OpenProblemsDialog::OpenProblemsDialog(ProjectController* project,
                                       std::function<void()> new_project)
    : project_(project), new_project_(std::move(new_project)) {}

void OpenProblemsDialog::Render() {
  std::shared_ptr<const std::vector<std::string>> problems = project_->open_problems();
  if (problems != shown_) {
    shown_ = std::move(problems);
    if (shown_ != nullptr && !shown_->empty()) displayed_ = shown_;
  }
  // Drawn at the root, where opening a popup closes every other one open there: the list waits
  // for them instead, and comes back when one of them closed it before the user did.
  if (displayed_ != nullptr && !ImGui::IsPopupOpen("###open_problems") &&
      !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopup)) {
    ImGui::OpenPopup("###open_problems");
  }
  if (!ImGui::BeginPopupModal(Translate("Some of the project could not be read###open_problems"),
                              nullptr,
                              ImGuiWindowFlags_AlwaysAutoResize)) {
    return;
  }
  // Every text wraps inside the display: a line names a file by its whole path.
  constexpr float kWrap_em = 40.0f;
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() +
                         FloatingWrapWidth(kWrap_em, ImGui::GetStyle().DisplaySafeAreaPadding.x));
  const bool no_project = project_->ProjectPath().empty();
  if (no_project) {
    ImGui::TextUnformatted(
        Translate("No project could be opened or made, so nothing you do can be saved. Make a "
                  "new project in a folder you can write to."));
  } else {
    ImGui::TextUnformatted(Translate(
        "The files below were left as they were and the project opened without them. A "
        "settings file was kept beside its defaults as .bad, to be mended or copied back."));
  }
  ImGui::Separator();
  if (displayed_ != nullptr) {
    for (const std::string& line : *displayed_) {
      ImGui::Bullet();
      ImGui::TextUnformatted(line.c_str());
    }
  }
  ImGui::PopTextWrapPos();
  ImGui::Separator();
  bool closed = false;
  if (no_project && new_project_) {
    if (AccentButton(Translate("New project..."))) {
      closed = true;
      new_project_();
    }
    ImGui::SameLine();
    if (ImGui::Button(Translate("Close"))) closed = true;
  } else if (AccentButton(Translate("Close"))) {
    closed = true;
  }
  if (closed) {
    displayed_.reset();
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

}  // namespace quorvel
