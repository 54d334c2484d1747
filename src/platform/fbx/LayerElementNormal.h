// The normals of a mesh as a file stores them: values mapped to control points, polygon
// corners, polygons, edges or the whole mesh, either directly or through an index array. The
// scene reader checks the counts and indices when the mesh is read, so every lookup below is in
// range for the mesh that owns the element.
#pragma once

#include <Eigen/Core>

#include <string>
#include <vector>

namespace quorvel::fbx {

// Numbered as the SDK numbers them.
enum class MappingMode : int {
  kNone = 0,
  kByControlPoint = 1,
  kByPolygonVertex = 2,
  kByPolygon = 3,
  kByEdge = 4,
  kAllSame = 5,
};

enum class ReferenceMode : int {
  kDirect = 0,
  kIndex = 1,
  kIndexToDirect = 2,
};

class LayerElementNormal {
 public:
  LayerElementNormal(MappingMode mapping,
                     ReferenceMode reference,
                     std::vector<Eigen::Vector4d> direct,
                     std::vector<int> index)
      : mapping_(mapping),
        reference_(reference),
        direct_(std::move(direct)),
        index_(std::move(index)) {}

  MappingMode GetMappingMode() const { return mapping_; }
  ReferenceMode GetReferenceMode() const { return reference_; }
  // Normals as (x, y, z, w).
  const std::vector<Eigen::Vector4d>& GetDirectArray() const { return direct_; }
  const std::vector<int>& GetIndexArray() const { return index_; }

  // The value for mapping slot `slot` (a control point, a corner, ...), through the index array
  // unless the reference mode is direct.
  const Eigen::Vector4d& ValueAt(std::size_t slot) const {
    return reference_ == ReferenceMode::kDirect ? direct_[slot]
                                                : direct_[static_cast<std::size_t>(index_[slot])];
  }

 private:
  MappingMode mapping_;
  ReferenceMode reference_;
  std::vector<Eigen::Vector4d> direct_;
  std::vector<int> index_;
};

}  // namespace quorvel::fbx
