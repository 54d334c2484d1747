// A take's edits baked into a copy of its character animation, and the animation cut to the
// edits' used range, as the FBX export and the composition use them (baking first, then
// cutting).
//
// Thread safety: pure functions working on their own copies; any thread.
#pragma once

#include "skeleton/CharacterPerformance.h"
#include "skeleton/Skeleton.h"
#include "takes/EditDocument.h"

namespace quorvel {

// A copy of the animation whose finger rotations (of every valid hand of `skeleton`, the rig
// the animation belongs to) are rewritten on every frame with the pose the hand-shape sections
// give; everything else stays. Throws what HandShapeApplier's constructor throws and what
// posing a frame throws (a rig without a "Hips" joint).
CharacterPerformance ApplyTakeEdits(const CharacterPerformance& animation,
                                    const EditDocument& document,
                                    const Skeleton& skeleton);

// A copy of the animation holding only the used frames (EditDocument::UsedFrames); the
// per-frame lists of another length than the frame count stay whole, and times are not
// shifted.
CharacterPerformance CropToEditRange(const CharacterPerformance& animation,
                                     const EditDocument& document);

}  // namespace quorvel
