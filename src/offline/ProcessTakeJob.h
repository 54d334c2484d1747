// Processing one actor of a recorded take with the whole take in view: the actor's 3D
// keypoints are fitted from the take's 2D keypoint cache, the actor's own performance is
// solved, the task's character is solved from it, and the three results replace the actor's
// previous results whole (see ResultSwap.h). Animations of other characters, and an animation
// of the older single-character layout, are carried into the new results as hard links.
//
// Thread safety: runs on the task queue's worker; the progress callback may be called from the
// fit's and the solves' workers.
#pragma once

#include "offline/OfflineJobs.h"
#include "offline/TakeTask.h"
#include "skeleton/CharacterPerformance.h"
#include "skeleton/Skeleton.h"

#include <filesystem>
#include <memory>

namespace quorvel {

// The message of a take job whose take folder lost its take.json while the job ran.
inline constexpr char kTakeGoneMessage[] = "take was deleted or renamed while it was processed";

// Throws std::runtime_error kTakeGoneMessage unless <take>/take.json exists: a job must not
// recreate a deleted or renamed take as an unlisted folder of results.
void RequireTake(const std::filesystem::path& take);

// The actor's results folder (ActorResultsPath), created when the take still exists: the take
// folder itself for actor 0, else its "actor_<n + 1>" folder, never the take's parents.
// Throws kTakeGoneMessage and the filesystem_error of "create_directory".
std::filesystem::path CreateActorFolder(const std::filesystem::path& take, std::uint64_t actor);

// Copies into partial/characters, as hard links, every entry of final/characters but
// `keep_out` (compared as paths), and the older single-character animation files of `final`.
// A missing or unreadable characters folder carries nothing of it.
void CarryOverResults(const std::filesystem::path& final_offline,
                      const std::filesystem::path& partial,
                      const std::filesystem::path& keep_out);

// Runs the whole job and returns the character's animation. Stages: "triangulate", "fit",
// "hands" (the fit), "solve" (the actor), "retarget" (the character). Throws on every failure;
// a cancel or failure after the fit leaves the previous results as they were and no partial
// folder.
CharacterPerformance ProcessTakeJob(const std::filesystem::path& take,
                                    const std::shared_ptr<const Skeleton>& skeleton,
                                    const OfflineJobOptions& options,
                                    const OfflineProgress& progress);

}  // namespace quorvel
