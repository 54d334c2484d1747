// Carries one actor's solved performance onto one character rig: the motion is retargeted by
// joint name, its root path scaled to the rig's size and grounded, and, when asked, refitted
// with the feet pinned where the keypoints show them on the floor. The offline jobs call it
// once per character and actor (a processed take, a take retargeted onto another character,
// an imported clip).
//
// Thread safety: keeps nothing between calls; calls on different threads share nothing. The
// progress callback is called from the refit's worker threads, one call at a time.
#pragma once

#include "pipeline/records/Keypoints3D.h"
#include "pipeline/solve/CharacterSolveOptions.h"
#include "pipeline/solve/SolveProgress.h"
#include "skeleton/ActorPerformance.h"
#include "skeleton/Skeleton.h"

namespace quorvel {

// Refuses inputs whose lists do not fit the frames with std::invalid_argument: the
// keypoints' body frames against the performance's roots ("the actor's performance and the
// keypoints differ in length"), then the keypoints' times and contact tracks, the contact
// sites' slots, and the performance's observed flags and rotation lists, each message naming
// the list and index.
void CheckCharacterSolveInputs(const ActorPerformance& performance, const Keypoints3D& keypoints);

// The performance on the rig: retargeting, root scale and ground offset, and the
// contact-pinned refit when `options.refit` is set (the only stage that reports progress, as
// "retarget"). Throws CheckCharacterSolveInputs' errors before any work, FindJoint's
// "joint not found: ..." for a joint a stage needs, std::invalid_argument for rest hip heights
// that give no root scale, the fitter's errors, and OfflineCancelled when the callback answers
// false; nothing is returned on any of them.
CharacterSolveResult SolveCharacter(const ActorPerformance& performance,
                                    const Keypoints3D& keypoints,
                                    const Skeleton& rig,
                                    const CharacterSolveOptions& options,
                                    const SolveProgress& progress);

}  // namespace quorvel
