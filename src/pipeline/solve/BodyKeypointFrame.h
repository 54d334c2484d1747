// One frame of an actor's body keypoints as the solvers take it: the 26 slots in the halpe26
// order, then one confidence per slot.
#pragma once

#include "pipeline/fitting/BodyKeypoints.h"

#include <array>

namespace quorvel {

struct BodyKeypointFrame {
  BodyKeypoints keypoints;
  std::array<double, kBodyKeypointCount> weights{};  // confidences in [0, 1]
};

}  // namespace quorvel
