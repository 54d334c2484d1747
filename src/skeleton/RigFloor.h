// Where a rig stands: the height of its floor in its own rest pose. Most rigs stand on their
// origin; a rig converted from motion capture often hangs below it (hips at the origin, feet
// about 0.9 m under), and its feet must meet the world floor all the same.
//
// Thread safety: pure functions; safe from any thread.
#pragma once

#include "skeleton/Skeleton.h"
#include "skeleton/SkinMesh.h"

#include <optional>

namespace quorvel {

// The lowest height of the mesh's vertices (metres, rest pose); none for a mesh without
// vertices.
std::optional<double> LowestSkinHeight(const SkinMesh& mesh);

// The rig's floor in its rest pose: 0 (its origin) unless the rest pose reaches more than
// kRigFloorTolerance below it, and then the lowest point of the rest pose: the skin's lowest
// vertex when the skeleton carries one (Skeleton::RestSkinLowest), else its lowest joint.
double RigFloorHeight(const Skeleton& skeleton);

// A rig whose lowest point is within this of its origin stands on it: a sole modelled a little
// into the ground, or a skin that wraps the toe joints at floor level, is no floor of its own,
// and such a rig is solved exactly as before.
inline constexpr double kRigFloorTolerance = 0.05;

}  // namespace quorvel
