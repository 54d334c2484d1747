// The job bodies the task queue's worker runs once it has dispatched a task: loading the
// character's rig, processing an actor of a take, retargeting a processed actor or an imported
// clip, and exporting an animation. The application hands the queue the real bodies
// (DefaultOfflineJobs); tests hand it stubs, so that the queue's bookkeeping is tried without
// solving anything.
//
// Thread safety: the bodies run on the queue's worker thread, one at a time; the progress
// callback they get may be called from any thread (a job's parallel fit reports from its
// workers).
#pragma once

#include "offline/TakeTask.h"
#include "skeleton/LoadedRig.h"

#include <filesystem>
#include <functional>
#include <string_view>

namespace quorvel {

// Reports a stage and the fraction done within it; false asks the job to stop by throwing
// OfflineCancelled.
using OfflineProgress = std::function<bool(std::string_view stage, double fraction)>;

struct OfflineJobs {
  // The rig of a task's `rig_file`.
  std::function<LoadedRig(const std::filesystem::path& rig_file)> load_rig;
  // Processes one actor of a take folder (options with rig and character filled in).
  std::function<void(const std::filesystem::path& take,
                     const LoadedRig& rig,
                     const OfflineJobOptions& options,
                     const OfflineProgress& progress)>
      process;
  // Retargets a processed actor of a take folder onto the rig.
  std::function<void(const std::filesystem::path& take,
                     const LoadedRig& rig,
                     const OfflineJobOptions& options,
                     const OfflineProgress& progress)>
      retarget_take;
  // Retargets an imported clip, with its results folder, onto the rig.
  std::function<void(const std::filesystem::path& clip,
                     const std::filesystem::path& results,
                     const LoadedRig& rig,
                     const OfflineJobOptions& options,
                     const OfflineProgress& progress)>
      retarget_clip;
  // Exports the task's animation; returns the written file.
  std::function<std::filesystem::path(const TakeTask& task, const LoadedRig& rig)> export_animation;
};

// The real bodies: LoadCharacterRig, ProcessTakeJob, RetargetTakeJob, RetargetClipJob and
// ExportTakeTask.
OfflineJobs DefaultOfflineJobs();

}  // namespace quorvel
