#include "app/StatusBar.h"

#include "app/IAppMode.h"
#include "app/TaskList.h"
#include "app/Workspace.h"
#include "app/toolkit/Icons.h"
#include "app/toolkit/LabelText.h"
#include "app/toolkit/PanelText.h"
#include "app/toolkit/Translation.h"
#include "core/FileUtil.h"
#include "project/ProjectController.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace quorvel {
namespace {

// However long the mode's status, the folder's name keeps at least this many font sizes, and so
// does what failed.
constexpr float kLeastFolderRoom_em = 6.0f;
constexpr float kLeastFailureRoom_em = 6.0f;

// The areas of the project's own files whose failed save stays true until a save of the same
// file goes through: the project shown meanwhile is not what is on disk.
constexpr CommandArea kProjectFileAreas[] = {CommandArea::kProjectConfig, CommandArea::kCameras};

// What failed and still holds, one message after another: a project that could not be opened
// or made (Open project..., a recent project, New project...), said until a later open
// succeeds, the open project unchanged meanwhile; else a change that reached the project
// controller after another project opened, and was dropped, said until the next open. Then
// each of the project's own files that could not be saved (a full disk, also the defaults of a
// new project), said until it is saved: the windows that edit them may not be shown; last the
// files whose save has waited for its folder a second or more, said until it lands.
std::string FailuresToSay(const ProjectController& project) {
  std::vector<std::shared_ptr<const CommandFailure>> failures;
  std::shared_ptr<const CommandFailure> open = project.command_failure(CommandArea::kProjects);
  failures.push_back(open ? open : project.command_failure(CommandArea::kDropped));
  for (const CommandArea area : kProjectFileAreas) {
    failures.push_back(project.command_failure(area));
  }
  std::string said;
  for (const std::shared_ptr<const CommandFailure>& failure : failures) {
    if (failure == nullptr) continue;
    if (!said.empty()) said += "; ";
    said += failure->message;
  }
  // Beside them, the saves that wait for their folder to answer: not on disk yet either.
  const std::string waiting = project.WaitingSavesText();
  if (!waiting.empty()) {
    if (!said.empty()) said += "; ";
    said += FormatTranslated("The changes to {} wait for their folder to answer.", waiting);
  }
  return said;
}

}  // namespace

std::string OpeningText(const ProjectOpenRequest& opening) {
  const std::string name = FolderName(opening.folder);
  const OpenProgress::Takes takes = opening.progress->takes();
  const auto format = [&](const char* pattern, const auto&... counts) {
    const char* translated = Translate(pattern);
    std::string line(std::snprintf(nullptr, 0, translated, name.c_str(), counts...), '\0');
    std::snprintf(line.data(), line.size() + 1, translated, name.c_str(), counts...);
    return line;
  };
  if (takes.whole == 0) return format("Opening %s...");
  return format("Opening %s... %zu of %zu takes", takes.read, takes.whole);
}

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

    std::string failure;
    std::shared_ptr<const ProjectOpenRequest> opening;
    if (context.project != nullptr) {
      failure = FailuresToSay(*context.project);
      opening = context.project->open_under_way();
    }

    // The mode's status keeps its width of the last frame; the folder's name and the failure
    // share the rest of the row before the task indicator, so that nothing runs under it or out
    // of the bar. The failure goes first, the folder's name shortened to the room it leaves; the
    // failure is then shortened to what the name took, each whole as its tooltip. The actors'
    // names in the capture's status keep a start of their own (ActorNamesStatus), which the
    // status's width holds from the next frame on: the failure and the names share the room.
    ImGuiStorage& storage = *ImGui::GetStateStorage();
    const ImGuiID status_width_id = ImGui::GetID("##mode_status_width");
    const float spacing = style.ItemSpacing.x;
    const float separator = ImGui::CalcTextSize("|").x + spacing;
    float shared = indicator_x - ImGui::GetCursorPosX() - storage.GetFloat(status_width_id, 0.0f) -
                   spacing - separator;
    if (!failure.empty()) {
      shared -= ImGui::CalcTextSize(kIconTriangleExclamation.utf8).x + 2.0f * spacing + separator;
    }
    const float failure_width = failure.empty() ? 0.0f : ImGui::CalcTextSize(failure.c_str()).x;
    const float least_folder = kLeastFolderRoom_em * ImGui::GetFontSize();
    const std::string folder =
        ElideText(std::string(kIconFolderOpen.utf8) + " " + context.title_folder_name,
                  std::max(shared - failure_width, least_folder));
    ImGui::TextDisabled("%s", folder.c_str());
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", context.title_project_path.c_str());
    ImGui::TextDisabled("|");
    if (!failure.empty()) {
      const float failure_room = std::max(shared - ImGui::CalcTextSize(folder.c_str()).x,
                                          kLeastFailureRoom_em * ImGui::GetFontSize());
      OneLineErrorLine(failure.c_str(), failure_room);
      ImGui::TextDisabled("|");
    }

    const float status_x = ImGui::GetCursorPosX();
    // The mode's status has the rest of the row before the task indicator: its item width.
    ImGui::PushItemWidth(std::max(indicator_x - spacing - status_x, 1.0f));
    if (opening) {
      // Until it opens or is refused, the windows shown take no edits.
      // A long folder name is shortened to the status's room, the whole line as its tooltip.
      const std::string line = OpeningText(*opening);
      ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
      ElidedText(line, ImGui::CalcItemWidth());
      ImGui::PopStyleColor();
    } else if (context.target_mode != nullptr) {
      ImGui::TextDisabled(Translate("Switching to %s..."), Translate(context.target_mode->Name()));
    } else if (context.active != nullptr && context.active->mode != nullptr) {
      context.active->mode->StatusText(frame);
    }
    ImGui::PopItemWidth();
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
