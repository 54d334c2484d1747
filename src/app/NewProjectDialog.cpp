#include "app/NewProjectDialog.h"

#include "app/toolkit/DesktopShell.h"
#include "app/toolkit/Icons.h"
#include "app/toolkit/Panel.h"
#include "app/toolkit/PanelText.h"
#include "app/toolkit/Theme.h"
#include "app/toolkit/Translation.h"
#include "app/toolkit/UnsavedWork.h"
#include "app/toolkit/Widgets.h"
#include "core/FileUtil.h"
#include "project/ProjectController.h"
#include "ui/capture/CameraCalibrationState.h"

#include <imgui.h>
#include <misc/cpp/imgui_stdlib.h>

#include <cfloat>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// Characters no file name may hold on the system the project may travel to.
constexpr std::string_view kForbiddenNameCharacters = "<>:\"/\\|?*";

bool NameRefused(std::string_view name) {
  if (name == "." || name == "..") return true;
  if (name.back() == ' ' || name.back() == '.') return true;
  return name.find_first_of(kForbiddenNameCharacters) != std::string_view::npos;
}

// A folder as the project controller names it: absolute and normalized.
std::string NormalPath(const std::string& path) {
  return path.empty() ? path : fs::path(path).lexically_normal().string();
}

const char* TakenMessage() { return Translate("A folder of that name is there already."); }

}  // namespace

// Any error while looking (the location is a file, a folder cannot be read) counts as nothing.
bool NewProjectTargetTaken(const fs::path& target) {
  std::error_code ec;
  const fs::file_status status = fs::status(target, ec);
  if (ec || !fs::exists(status)) return false;
  if (fs::is_directory(status)) {
    fs::directory_iterator entries(target, ec);
    return !ec && entries != fs::directory_iterator();
  }
  const std::uintmax_t size = fs::file_size(target, ec);
  return !ec && size > 0;
}

NewProjectDialog::NewProjectDialog(ProjectController* project,
                                   TargetLook target_look,
                                   FolderLook folder_look,
                                   std::chrono::milliseconds wait)
    : project_(project),
      target_look_(std::move(target_look), wait),
      browse_(std::move(folder_look), wait) {}

NewProjectCheck NewProjectDialog::CheckNameAndPlace(std::string_view name,
                                                    std::string_view location) {
  if (name.empty()) return {{}, Translate("Name the project.")};
  if (NameRefused(name)) {
    return {{}, Translate("A name cannot hold < > : \" / \\ | ? * or end in a dot.")};
  }
  const fs::path where{std::string(location)};
  if (location.empty() || !where.is_absolute()) return {{}, Translate("Choose where it goes.")};
  return {(where / fs::path(std::string(name))).string(), std::nullopt};
}

NewProjectCheck NewProjectDialog::Check(std::string_view name, std::string_view location) {
  NewProjectCheck check = CheckNameAndPlace(name, location);
  if (!check.error && NewProjectTargetTaken(check.path)) check.error = TakenMessage();
  return check;
}

std::string DefaultProjectLocation(const std::filesystem::path& open_project) {
  namespace fs = std::filesystem;
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0' && fs::path(home).is_absolute()) return home;
  return open_project.parent_path().string();
}

NewProjectCheck NewProjectDialog::Validate() const {
  NewProjectCheck check = CheckNameAndPlace(name_, location_);
  if (check.error) return check;
  // The folder this dialog's own creation is making is not one that was there already.
  if (CreatingAt(check.path)) return check;
  const auto last = target_look_.Last();
  if (!last || last->path != fs::path(check.path)) {
    check.looking = true;
    check.error = Translate("Looking at the location...");
  } else if (!last->answer) {
    check.error = Translate("The location did not answer.");
  } else if (*last->answer) {
    check.error = TakenMessage();
  }
  return check;
}

void NewProjectDialog::LookAtTarget() {
  const NewProjectCheck rules = CheckNameAndPlace(name_, location_);
  if (rules.error || CreatingAt(rules.path)) return;
  const fs::path target(rules.path);
  const auto last = target_look_.Last();
  // A location that did not answer is not looked at again until the fields change or the
  // dialog opens again: each such look holds a thread until the file system lets it go.
  const bool current = last && last->path == target &&
                       (!last->answer || std::chrono::steady_clock::now() - last->ended <
                                             std::chrono::steady_clock::duration(kLookAgainAfter));
  if (!current) target_look_.Start(target);
}

