#include "app/OpenProblemsDialog.h"

#include "app/toolkit/Translation.h"
#include "app/toolkit/Widgets.h"
#include "project/ProjectController.h"

#include <imgui.h>

namespace quorvel {

OpenProblemsDialog::OpenProblemsDialog(ProjectController* project) : project_(project) {}

void OpenProblemsDialog::Render() {
  std::shared_ptr<const std::vector<std::string>> problems = project_->open_problems();
  if (problems != shown_) {
    shown_ = std::move(problems);
    if (shown_ != nullptr && !shown_->empty()) {
      displayed_ = shown_;
      ImGui::OpenPopup("###open_problems");
    }
  }
  if (!ImGui::BeginPopupModal(Translate("Some of the project could not be read###open_problems"),
                              nullptr,
                              ImGuiWindowFlags_AlwaysAutoResize)) {
    return;
  }
  ImGui::TextUnformatted(Translate(
      "The files below were left as they were and the project opened without them. A "
      "settings file was kept beside its defaults as .bad, to be mended or copied back."));
  ImGui::Separator();
  if (displayed_ != nullptr) {
    for (const std::string& line : *displayed_) ImGui::BulletText("%s", line.c_str());
  }
  ImGui::Separator();
  if (AccentButton(Translate("Close"))) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

}  // namespace quorvel
