#include "app/TaskList.h"

#include "app/OpenTaskResult.h"
#include "app/TaskTitle.h"
#include "app/toolkit/Icons.h"
#include "app/toolkit/LabelText.h"
#include "app/toolkit/ScrollAreas.h"
#include "app/toolkit/Theme.h"
#include "app/toolkit/Translation.h"
#include "app/toolkit/UnsavedWork.h"
#include "app/toolkit/Widgets.h"
#include "offline/TaskQueue.h"
#include "project/ProjectController.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <memory>
#include <string>

namespace quorvel {
namespace {

constexpr const char* kListPopup = "##task_list";
constexpr int kMostRowsShown = 10;

std::shared_ptr<const TaskQueueState> LoadState(const ShellContext& context) {
  std::shared_ptr<const TaskQueueState> state;
  if (context.tasks != nullptr) state = context.tasks->State();
  if (!state) state = std::make_shared<const TaskQueueState>();
  return state;
}

// The queue holds back: a take records and the user asked to pause meanwhile.
bool Paused(const TaskQueueState& state) { return state.pause_while_recording && state.recording; }

const char* RunningIcon(const TaskQueueState& state) {
  return Paused(state) ? kIconPause.utf8 : kIconGears.utf8;
}

// What the running task does now: its stage, or that it waits for the take to end.
const char* StageText(const TaskQueueState& state, const TaskEntry& entry) {
  return Paused(state) ? Translate("paused while recording") : TaskStageLabel(entry.stage);
}

void StatusIcon(const TaskQueueState& state, const TaskEntry& entry) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const char* icon = kIconClock.utf8;
  ImVec4 colour = style.Colors[ImGuiCol_TextDisabled];
  switch (entry.status) {
    case TaskEntry::Status::Queued:
      break;
    case TaskEntry::Status::Running:
      icon = RunningIcon(state);
      colour = style.Colors[ImGuiCol_Text];
      break;
    case TaskEntry::Status::Done:
      icon = kIconCheck.utf8;
      colour = style.Colors[ImGuiCol_CheckMark];
      break;
    case TaskEntry::Status::Failed:
      icon = kIconTriangleExclamation.utf8;
      colour = ActivePalette().error;
      break;
    case TaskEntry::Status::Cancelled:
      icon = kIconBan.utf8;
      break;
  }
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(colour, "%s", icon);
}

// The task's title shortened to its cell, as its progress bar's overlay while it runs (where the
// stage stays whole); the take's name gives way first, so that two tasks of one take keep the
// actor's number that tells them apart. The tooltip gives the whole title when it was
// shortened, a failed task's message, and the project of a task that is not the open one's.
void TitleCell(const TaskQueueState& state, const TaskEntry& entry, bool of_open_project) {
  const std::string title = TaskTitle(entry);
  const float width = ImGui::GetContentRegionAvail().x;
  const auto with_line = [](std::string tooltip, const std::string& line) {
    if (!line.empty()) tooltip += (tooltip.empty() ? "" : "\n") + line;
    return tooltip;
  };
  const std::string project = of_open_project ? std::string() : TaskProjectNote(entry.task);
  if (entry.status == TaskEntry::Status::Running) {
    const std::string stage = std::string(" - ") + StageText(state, entry);
    // ImGui keeps its inner spacing free at the right of a bar's overlay.
    const float room = width - ImGui::GetStyle().ItemInnerSpacing.x;
    const std::string overlay = ElideHeadKeepTail(
        TaskTitle(entry, room - ImGui::CalcTextSize(stage.c_str()).x), stage, room);
    ImGui::ProgressBar(TaskOverallProgress(entry), ImVec2(-FLT_MIN, 0.0f), overlay.c_str());
    const std::string tooltip =
        with_line(overlay != title + stage ? title + stage : std::string(), project);
    if (!tooltip.empty()) ItemTooltip(tooltip.c_str());
    return;
  }
  ImGui::AlignTextToFramePadding();
  const std::string shown = TaskTitle(entry, width);
  if (entry.status == TaskEntry::Status::Queued) {
    ImGui::TextDisabled("%s", shown.c_str());
  } else {
    ImGui::TextUnformatted(shown.c_str());
  }
  const std::string tooltip =
      with_line(with_line(shown != title ? title : std::string(), entry.message), project);
  if (!tooltip.empty()) ItemTooltip(tooltip.c_str());
}

void ActionsCell(const ShellContext& context,
                 const TaskEntry& entry,
                 bool of_open_project,
                 ShellRequests& requests) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, ImGui::GetStyle().ItemSpacing.y));
  const std::string up = std::string(kIconArrowUp.utf8) + "##up";
  const std::string down = std::string(kIconArrowDown.utf8) + "##down";
  const std::string cancel = std::string(kIconXmark.utf8) + "##cancel";
  switch (entry.status) {
    case TaskEntry::Status::Queued:
      if (ToolButton(up.c_str(), Translate("Move up")) && context.tasks != nullptr) {
        context.tasks->Move(entry.id, -1);
      }
      ImGui::SameLine();
      if (ToolButton(down.c_str(), Translate("Move down")) && context.tasks != nullptr) {
        context.tasks->Move(entry.id, +1);
      }
      ImGui::SameLine();
      if (ToolButton(cancel.c_str(), Translate("Cancel")) && context.tasks != nullptr) {
        context.tasks->Cancel(entry.id);
      }
      break;
    case TaskEntry::Status::Running:
      // Where the queued rows have their cancel button.
      ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 2.0f * ImGui::GetFrameHeight());
      if (ToolButton(cancel.c_str(), Translate("Cancel")) && context.tasks != nullptr) {
        context.tasks->Cancel(entry.id);
      }
      break;
    default:
      // Another project's result would play, and be edited and saved, as if it were this one's.
      if (of_open_project && HasResultToOpen(entry) &&
          ImGui::Button(Translate("Open"), ImVec2(-FLT_MIN, 0.0f)) && context.project != nullptr &&
          context.post_process != nullptr) {
        // The requests live as long as the application.
        UnsavedWork::Leave(
            context.unsaved, UnsavedWork::Leaving::kTake, [context, &requests, task = entry.task] {
              OpenTaskResult(task, *context.project, *context.post_process);
              if (context.task_result_opened) context.task_result_opened(task);
              requests.workspace = context.post_process_workspace;
            });
        ImGui::CloseCurrentPopup();
      }
      break;
  }
  ImGui::PopStyleVar();
}

