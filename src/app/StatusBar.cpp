#include "app/StatusBar.h"

#include "app/IAppMode.h"
#include "app/TaskList.h"
#include "app/Workspace.h"
#include "app/toolkit/Icons.h"
#include "app/toolkit/LabelText.h"
#include "app/toolkit/PanelText.h"
#include "app/toolkit/Translation.h"
#include "project/ProjectController.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>

namespace quorvel {
namespace {

// The most of the bar's width the message of a failed open takes: the mode's status, the task
// indicator and the frame rate keep the rest.
constexpr float kOpenFailureShare = 0.5f;
// The folder's name keeps at least this many font sizes, however long the mode's status.
constexpr float kLeastFolderRoom_em = 6.0f;

}  // namespace

void RenderStatusBar(const ShellContext& context, const UiFrame& frame, ShellRequests& requests) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const float height = ImGui::GetFontSize() + 2.0f * style.FramePadding.y;
  const ImGuiWindowFlags flags =
      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_MenuBar;
  // The side bar is always ended, shown or not.
  if (ImGui::BeginViewportSideBar(
          "##status_bar", ImGui::GetMainViewport(), ImGuiDir_Down, height, flags) &&
      ImGui::BeginMenuBar()) {
    const std::string fps = FormatTranslated("{:.0f} fps", ImGui::GetIO().Framerate);
    const float fps_x =
        ImGui::GetWindowWidth() - ImGui::CalcTextSize(fps.c_str()).x - 2.0f * style.WindowPadding.x;
    const float indicator_x = fps_x - kTaskIndicatorWidth_px - style.ItemSpacing.x;

    // The folder's name gives way to the mode's status, so that neither runs under the task
    // indicator: it is shortened to the room the status left in the last frame, the whole path
    // its tooltip.
    ImGuiStorage& storage = *ImGui::GetStateStorage();
    const ImGuiID status_width_id = ImGui::GetID("##mode_status_width");
    const float room = std::max(indicator_x - ImGui::GetCursorPosX() -
                                    storage.GetFloat(status_width_id, 0.0f) - style.ItemSpacing.x,
                                kLeastFolderRoom_em * ImGui::GetFontSize());
    const std::string folder =
        ElideText(std::string(kIconFolderOpen.utf8) + " " + context.title_folder_name, room);
    ImGui::TextDisabled("%s", folder.c_str());
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", context.title_project_path.c_str());
    const float status_x = ImGui::GetCursorPosX();
    ImGui::TextDisabled("|");
    // A project that could not be opened or made (Open project..., a recent project, New
    // project...): said until a later open succeeds, the open project unchanged meanwhile.
    if (context.project != nullptr) {
      if (const auto failure = context.project->command_failure(CommandArea::kProjects)) {
        OneLineErrorLine(failure->message.c_str(), kOpenFailureShare * ImGui::GetWindowWidth());
        ImGui::TextDisabled("|");
      }
    }

    if (context.target_mode != nullptr) {
      ImGui::TextDisabled(Translate("Switching to %s..."), Translate(context.target_mode->Name()));
    } else if (context.active != nullptr && context.active->mode != nullptr) {
      context.active->mode->StatusText(frame);
    }
    storage.SetFloat(status_width_id, ImGui::GetCursorPosX() - status_x);

    // The bar lays its items out in a row: setting x keeps them on the one line.
    ImGui::SetCursorPosX(indicator_x);
    RenderTaskIndicator(context, requests);
    ImGui::SetCursorPosX(fps_x);
    ImGui::TextDisabled("%s", fps.c_str());
    ImGui::EndMenuBar();
  }
  ImGui::End();
}

}  // namespace quorvel
