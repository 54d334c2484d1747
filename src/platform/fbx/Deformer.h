// Deformers of a geometry. Only skins are read; the type numbering is the SDK's.
#pragma once

#include "platform/fbx/Object.h"

#include <vector>

namespace quorvel::fbx {

class Cluster;

enum class DeformerType : int { kUnknown = 0, kSkin = 1, kBlendShape = 2, kVertexCache = 3 };

class Deformer : public Object {
 public:
  Deformer(std::int64_t id, std::string name, DeformerType type)
      : Object(id, std::move(name)), type_(type) {}
  DeformerType GetDeformerType() const { return type_; }

 private:
  DeformerType type_;
};

// A skin: the clusters that bind a mesh's control points to joints.
class Skin : public Deformer {
 public:
  Skin(std::int64_t id, std::string name) : Deformer(id, std::move(name), DeformerType::kSkin) {}

  int GetClusterCount() const { return static_cast<int>(clusters_.size()); }
  Cluster* GetCluster(int index) const {
    return index >= 0 && index < GetClusterCount() ? clusters_[static_cast<std::size_t>(index)]
                                                   : nullptr;
  }
  void AddCluster(Cluster* cluster) { clusters_.push_back(cluster); }

 private:
  std::vector<Cluster*> clusters_;
};

}  // namespace quorvel::fbx
