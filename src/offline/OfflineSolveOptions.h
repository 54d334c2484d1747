// The options the offline jobs hand to the keypoint fit and to the two solves: the settings
// tuned for offline work with the whole take in view, and the few values a task chooses
// (actor, re-levelled floor and height, hands, contact retarget).
//
// Thread safety: pure functions.
#pragma once

#include "offline/TakeTask.h"
#include "pipeline/perception/KeypointFitOptions.h"
#include "pipeline/solve/CharacterSolveOptions.h"
#include "pipeline/solve/SolveActor.h"

namespace quorvel {

// The fit's defaults with the task's actor, re-levelled floor, height (only with the floor
// re-levelled, else 0) and hands. Throws std::invalid_argument for an actor index beyond the
// fit's 32-bit range.
KeypointFitOptions OfflineFitOptions(const OfflineJobOptions& task);

// The actor solve's offline settings.
ActorSolveOptions OfflineActorSolveOptions();

// The character solve's offline settings before a job sets contact retarget, hands, posture
// correction and the standing frames.
CharacterSolveOptions OfflineCharacterSolveOptions();

}  // namespace quorvel