void TaskRows(const ShellContext& context, const TaskQueueState& state, ShellRequests& requests) {
  const float frame = ImGui::GetFrameHeight();
  // Rows exactly one frame high, as the rows area is sized: ten rows fit before it scrolls.
  // Each row takes the padding in force when it begins, so it stays pushed for the table.
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(ImGui::GetStyle().CellPadding.x, 0.0f));
  if (!ImGui::BeginTable("##tasks", 3, ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_RowBg)) {
    ImGui::PopStyleVar();
    return;
  }
  ImGui::TableSetupColumn("##status", ImGuiTableColumnFlags_WidthFixed, frame);
  ImGui::TableSetupColumn("##title", ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableSetupColumn("##actions",
                          ImGuiTableColumnFlags_WidthFixed,
                          std::max(ButtonWidth(Translate("Open")), 3.0f * frame));
  for (const TaskEntry& entry : state.entries) {
    // The low 32 bits of the id keep a row's widgets apart from the other rows'.
    ImGui::PushID(static_cast<int>(static_cast<std::uint32_t>(entry.id)));
    const bool of_open_project =
        context.project != nullptr && TaskOfOpenProject(entry.task, *context.project);
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    StatusIcon(state, entry);
    ImGui::TableNextColumn();
    TitleCell(state, entry, of_open_project);
    ImGui::TableNextColumn();
    ActionsCell(context, entry, of_open_project, requests);
    ImGui::PopID();
  }
  ImGui::EndTable();
  ImGui::PopStyleVar();
}

}  // namespace

