// Showing a finished task's result: the processed or retargeted actor of a take opened in the
// player with the take's other actors beside it. The task list and the task toasts offer it;
// the caller then switches to the post-process workspace, whose mode starts the player's
// thread, which takes the waiting commands on its first tick.
//
// Thread safety: GUI thread (it posts to the player's command ring, whose only producer that
// thread is).
#pragma once

#include "offline/PostProcessController.h"
#include "offline/TaskQueueState.h"
#include "project/ProjectController.h"

#include <filesystem>
#include <string>

namespace quorvel {

// Whether the entry has a result to open: a finished processing or retargeting of a take
// (exports, retargets of imported clips, failed and cancelled tasks have none).
bool HasResultToOpen(const TaskEntry& entry);

// The project folder the task's take folder lies in (<project>/takes/<take>, or
// <project>/derived/<clip> for an imported clip's results): the queue goes on with its tasks
// when another project opens, so a finished one may belong to a project no longer open.
std::filesystem::path TaskProjectFolder(const TakeTask& task);
// Whether the task's take folder lies in the project open now (its published path, UTF-8):
// only then may its result be opened, since the player, the Library and the Sequencer's saves
// all act on the open project.
bool TaskOfOpenProject(const TakeTask& task, const ProjectController& project);
// The line a task of another project shows on hover: "From the project <its folder>".
std::string TaskProjectNote(const TakeTask& task);

// Posts a close, then a request to play the task's actor on the task's character: its results
// folder and live-capture FBX in the take folder, and, from the project's listing of that take
// (when it lists that actor), the actor's name and colour and the take's other actors with
// their own results. A take that is no longer listed still opens, without those.
void OpenTaskResult(const TakeTask& task,
                    const ProjectController& project,
                    PostProcessController& post_process);

}  // namespace quorvel
