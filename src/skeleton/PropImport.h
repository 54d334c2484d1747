// Static props from FBX files: every mesh of the file baked into the scene's space (node and
// geometric transforms and the unit applied, metres, Z up) as one SkinMesh whose vertices all
// follow joint 0, so that a one-joint skeleton with the identity inverse bind places the prop.
// Vertices are not shared between polygons, so each polygon keeps its own normals.
//
// Thread safety: the import and ReadPropMesh take the FBX lock.
#pragma once

#include "skeleton/ImportedFbxScene.h"
#include "skeleton/SkinMesh.h"

#include <string>

namespace quorvel {

// Imports the file (ImportFbxScene, with its log lines and errors) and reads its prop mesh; the
// imported scene is destroyed before returning, also on failure.
SkinMesh ImportPropMesh(const std::string& path);

// Fills `out` with the prop mesh of an imported scene: one vertex per polygon corner, fan
// triangles, one identity inverse bind matrix. Takes the FBX lock.
void ReadPropMesh(const ImportedFbxScene& scene, SkinMesh& out);

}  // namespace quorvel
