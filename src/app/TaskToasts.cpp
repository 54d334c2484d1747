#include "app/TaskToasts.h"

#include "app/OpenTaskResult.h"
#include "app/TaskTitle.h"
#include "app/toolkit/Icons.h"
#include "app/toolkit/LabelText.h"
#include "app/toolkit/Theme.h"
#include "app/toolkit/Translation.h"
#include "app/toolkit/Widgets.h"
#include "offline/TaskQueue.h"
#include "project/ProjectController.h"

#include <imgui.h>

#include <string>
#include <utility>

namespace quorvel {
namespace {

using Status = TaskEntry::Status;

constexpr float kMargin_px = 12.0f;
constexpr float kGap_px = 8.0f;
// The widest a toast's text runs before it wraps, in font sizes.
constexpr float kWidth_em = 32.0f;

bool Finished(const TaskEntry& entry) { return !entry.IsPending(); }

const TaskEntry* FindEntry(const TaskQueueState& state, std::uint64_t id) {
  for (const TaskEntry& entry : state.entries) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

}  // namespace

TaskToasts::TaskToasts(TaskQueue* tasks,
                       const ProjectController* project,
                       PostProcessController* post_process,
                       std::function<void(const TakeTask& task)> show_player)
    : tasks_(tasks),
      project_(project),
      post_process_(post_process),
      show_player_(std::move(show_player)) {}

void TaskToasts::TakeUpFinished(const TaskQueueState& state) {
  // Finished entries come newest first, so the walk meets the new ones before the last one
  // seen.
  std::uint64_t newest = 0;
  for (const TaskEntry& entry : state.entries) {
    if (!Finished(entry)) continue;
    if (newest == 0) newest = entry.id;
    if (!finished_seen_ || entry.id == last_finished_id_) break;
    if (entry.status == Status::Done || entry.status == Status::Failed) {
      toasts_.push_back({entry.id, -1.0});
    }
  }
  if (!finished_seen_) {
    // What had finished before the first look is old news.
    last_finished_id_ = newest;
    finished_seen_ = true;
  } else if (newest != 0) {
    last_finished_id_ = newest;
  }
}

void TaskToasts::Render() {
  if (tasks_ == nullptr) return;
  const std::shared_ptr<const TaskQueueState> state = tasks_->State();
  if (state == nullptr) return;
  TakeUpFinished(*state);

  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImVec2 corner(viewport->WorkPos.x + viewport->WorkSize.x - kMargin_px,
                viewport->WorkPos.y + viewport->WorkSize.y - kMargin_px);
  const double now = ImGui::GetTime();
  for (auto it = toasts_.begin(); it != toasts_.end();) {
    const TaskEntry* entry = FindEntry(*state, it->task_id);
    if (it->shown_at < 0.0) it->shown_at = now;
    if (entry == nullptr || now - it->shown_at > kLifetime_s) {
      it = toasts_.erase(it);
      continue;
    }
    float height = 0.0f;
    if (!RenderToast(*entry, *it, corner, height)) {
      it = toasts_.erase(it);
      continue;
    }
    corner.y -= height + kGap_px;
    ++it;
  }
}

bool TaskToasts::RenderToast(const TaskEntry& entry,
                             TaskToast& toast,
                             ImVec2 corner,
                             float& height) {
  ImGui::SetNextWindowPos(corner, ImGuiCond_Always, ImVec2(1.0f, 1.0f));
  ImGui::SetNextWindowBgAlpha(0.92f);
  const ImGuiWindowFlags flags =
      ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar |
      ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize |
      ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
      ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoDocking;
  const std::string name = "##toast" + std::to_string(entry.id);
  bool keep = true;
  if (ImGui::Begin(name.c_str(), nullptr, flags)) {
    const std::string title = TaskTitle(entry);
    bool open_offered = false;
    // While a project the user asked for opens, the toast is only read: what it would open
    // belongs to the project that is being left.
    ImGui::BeginDisabled(project_ != nullptr && project_->open_under_way() != nullptr);
    const bool of_open_project = project_ != nullptr && TaskOfOpenProject(entry.task, *project_);
    // A task of another project names its project on the title's hover.
    const auto project_note = [&entry] { ItemTooltip(TaskProjectNote(entry.task).c_str()); };
    // A long message (an error naming a folder) wraps rather than running past the toast's edge,
    // at most as wide as the About box and never wider than the window leaves room for.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + FloatingWrapWidth(kWidth_em, kMargin_px));
    if (entry.status == Status::Failed) {
      ImGui::PushStyleColor(ImGuiCol_Text, ActivePalette().error);
      ImGui::Text("%s %s", kIconTriangleExclamation.utf8, title.c_str());
      ImGui::PopStyleColor();
      if (!of_open_project) project_note();
      ImGui::TextDisabled("%s", entry.message.c_str());
    } else {
      ImGui::TextColored(ImGui::GetStyle().Colors[ImGuiCol_CheckMark], "%s", kIconCheck.utf8);
      ImGui::SameLine();
      ImGui::Text(Translate("%s: done"), title.c_str());
      // Another project's result would play, and be edited and saved, as if it were this one's.
      if (!of_open_project) {
        project_note();
      } else if (HasResultToOpen(entry) && post_process_ != nullptr) {
        open_offered = true;
        if (ImGui::Button(Translate("Open"))) {
          UnsavedWork::Leave(unsaved_,
                             UnsavedWork::Leaving::kTake,
                             [project = project_,
                              post_process = post_process_,
                              show = show_player_,
                              task = entry.task] {
                               OpenTaskResult(task, *project, *post_process);
                               if (show) show(task);
                             });
          keep = false;
        }
      }
    }
    ImGui::PopTextWrapPos();
    if (open_offered) ImGui::SameLine();
    if (ImGui::Button(Translate("Dismiss"))) keep = false;
    ImGui::EndDisabled();
    // A toast under the pointer does not expire.
    if (ImGui::IsWindowHovered(ImGuiHoveredFlags_RootAndChildWindows)) {
      toast.shown_at = ImGui::GetTime();
    }
  }
  height = ImGui::GetWindowHeight();
  ImGui::End();
  return keep;
}

}  // namespace quorvel
