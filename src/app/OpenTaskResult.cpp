/*
 * Finds out whether a finished task can be shown and which project it belongs to, then hands its
 * result to the player. The project is worked out from the take folder's path as text, so tasks
 * and the open project compare by spelling after normalising. OpenTaskResult makes neither check
 * itself: the caller has to ask HasResultToOpen and TaskOfOpenProject first.
 */
#include "app/OpenTaskResult.h"

#include "app/toolkit/Translation.h"
#include "takes/TakeNames.h"
#include "ui/postprocess/ListOtherActors.h"

#include <utility>

namespace quorvel {

bool HasResultToOpen(const TaskEntry& entry) {
  return entry.status == TaskEntry::Status::Done && entry.task.clip.empty() &&
         (entry.task.kind == TakeTask::Kind::Process ||
          entry.task.kind == TakeTask::Kind::Retarget);
}

namespace {

// The folder without a trailing separator ("/data/p/" is "/data/p").
std::filesystem::path WithoutTrailingSeparator(std::filesystem::path folder) {
  folder = folder.lexically_normal();
  // A bare root such as "/" has no relative part and stays as it is.
  if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
  return folder;
}

}  // namespace

std::filesystem::path TaskProjectFolder(const TakeTask& task) {
  // "/data/p/takes/t1/" gives "/data/p"; with the separator left on, the first parent_path would
  // remove only that and the result would be "/data/p/takes".
  return WithoutTrailingSeparator(task.take).parent_path().parent_path();
}

bool TaskOfOpenProject(const TakeTask& task, const ProjectController& project) {
  const std::filesystem::path open = project.ProjectPath();
  // A take path too short to have a project folder gives an empty one, which must not match when
  // no project is open.
  return !open.empty() && TaskProjectFolder(task) == WithoutTrailingSeparator(open);
}

std::string TaskProjectNote(const TakeTask& task) {
  return FormatTranslated("From the project {}", TaskProjectFolder(task).string());
}

void OpenTaskResult(const TakeTask& task,
                    const ProjectController& project,
                    PostProcessController& post_process) {
  const std::size_t actor = static_cast<std::size_t>(task.options.actor);
  PostProcessRequest request;
  // An imported clip's task names the clip's results folder as its take folder.
  request.results_dir =
      task.clip.empty() ? ActorResultsPath(task.take, actor).string() : task.take.string();
  // The player resolves rig names itself, as the project lists them.
  request.rig = task.rig;
  request.character = task.character;
  request.live_file = LiveCaptureFbxPath(task.take, actor).string();
  const std::shared_ptr<const std::vector<TakeInfo>> takes = project.takes();
  for (const TakeInfo& take : *takes) {
    // The size check guards the indexing below: actor 1 needs at least two listed actors.
    if (take.path != task.take || take.actors.size() <= actor) continue;
    request.actor_name = take.actors[actor].name;
    request.colour = take.actors[actor].color;
    request.other_actors = ListOtherActors(take, actor);
    break;
  }
  post_process.Post(PostProcessCloseCommand{});
  post_process.Post(std::move(request));
}

}  // namespace quorvel
