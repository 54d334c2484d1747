// Known-truth material for the composition evaluation tests and benchmarks: character
// animations of steady motion on any skeleton, and clips.
#pragma once

#include "compose/document/CompositionDocument.h"
#include "compose/document/CompositionValidation.h"
#include "skeleton/CharacterPerformance.h"
#include "skeleton/Skeleton.h"

#include <Eigen/Core>

#include <string>

namespace quorvel::testing {

// `frames` frames at `fps` of `skeleton` (rest rotations everywhere) whose root joint moves
// from its rest position at `velocity` m/s and turns about z at `yaw_rate` rad/s, and whose
// joint `swing_joint` (when it is a valid index) turns about its own x axis at `swing_rate`
// rad/s. Without stamps.
CharacterPerformance SteadyPerformance(const Skeleton& skeleton,
                                       int frames,
                                       double fps,
                                       const Eigen::Vector3d& velocity,
                                       double yaw_rate = 0.0,
                                       int swing_joint = -1,
                                       double swing_rate = 0.0);

ClipInstance MakeClip(const std::string& id,
                      double start,
                      double in,
                      double out,
                      double speed = 1.0,
                      RootMode root = RootMode::kWorld);

// The plan of a document whose entities are listed parents first: every entity in list order,
// its own parent, its aim applied when it has an aim part.
CompositionCheck PlainCheck(const CompositionDocument& document);

}  // namespace quorvel::testing
