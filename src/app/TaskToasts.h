// Toasts in the bottom-right corner that tell when an offline task has finished or failed: one
// per task seen to finish while the application watches (tasks already finished at the first
// look, and cancelled ones, get none). A toast stays six seconds after it was first drawn or
// last hovered, or until "Open" or "Dismiss" is clicked, or until its task leaves the queue's
// list. A finished processing or retarget of a take of the open project offers "Open"; a task
// of another project names that project on hover instead. While a project the user asked for
// opens, the toasts take no click.
//
// Thread safety: GUI thread only, inside an ImGui frame; the queue is read through its
// published snapshot. Time is Dear ImGui's clock.
#pragma once

#include "app/toolkit/UnsavedWork.h"
#include "offline/TaskQueueState.h"

#include <imgui.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quorvel {

class PostProcessController;
class ProjectController;
class TaskQueue;

struct TaskToast {
  // The id of the finished task's entry.
  std::uint64_t task_id = 0;
  // Seconds on Dear ImGui's clock when first drawn or last hovered; negative until drawn.
  double shown_at = -1.0;
};

class TaskToasts {
 public:
  // How long a toast stays once drawn and no longer hovered.
  static constexpr double kLifetime_s = 6.0;

  // The controllers outlive this object. "Open" opens the task's result in the player
  // (OpenTaskResult), then calls `show_player` with the task, which brings up the workspace
  // that plays it and selects the result there.
  TaskToasts(TaskQueue* tasks,
             const ProjectController* project,
             PostProcessController* post_process,
             std::function<void(const TakeTask& task)> show_player);

  // "Open" asks first while the work it would lose could not be saved (the Sequencer's edits of
  // the take shown); without it, it opens at once. `work` outlives this object.
  void SetUnsavedWork(UnsavedWork* work) { unsaved_ = work; }

  // Takes up newly finished tasks and draws the toasts, the oldest lowest.
  void Render();

  // The toasts on screen, in order of creation.
  const std::vector<TaskToast>& toasts() const { return toasts_; }

 private:
  void TakeUpFinished(const TaskQueueState& state);
  // Draws one toast with its bottom-right corner at `corner`; returns false when a button asked
  // for it to go. Sets `height` to the toast's height.
  bool RenderToast(const TaskEntry& entry, TaskToast& toast, ImVec2 corner, float& height);

  TaskQueue* tasks_;
  const ProjectController* project_;
  PostProcessController* post_process_;
  std::function<void(const TakeTask& task)> show_player_;
  UnsavedWork* unsaved_ = nullptr;
  std::vector<TaskToast> toasts_;
  // The newest finished task met so far; the walk over later snapshots stops there.
  std::uint64_t last_finished_id_ = 0;
  bool finished_seen_ = false;
};

}  // namespace quorvel
