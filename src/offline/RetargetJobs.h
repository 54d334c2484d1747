// Retargets: an existing actor performance put onto a character rig and stored as that
// character's animation, without fitting or solving the actor again. The take retarget works
// from what processing stored for one actor of a take; the clip retarget first turns an
// imported FBX clip into a performance and its keypoints, and stamps the clip's results with
// the clip file's size and time. Both follow the partial-folder and swap rules of processing:
// only the character's folder (and, for a clip, its performance and stamp) is rewritten, the
// rest of the results comes along as hard links.
//
// Thread safety: runs on the task queue's worker; the progress callback may be called from the
// solve's workers.
#pragma once

#include "offline/OfflineJobs.h"
#include "offline/TakeTask.h"
#include "skeleton/CharacterPerformance.h"
#include "skeleton/Skeleton.h"

#include <filesystem>

namespace quorvel {

// Throws "<actor folder> holds no actor performance: process the take again" for an actor that
// was never processed, kTakeGoneMessage for a take that lost its take.json, and the solve's and
// the file system's errors.
CharacterPerformance RetargetTakeJob(const std::filesystem::path& take,
                                     const Skeleton& skeleton,
                                     const OfflineJobOptions& options,
                                     const OfflineProgress& progress);

// `results` is the clip's results folder (created with its parents). Throws ClipPerformance's
// errors, the solve's and the file system's.
CharacterPerformance RetargetClipJob(const std::filesystem::path& clip,
                                     const std::filesystem::path& results,
                                     const Skeleton& skeleton,
                                     const OfflineJobOptions& options,
                                     const OfflineProgress& progress);

}  // namespace quorvel
