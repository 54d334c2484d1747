// One joint's share of a skin: the control points it moves with their weights, the joint it
// follows (its link), and the two bind matrices: the mesh's global transform when the skin was
// bound (transform matrix) and the link's global transform then (transform link matrix). Both
// are global here; files store the first relative to the second.
#pragma once

#include "platform/fbx/AMatrix.h"
#include "platform/fbx/Object.h"

#include <vector>

namespace quorvel::fbx {

class Node;

class Cluster : public Object {
 public:
  // The SDK's link modes; only the normalising one is written.
  enum class LinkMode : int { kNormalize = 0, kAdditive = 1, kTotalOne = 2 };

  Cluster(std::int64_t id, std::string name) : Object(id, std::move(name)) {}

  Node* GetLink() const { return link_; }
  void SetLink(Node* link) { link_ = link; }
  LinkMode GetLinkMode() const { return link_mode_; }
  void SetLinkMode(LinkMode mode) { link_mode_ = mode; }

  // Control point indices as the file gives them: the indices are not checked against a mesh
  // (the reader of the skin does that), the two arrays always have the same length.
  int GetControlPointIndicesCount() const { return static_cast<int>(indices_.size()); }
  const int* GetControlPointIndices() const { return indices_.data(); }
  const double* GetControlPointWeights() const { return weights_.data(); }
  void AddControlPointIndex(int index, double weight) {
    indices_.push_back(index);
    weights_.push_back(weight);
  }

  const AMatrix& GetTransformMatrix() const { return transform_; }
  void SetTransformMatrix(const AMatrix& m) { transform_ = m; }
  const AMatrix& GetTransformLinkMatrix() const { return transform_link_; }
  void SetTransformLinkMatrix(const AMatrix& m) { transform_link_ = m; }

 private:
  Node* link_ = nullptr;
  LinkMode link_mode_ = LinkMode::kNormalize;
  std::vector<int> indices_;
  std::vector<double> weights_;
  AMatrix transform_;
  AMatrix transform_link_;
};

}  // namespace quorvel::fbx
