#include "app/MainMenu.h"

#include "app/RecentFolderChecks.h"
#include "app/StatusBar.h"
#include "app/Workspace.h"
#include "app/toolkit/DesktopShell.h"
#include "app/toolkit/Theme.h"
#include "app/toolkit/Translation.h"
#include "app/toolkit/UnsavedWork.h"
#include "capture/ActorProfileController.h"
#include "capture/MocapController.h"
#include "core/FileUtil.h"
#include "project/ProjectController.h"

#include <imgui.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {
namespace {

// A recent project that is not offered to open: its folder is gone, or is there without any of
// a project's files (the empty mount point of a drive not mounted), where opening would make an
// empty project in its place; or it has not answered its look yet (a network share that hangs),
// and the open would wait on it too. `note` follows the folder's name, `says` heads the whole
// path; the user may take the entry off the list.
void RenderUnopenableRecentProject(const ShellContext& context,
                                   const std::string& entry,
                                   const char* note,
                                   const char* says) {
  const std::string label = FolderName(entry) + "  " + Translate(note) + "##" + entry;
  if (!ImGui::BeginMenu(label.c_str())) return;
  ImGui::TextDisabled("%s", Translate(says));
  ImGui::TextDisabled("%s", entry.c_str());
  ImGui::Separator();
  if (ImGui::MenuItem(Translate("Remove from the list")) && context.project != nullptr) {
    context.project->Post(ProjectForgetRecentProjectCommand{entry});
  }
  ImGui::EndMenu();
}

// Opens `folder` as the project, once the work it would lose may go; that work goes only once
// the project opened.
void OpenProject(const ShellContext& context, const std::string& folder, bool must_exist = false) {
  UnsavedWork::LeaveLater(
      context.unsaved,
      UnsavedWork::Leaving::kProject,
      [project = context.project, folder, must_exist]() -> UnsavedWork::Outcome {
        const std::uint64_t request = project->RequestOpen(ProjectOpenCommand{folder, must_exist});
        return [project, request] { return project->OpenOutcome(request); };
      });
}

void RenderProjectMenu(const ShellContext& context, ShellRequests& requests) {
  if (!ImGui::BeginMenu(Translate("Project"))) return;
  std::string path;
  std::shared_ptr<const UserSettings> settings;
  if (context.project != nullptr) {
    if (const auto published = context.project->project_path()) path = *published;
    settings = context.project->user_settings();
  }
  ImGui::TextDisabled("%s", FolderName(path).c_str());
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", path.c_str());
  ImGui::Separator();

  // One project at a time: while one opens, no other is asked for, but for the start-up's open
  // of the last project, which the one chosen replaces.
  const auto opening = context.project != nullptr ? context.project->open_under_way() : nullptr;
  const bool opening_holds = opening != nullptr && !opening->replaceable;
  const bool busy = CaptureBusy(context);
  ImGui::BeginDisabled(busy || opening_holds);
  // The dialog asks about unsaved work when Create is pressed, with the new project's name and
  // place typed.
  if (ImGui::MenuItem(Translate("New project..."))) requests.new_project = true;
  if (ImGui::MenuItem(Translate("Open project...")) && context.project != nullptr) {
    // The picker blocks this thread while the dialog is open; the user is in the dialog anyway.
    const std::string folder = PickFolder(Translate("Open project folder"), path);
    if (!folder.empty()) OpenProject(context, folder);
  }
  static const std::vector<std::string> kNoRecent;
  const std::vector<std::string>& recent = settings ? settings->recent_projects : kNoRecent;
  RecentFolderChecks* checks = context.recent_folders;
  if (checks != nullptr && ImGui::IsWindowAppearing()) {
    // Looked at once per opening of the menu, off this thread: a folder that does not answer
    // must not freeze the window.
    std::vector<std::string> others;
    for (const std::string& entry : recent) {
      if (entry != path) others.push_back(entry);
    }
    checks->LookAgain(others);
  }
  // Drawn disabled, a submenu still opens under the pointer unless it is itself disabled.
  const bool recent_enabled = !busy && !opening_holds && recent.size() >= 2;
  if (ImGui::BeginMenu(Translate("Recent projects"), recent_enabled)) {
    for (const std::string& entry : recent) {
      if (entry == path) continue;
      const std::optional<ProjectFolderState> state =
          checks != nullptr ? checks->State(entry) : std::nullopt;
      if (checks != nullptr && checks->Looking(entry)) {
        RenderUnopenableRecentProject(
            context, entry, "(not answered yet)", "This folder has not answered yet:");
        continue;
      }
      if (state == ProjectFolderState::kGone) {
        RenderUnopenableRecentProject(context, entry, "(folder gone)", "This folder is gone:");
        continue;
      }
      if (state == ProjectFolderState::kNoProject) {
        RenderUnopenableRecentProject(
            context, entry, "(no project)", "This folder holds no project:");
        continue;
      }
      // The whole path after "##" keeps two folders of one name apart.
      const std::string label = FolderName(entry) + "##" + entry;
      if (ImGui::MenuItem(label.c_str()) && context.project != nullptr) {
        // Gone meanwhile (or not looked at, without checks): the project refuses it instead
        // of making it again.
        OpenProject(context, entry, true);
      }
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", entry.c_str());
    }
    ImGui::EndMenu();
  }
  ImGui::EndDisabled();
  if (busy) ImGui::TextDisabled("%s", Translate("Stop the capture to change project."));
  if (opening) ImGui::TextDisabled("%s", OpeningText(*opening).c_str());

  ImGui::Separator();
  if (ImGui::MenuItem(Translate("Exit"))) requests.quit = true;
  ImGui::EndMenu();
}

void RenderWindowMenu(const ShellContext& context, ShellRequests& requests) {
  if (!ImGui::BeginMenu(Translate("Window"))) return;
  if (context.active != nullptr) {
    for (const std::shared_ptr<UiWindow>& window : context.active->windows) {
      if (!window->IsClosable()) continue;
      // The id after "##" keeps the item's identity whatever the language.
      const std::string label = window->Title() + "##" + window->Id();
      if (ImGui::MenuItem(Translate(label.c_str()), nullptr, window->IsOpen())) {
        window->SetOpen(!window->IsOpen());
      }
    }
  }

  if (ImGui::BeginMenu(Translate("Language"))) {
    for (const auto& [code, name] : AvailableLanguages()) {
      // Each language under its own name, whatever language is in force.
      const std::string label = name + "##language." + code;
      const bool current = code == CurrentLanguage();
      if (ImGui::MenuItem(label.c_str(), nullptr, current) && !current) {
        requests.language = code;
      }
    }
    ImGui::EndMenu();
  }
  if (ImGui::BeginMenu(Translate("Theme"))) {
    const int theme = CurrentTheme() == 1 ? 1 : 0;
    if (ImGui::MenuItem(Translate("Dark"), nullptr, theme == 0) && theme != 0) requests.theme = 0;
    if (ImGui::MenuItem(Translate("Light"), nullptr, theme == 1) && theme != 1) requests.theme = 1;
    ImGui::EndMenu();
  }

  ImGui::Separator();
  if (ImGui::MenuItem(Translate("Reset Layout")) && context.active != nullptr) {
    // Closed windows come back too, also those the menu does not list.
    for (const std::shared_ptr<UiWindow>& window : context.active->windows) window->SetOpen(true);
    context.active->rebuild = true;
  }
  ImGui::EndMenu();
}

void RenderHelpMenu(const ShellContext& context, ShellRequests& requests) {
  if (!ImGui::BeginMenu(Translate("Help"))) return;
  const auto open_in_shell = ImGui::GetPlatformIO().Platform_OpenInShellFn;
  const bool can_open = !context.log_file.empty() && open_in_shell != nullptr;
  if (ImGui::MenuItem(Translate("Open log folder"), nullptr, false, can_open)) {
    // The shell's answer is not examined: there is nothing to do about it here.
    open_in_shell(ImGui::GetCurrentContext(), context.log_file.parent_path().string().c_str());
  }
  if (ImGui::MenuItem(Translate("About"))) requests.about = true;
  ImGui::EndMenu();
}

bool IsSetupWorkspace(const Workspace& workspace) {
  return workspace.key == "calibration" || workspace.key == "actor";
}

}  // namespace

