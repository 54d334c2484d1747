/*
 * Binds each slot of the worker's job table to the function that does the work, with small
 * capture-free lambdas where the argument lists differ.
 */
#include "offline/OfflineJobs.h"

#include "offline/ExportJob.h"
#include "offline/ProcessTakeJob.h"
#include "offline/RetargetJobs.h"

namespace quorvel {

OfflineJobs DefaultOfflineJobs() {
  OfflineJobs jobs;
  jobs.load_rig = [](const std::filesystem::path& rig_file) {
    return LoadCharacterRig(rig_file.string());
  };
  jobs.process = [](const std::filesystem::path& take,
                    const LoadedRig& rig,
                    const OfflineJobOptions& options,
                    const OfflineProgress& progress) {
    ProcessTakeJob(take, rig.skeleton, options, progress);
  };
  jobs.retarget_take = [](const std::filesystem::path& take,
                          const LoadedRig& rig,
                          const OfflineJobOptions& options,
                          const OfflineProgress& progress) {
    // The retarget jobs get the skeleton dereferenced, where processing gets the pointer itself,
    // so a rig passed here must hold a non-null skeleton.
    RetargetTakeJob(take, *rig.skeleton, options, progress);
  };
  jobs.retarget_clip = [](const std::filesystem::path& clip,
                          const std::filesystem::path& results,
                          const LoadedRig& rig,
                          const OfflineJobOptions& options,
                          const OfflineProgress& progress) {
    RetargetClipJob(clip, results, *rig.skeleton, options, progress);
  };
  // Needs no lambda because its signature already matches the slot: it takes the whole task and
  // returns the written path.
  jobs.export_animation = ExportTakeTask;
  return jobs;
}

}  // namespace quorvel