void RenderTaskIndicator(const ShellContext& context, ShellRequests& requests) {
  const std::shared_ptr<const TaskQueueState> state = LoadState(context);
  int queued = 0;
  const TaskEntry* running = nullptr;
  for (const TaskEntry& entry : state->entries) {
    if (entry.status == TaskEntry::Status::Queued) ++queued;
    if (entry.status == TaskEntry::Status::Running) running = &entry;
  }

  // What leads the line may be shortened to the indicator's width; what ends it (the progress
  // and the count waiting) is always shown whole.
  std::string head;
  std::string tail;
  bool idle = false;
  if (running != nullptr) {
    head = fmt::format(
        "{} {} - {}", RunningIcon(*state), TaskTitle(*running), StageText(*state, *running));
    tail = fmt::format(" {:.0f}%", TaskOverallProgress(*running) * 100.0f);
    if (queued > 0) tail += FormatTranslated(" (+{} queued)", queued);
  } else if (queued > 0) {
    head = fmt::format("{} {}",
                       RunningIcon(*state),
                       Translate(Paused(*state) ? "Paused while recording" : "Starting"));
  } else {
    head = fmt::format("{} {}", kIconListCheck.utf8, Translate("No tasks"));
    idle = true;
  }
  const ImGuiStyle& style = ImGui::GetStyle();
  const std::string shown = ElideHeadKeepTail(head, tail, kTaskIndicatorWidth_px);
  // One identity for the item while its text changes.
  const std::string label = shown + "##tasks";

  ImGui::PushStyleColor(ImGuiCol_Text, style.Colors[idle ? ImGuiCol_TextDisabled : ImGuiCol_Text]);
  const bool clicked =
      ImGui::Selectable(label.c_str(), false, 0, ImVec2(kTaskIndicatorWidth_px, 0.0f));
  ImGui::PopStyleColor();
  if (clicked) ImGui::OpenPopup(kListPopup);
  if (ImGui::IsItemHovered()) {
    const char* hint = Translate("Offline tasks: click for the list");
    // A shortened line is shown whole above the hint.
    if (shown != head + tail) {
      ImGui::SetTooltip("%s%s\n%s", head.c_str(), tail.c_str(), hint);
    } else {
      ImGui::SetTooltip("%s", hint);
    }
  }
  RenderTaskList(context, requests);
}

void RenderTaskList(const ShellContext& context, ShellRequests& requests) {
  ImGui::SetNextWindowSizeConstraints(ImVec2(460.0f, 0.0f), ImVec2(640.0f, 480.0f));
  if (!ImGui::BeginPopup(kListPopup)) return;
  const std::shared_ptr<const TaskQueueState> state = LoadState(context);
  const ImGuiStyle& style = ImGui::GetStyle();
  // While a project the user asked for opens, the list is only looked at: what it would open or
  // change belongs to the project that is being left.
  const bool opening = context.project != nullptr && context.project->open_under_way() != nullptr;
  ImGui::BeginDisabled(opening);

  ImGui::TextUnformatted(Translate("Tasks"));
  ImGui::SameLine();
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x - 200.0f);
  bool pause = state->pause_while_recording;
  if (ImGui::Checkbox(Translate("Pause while recording"), &pause) && context.project != nullptr) {
    // The queue takes the saved setting from the frame; the box follows the queue's flag.
    context.project->Post(ProjectSetPauseTasksWhileRecordingCommand{pause});
  }
  if (ImGui::IsItemHovered()) {
    ImGui::SetTooltip("%s", Translate("Leave the machine to capture while a take records"));
  }

  const int rows = std::clamp(static_cast<int>(state->entries.size()), 1, kMostRowsShown);
  const float width = 460.0f - 2.0f * style.WindowPadding.x;
  const float height = rows * ImGui::GetFrameHeight() + style.WindowPadding.y;
  if (BeginPaddedChild("##task_rows", height, width)) {
    if (state->entries.empty()) {
      DisabledText(Translate("Processing and exports queued from the Library show here."));
    } else {
      TaskRows(context, *state, requests);
    }
  }
  EndPaddedChild();

  const bool any_finished = std::any_of(state->entries.begin(),
                                        state->entries.end(),
                                        [](const TaskEntry& entry) { return !entry.IsPending(); });
  if (any_finished && ImGui::Button(Translate("Clear finished")) && context.tasks != nullptr) {
    context.tasks->ClearFinished();
  }
  ImGui::EndDisabled();
  ImGui::EndPopup();
}

}  // namespace quorvel
