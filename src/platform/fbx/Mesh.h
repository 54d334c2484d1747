// A polygon mesh: control points, polygons as lists of control point indices, normal elements
// and deformers. The scene reader guarantees that every polygon vertex names an existing
// control point and that every normal element covers what its mapping needs.
#pragma once

#include "platform/fbx/Deformer.h"
#include "platform/fbx/LayerElementNormal.h"
#include "platform/fbx/NodeAttribute.h"

#include <Eigen/Core>

#include <memory>
#include <vector>

namespace quorvel::fbx {

class Mesh : public NodeAttribute {
 public:
  Mesh(std::int64_t id, std::string name)
      : NodeAttribute(id, std::move(name), AttributeType::kMesh) {}

  int GetControlPointsCount() const { return static_cast<int>(control_points_.size()); }
  // Points as (x, y, z, 1).
  const std::vector<Eigen::Vector4d>& GetControlPoints() const { return control_points_; }
  const Eigen::Vector4d& GetControlPointAt(int index) const {
    return control_points_[static_cast<std::size_t>(index)];
  }
  void SetControlPoints(std::vector<Eigen::Vector4d> points) {
    control_points_ = std::move(points);
  }

  int GetPolygonCount() const { return static_cast<int>(polygon_starts_.size()) - 1; }
  // Corners of a polygon; -1 for a polygon index out of range.
  int GetPolygonSize(int polygon) const;
  // Control point of a corner; -1 when the polygon or corner is out of range.
  int GetPolygonVertex(int polygon, int corner) const;
  // Total number of polygon corners.
  int GetPolygonVertexCount() const { return static_cast<int>(polygon_vertices_.size()); }
  // Index of the first corner of a polygon among all corners.
  int GetPolygonVertexIndex(int polygon) const;
  int GetMeshEdgeCount() const { return edge_count_; }
  void SetMeshEdgeCount(int count) { edge_count_ = count; }

  // Building polygons. Indices are not checked here: the reader checks them first.
  void BeginPolygon() { open_polygon_ = true; }
  void AddPolygon(int control_point) { polygon_vertices_.push_back(control_point); }
  void EndPolygon();

  int GetElementNormalCount() const { return static_cast<int>(normals_.size()); }
  // Null when there is no such element.
  const LayerElementNormal* GetElementNormal(int index = 0) const;
  void AddElementNormal(LayerElementNormal element);

  int GetDeformerCount(DeformerType type) const;
  // The index-th deformer of the type, or null.
  Deformer* GetDeformer(int index, DeformerType type) const;
  void AddDeformer(Deformer* deformer) { deformers_.push_back(deformer); }

 private:
  std::vector<Eigen::Vector4d> control_points_;
  std::vector<int> polygon_vertices_;
  std::vector<int> polygon_starts_{0};  // polygon i spans [starts[i], starts[i + 1])
  bool open_polygon_ = false;
  int edge_count_ = 0;
  std::vector<std::unique_ptr<LayerElementNormal>> normals_;
  std::vector<Deformer*> deformers_;
};

}  // namespace quorvel::fbx
