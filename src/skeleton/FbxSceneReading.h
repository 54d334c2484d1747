// The readers the FBX import runs over an imported scene: the node walk that builds the
// skeleton, the rigid part of a transform, the collection of meshes, and the reading of a
// mesh's vertices, normals, triangles and skin into the scene's SkinMesh.
//
// Thread safety: all run inside the FBX lock held by their caller and take no lock themselves.
#pragma once

#include "platform/fbx/AMatrix.h"
#include "platform/fbx/Mesh.h"
#include "platform/fbx/Node.h"
#include "skeleton/ImportedFbxScene.h"

#include <Eigen/Core>

#include <cstdint>
#include <vector>

namespace quorvel {

// Adds the joints of the subtree of `node` (nodes whose default attribute is a skeleton) with
// their rest transforms, hanging the first ones from `parent_index`.
void ReadSkeletonNodes(ImportedFbxScene& scene, const fbx::Node* node, std::int32_t parent_index);

// The rotation and translation of a transform without its scale: axes normalised, made a
// unit quaternion by the trace method and back.
Eigen::Matrix4d RigidPart(const fbx::AMatrix& m);

// Appends the mesh attributes of the subtree of `node`, depth first, a node's own attributes
// before its children's.
void CollectMeshes(const fbx::Node* node, std::vector<const fbx::Mesh*>& out);

// Reads a mesh's control points (raw, file units), normals and fan triangles into the scene's
// mesh, its vertices starting at `base`.
void ReadSkinMesh(ImportedFbxScene& scene, const fbx::Mesh* mesh, std::size_t base);

// Reads the mesh's skin into the vertices from `base` on: up to four influences per vertex
// (the four largest weights), normalised, and the vertices put into the skeleton's rest pose in
// metres. A mesh without skin keeps its raw control points.
void ReadSkinWeights(ImportedFbxScene& scene, const fbx::Mesh* mesh, std::size_t base);

}  // namespace quorvel
