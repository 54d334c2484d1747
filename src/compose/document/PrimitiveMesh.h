// The meshes of primitive props (box, cylinder, sphere, plane, wedge) made to a size, in the
// skinned-mesh form the renderer draws every prop in: each vertex bound to one joint whose
// matrix is the identity. Shapes stand on z = 0, centred on x and y, within
// [−width/2, width/2] × [−depth/2, depth/2] × [0, height]; triangles wind counter-clockwise
// seen from the side their normals point to.
//
// Thread safety: pure functions.
#pragma once

#include "compose/document/CompositionDocument.h"
#include "skeleton/SkinMesh.h"

#include <Eigen/Core>

#include <vector>

namespace quorvel {

// A shape's display label and the size a new one gets.
struct PrimitiveDefault {
  const char* label;
  Eigen::Vector3d size;
};

// The mesh of a shape of `size` (width along x, depth along y, height along z, metres). A
// component below 0.001 m, or NaN, counts as 0.001 m and one above 1e6 m as 1e6 m, so no
// shape is degenerate or infinite. The mesh shape gives an empty mesh; a value beyond the
// wedge gives no vertices but the identity joint matrix.
SkinMesh BuildPrimitiveMesh(PrimitiveShape shape, const Eigen::Vector3d& size);

// Appends a flat polygon (at least three points, counter-clockwise seen from outside) as a fan
// around its first point, every vertex with the normal of the first three points.
void AddMeshFace(SkinMesh& mesh, const std::vector<Eigen::Vector3d>& points);

// The label and default size of a shape; the mesh shape and unknown values answer the box's.
PrimitiveDefault PrimitiveDefaults(PrimitiveShape shape);

}  // namespace quorvel