void NewProjectDialog::Render() {
  if (open_request_) {
    open_request_ = false;
    name_[0] = '\0';
    creating_.clear();
    // What was there when the dialog last showed may have changed.
    target_look_.Forget();
    browse_.Cancel();
    failed_path_.clear();
    failure_.clear();
    // The first opening starts in the user's home folder (the default project sits in the
    // per-user data folder, no place to browse for projects); later ones keep what was chosen.
    if (location_.empty()) location_ = DefaultProjectLocation(project_->ProjectPath());
    focus_name_ = true;
    ImGui::OpenPopup("###new_project");
  } else if (reopen_request_) {
    // Back from the question with the name and place as they were; unasked, it never left.
    reopen_request_ = false;
    const bool waiting = !creating_.empty();
    // A creation that went through while the dialog was away leaves it nothing to show: opened
    // again at the root it would only close what came up meanwhile (the new project's open
    // problems), and then itself.
    if (!ImGui::IsPopupOpen("###new_project") && !(waiting && Created())) {
      focus_name_ = !waiting;
      ImGui::OpenPopup("###new_project");
    }
  }

  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  const float width = 30.0f * ImGui::GetFontSize();
  ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0.0f), ImVec2(width, FLT_MAX));
  // No close button: the dialog ends through Create or Cancel.
  if (!ImGui::BeginPopupModal(
          Translate("New project###new_project"), nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
    return;
  }
  if (!creating_.empty() && Created()) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  const NewProjectCheck check = RenderProjectSection();
  RenderStartWith();
  if (!failure_.empty() && NormalPath(check.path) == failed_path_) ErrorLine(failure_.c_str());

  ImGui::Dummy(ImVec2(0.0f, ImGui::GetStyle().ItemSpacing.y));
  // One project opens at a time; the start-up's open of the last project gives way to this one.
  const auto opening = project_->open_under_way();
  ImGui::BeginDisabled(check.error.has_value() || !creating_.empty() ||
                       (opening != nullptr && !opening->replaceable));
  if (AccentButton(Translate("Create"))) {
    const auto cameras = project_->cameras();
    const auto profiles = project_->actor_profiles();
    ProjectCreateCommand command;
    command.path = check.path;
    // Nothing to copy is never asked for, whatever the box said.
    command.copy_cameras = copy_cameras_ && cameras && !cameras->cameras.empty();
    command.copy_actors = copy_actors_ && profiles && !profiles->empty();
    // Copied from the project the dialog showed, whatever opens before the creation.
    command.copy_from = *project_->project_path();
    // The dialog lives as long as the application, and so does the question's step. What the
    // question gave up goes once the new project is open.
    UnsavedWork::LeaveLater(
        unsaved_,
        UnsavedWork::Leaving::kProject,
        [this, command]() -> UnsavedWork::Outcome {
          const std::uint64_t request = StartCreating(command);
          reopen_request_ = true;
          return [project = project_, request] { return project->OpenOutcome(request); };
        },
        [this] { reopen_request_ = true; });
    // The question is a modal of its own: this one steps aside until it is answered.
    if (unsaved_ != nullptr && unsaved_->asking()) ImGui::CloseCurrentPopup();
  }
  ImGui::EndDisabled();
  ImGui::SameLine();
  if (ImGui::Button(Translate("Cancel"))) {
    // A creation still waiting for its folder is not made once the user has cancelled it.
    if (!creating_.empty()) project_->WithdrawRequest(request_);
    creating_.clear();
    browse_.Cancel();
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

bool NewProjectDialog::CreatingAt(const std::string& path) const {
  return !creating_.empty() && NormalPath(path) == creating_;
}

std::uint64_t NewProjectDialog::StartCreating(ProjectCreateCommand command) {
  creating_ = NormalPath(command.path);
  failure_.clear();
  request_ = project_->RequestOpen(std::move(command));
  return request_;
}

bool NewProjectDialog::Created() {
  const std::optional<bool> outcome = project_->OpenOutcome(request_);
  if (!outcome) return false;
  if (*outcome) {
    creating_.clear();
    return true;
  }
  // Only the answer to this creation says why it failed.
  const auto answer = project_->open_answer();
  if (answer && answer->request == request_ && !answer->failure.empty()) {
    failure_ = answer->failure;
  } else {
    failure_ = "Cannot open project " + creating_ + ": the project controller is busy";
  }
  failed_path_ = creating_;
  creating_.clear();
  return false;
}

NewProjectCheck NewProjectDialog::RenderProjectSection() {
  const Panel panel = BeginPanel(Translate("Project"), nullptr, true, false);
  if (BeginPropertyTable("##where")) {
    PropertyLabel(Translate("Name"));
    if (focus_name_) {
      ImGui::SetKeyboardFocusHere();
      focus_name_ = false;
    }
    ImGui::InputTextWithHint("##name", Translate("My project"), name_, sizeof(name_));

    PropertyLabel(Translate("Location"),
                  Translate("The project is made as a folder of its name here."));
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - ImGui::GetFrameHeight() -
                            style.ItemInnerSpacing.x);
    ImGui::InputText("##location", &location_);
    ImGui::SameLine(0.0f, style.ItemInnerSpacing.x);
    const std::string browse = std::string(kIconFolderOpen.utf8) + "##browse";
    // Waiting for the look at the location, it has been pressed already.
    ImGui::BeginDisabled(browse_.Waiting());
    if (IconButton(browse.c_str())) browse_.Request(Translate("Where the project goes"), location_);
    ImGui::EndDisabled();
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
      ImGui::SetTooltip("%s", Translate("Choose a folder"));
    }
    if (std::optional<std::string> chosen = browse_.Poll(); chosen && !chosen->empty()) {
      location_ = std::move(*chosen);
    }
    EndPropertyTable();
  }
  // Checked after the fields, so a name typed in this frame shows its folder in this frame.
  LookAtTarget();
  NewProjectCheck check = Validate();
  if (!check.error) {
    HintText("%s", check.path.c_str());
  } else if (check.looking) {
    HintText("%s", check.path.c_str());
    const auto since = target_look_.LookingSince();
    if (since && std::chrono::steady_clock::now() - *since >=
                     std::chrono::steady_clock::duration(kSayLookingAfter)) {
      HintText("%s", check.error->c_str());
    }
  } else if (name_[0] != '\0') {
    ImGui::PushStyleColor(ImGuiCol_Text, ActivePalette().warning);
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(check.error->c_str());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
  }
  EndPanel(panel);
  return check;
}

