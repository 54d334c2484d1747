// Characters for the renderer's and the frame loop's benchmarks: the synthetic rig with a
// synthetic skin, several of them side by side, as the controllers hand actors to the scene.
#pragma once

#include "pipeline/records/ActorRenderView.h"

#include <vector>

namespace quorvel::testing {

// `count` views with ids "character0", "character1", ..., each the synthetic rig in its rest
// pose, moved 1 m sideways and 0.3 m forward per view from x = -1, sharing one skeleton and one
// skin of `vertices_per_joint` vertices per joint.
std::vector<ActorRenderView> SyntheticCharacters(int count, int vertices_per_joint);

}  // namespace quorvel::testing
