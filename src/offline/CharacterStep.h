// The character step shared by processing and both retargets: the character solve's options
// for a take (contact retarget, hands, posture correction and the standing frames the take
// recorded), the solve itself, and the packing of its result into a CharacterPerformance with
// the frame clock of the keypoints, unobserved frames holding the nearest observed pose, and
// the options and info records that tell later how the animation was made.
//
// Thread safety: runs on the task queue's worker; the progress callback may be called from the
// solve's workers.
#pragma once

#include "offline/OfflineJobs.h"
#include "offline/TakeTask.h"
#include "pipeline/records/Keypoints3D.h"
#include "pipeline/solve/CharacterSolveOptions.h"
#include "skeleton/ActorPerformance.h"
#include "skeleton/CharacterPerformance.h"
#include "skeleton/Skeleton.h"

#include <cstdint>
#include <filesystem>

namespace quorvel {

// Nanoseconds of the monotonic clock, the start time of a job.
std::int64_t MonotonicNowNs();

// The keypoints' frame rate, or (n - 1) * 1000 / (last - first) from n frame times when there
// are at least two and the last is later than the first.
double KeypointFrameRate(const Keypoints3D& keypoints);

// In frame order, every unobserved frame after the first observed one takes the root and
// rotations of the last observed frame; then every frame before the first observed one takes
// those of the first observed frame. Observed flags stay; without any observed frame nothing
// changes.
void HoldUnobservedFrames(CharacterPerformance& animation);

// The character step for one actor of a take: the offline character options with the task's
// contact retarget and hands, its posture correction (else the one the take recorded for the
// actor) and the take's standing calibration frames, then SolveCharacterAnimation.
CharacterPerformance RetargetTakeActor(const std::filesystem::path& take,
                                       const ActorPerformance& performance,
                                       const Keypoints3D& keypoints,
                                       const Skeleton& skeleton,
                                       const OfflineJobOptions& options,
                                       const OfflineProgress& progress,
                                       std::int64_t start_ns);

// Solves the character (stage "retarget") and packs the animation (see CharacterPerformance's
// members in the character step above). Throws the solve's errors, OfflineCancelled, and the
// JSON library's key-not-found error when the keypoints' source lacks "fit" or its
// "world_correction".
CharacterPerformance SolveCharacterAnimation(const ActorPerformance& performance,
                                             const Keypoints3D& keypoints,
                                             const Skeleton& skeleton,
                                             const OfflineJobOptions& options,
                                             const CharacterSolveOptions& solve_options,
                                             const OfflineProgress& progress,
                                             std::int64_t start_ns);

}  // namespace quorvel