void NewProjectDialog::RenderStartWith() {
  const std::string folder_name = FolderName(project_->ProjectPath());
  const std::string tooltip = FormatTranslated(
      "Copied from the project open now ({}). Takes, characters and compositions stay there.",
      folder_name);
  const Panel panel = BeginPanel(Translate("Start with"), tooltip.c_str(), true, false);

  const auto cameras = project_->cameras();
  const auto profiles = project_->actor_profiles();
  const std::size_t camera_count = cameras ? cameras->cameras.size() : 0;
  std::size_t calibrated = 0;
  if (cameras) {
    for (const CameraData& camera : cameras->cameras) calibrated += LensCalibrated(camera) ? 1 : 0;
  }
  const std::size_t actor_count = profiles ? profiles->size() : 0;

  if (BeginPropertyTable("##start_with")) {
    PropertyLabel(Translate("Cameras"),
                  Translate("Their calibration holds while the same cameras stay on the same USB "
                            "ports and have not moved."));
    const std::string cameras_label =
        FormatTranslated("{} cameras, {} calibrated", camera_count, calibrated) + "##copy_cameras";
    bool cameras_ticked = copy_cameras_ && camera_count > 0;
    ImGui::BeginDisabled(camera_count == 0);
    if (ImGui::Checkbox(cameras_label.c_str(), &cameras_ticked)) copy_cameras_ = cameras_ticked;
    ImGui::EndDisabled();

    PropertyLabel(Translate("Actors"),
                  Translate("The measured actors, and who live capture captures. An actor on a "
                            "character of this project's own drives Quor there."));
    const std::string actors_label = FormatTranslated("{} actors", actor_count) + "##copy_actors";
    bool actors_ticked = copy_actors_ && actor_count > 0;
    ImGui::BeginDisabled(actor_count == 0);
    if (ImGui::Checkbox(actors_label.c_str(), &actors_ticked)) copy_actors_ = actors_ticked;
    ImGui::EndDisabled();
    EndPropertyTable();
  }
  EndPanel(panel);
}

}  // namespace quorvel
