// Writes any skeleton, with an optional skinned mesh in its rest pose, as an ASCII FBX rig file
// (Z up, metres, every joint a LimbNode), so that loading and inspecting character rig files
// can be tested on the synthetic rigs with known truth.
#pragma once

#include "skeleton/Skeleton.h"
#include "skeleton/SkinMesh.h"
#include "support/TempDir.h"

#include <string>

namespace quorvel::testing {

// The FBX text of the rig: joints with their rest transforms as translations and XYZ Euler
// rotations; the mesh (positions in the rig's rest space, joint indices of the rig) under the
// scene root with one skin cluster per influencing joint, bound in the rest pose.
std::string RigFbxText(const Skeleton& rig, const SkinMesh* mesh = nullptr);

// Writes RigFbxText as the file `name` in `dir` and gives its path.
std::string WriteRigFbx(const TempDir& dir,
                        const std::string& name,
                        const Skeleton& rig,
                        const SkinMesh* mesh = nullptr);

}  // namespace quorvel::testing
