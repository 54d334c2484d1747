// Attaches a live actor's hand keypoints to its filtered body wrists.
#pragma once

#include "pipeline/solve/BodyKeypointFrame.h"
#include "pipeline/solve/HandKeypointFrame.h"

namespace quorvel {

// Moves each hand's keypoints rigidly so that its wrist (keypoint 0) lands on the body's wrist
// (9 for the left hand, 10 for the right); a hand whose wrist or body wrist is missing is left.
struct HandKeypointOffsets {
  static void Apply(const BodyKeypointFrame& body, HandKeypointFrame& hands);
};

}  // namespace quorvel