bool CaptureBusy(const ShellContext& context) {
  return (context.mocap != nullptr && context.mocap->GetState() == MocapController::kMocap) ||
         (context.actor_profile != nullptr &&
          context.actor_profile->State() == ActorProfileController::kMeasuring);
}

void RenderMainMenu(const ShellContext& context, ShellRequests& requests) {
  if (!ImGui::BeginMainMenuBar()) return;
  RenderProjectMenu(context, requests);
  RenderWindowMenu(context, requests);
  RenderHelpMenu(context, requests);
  RenderWorkspaceButtons(context, requests);
  ImGui::EndMainMenuBar();
}

void RenderWorkspaceButtons(const ShellContext& context, ShellRequests& requests) {
  const ImGuiStyle& style = ImGui::GetStyle();
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 3.0f * style.ItemSpacing.x);
  const ThemePalette& palette = ActivePalette();
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 0.0f);
  // The "|" goes once, between the last setup workspace and the first work workspace.
  bool after_setup = false;
  for (Workspace* workspace : context.workspaces) {
    if (workspace == nullptr) continue;
    const bool setup = IsSetupWorkspace(*workspace);
    if (after_setup && !setup) {
      ImGui::TextDisabled("|");
      after_setup = false;
    } else if (setup) {
      after_setup = true;
    }
    const bool current = workspace == context.active;
    if (current) {
      ImGui::PushStyleColor(ImGuiCol_Button, palette.accent);
      ImGui::PushStyleColor(ImGuiCol_ButtonHovered, palette.accent_hovered);
      ImGui::PushStyleColor(ImGuiCol_ButtonActive, palette.accent);
      ImGui::PushStyleColor(ImGuiCol_Text, palette.on_accent);
    } else {
      const ImVec4 accent = palette.accent;
      ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.0f, 0.0f, 0.0f, 0.0f));
      ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(accent.x, accent.y, accent.z, 0.3f));
      ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(accent.x, accent.y, accent.z, 0.5f));
      ImGui::PushStyleColor(ImGuiCol_Text,
                            style.Colors[setup ? ImGuiCol_TextDisabled : ImGuiCol_Text]);
    }
    const std::string label = workspace->title + "##workspace." + workspace->key;
    if (ImGui::Button(Translate(label.c_str())) && !current) requests.workspace = workspace;
    ImGui::PopStyleColor(4);
  }
  ImGui::PopStyleVar();
}

}  // namespace quorvel
