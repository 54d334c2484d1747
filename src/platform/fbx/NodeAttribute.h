// What a node is: a skeleton joint, a mesh, a null, a camera, ... A node may carry several
// attributes; the first is its default attribute, which decides what the node is.
#pragma once

#include "platform/fbx/Object.h"

#include <vector>

namespace quorvel::fbx {

class Node;

// Attribute types, numbered as the SDK numbers them.
enum class AttributeType : int {
  kUnknown = 0,
  kNull = 1,
  kMarker = 2,
  kSkeleton = 3,
  kMesh = 4,
  kNurbs = 5,
  kPatch = 6,
  kCamera = 7,
  kCameraStereo = 8,
  kCameraSwitcher = 9,
  kLight = 10,
  kOpticalReference = 11,
  kOpticalMarker = 12,
  kNurbsCurve = 13,
  kTrimNurbsSurface = 14,
  kBoundary = 15,
  kNurbsSurface = 16,
  kShape = 17,
  kLodGroup = 18,
  kSubDiv = 19,
  kCachedEffect = 20,
  kLine = 21,
};

class NodeAttribute : public Object {
 public:
  NodeAttribute(std::int64_t id, std::string name, AttributeType type)
      : Object(id, std::move(name)), type_(type) {}

  AttributeType GetAttributeType() const { return type_; }
  // The nodes that carry this attribute (usually one).
  int GetNodeCount() const { return static_cast<int>(nodes_.size()); }
  Node* GetNode(int index = 0) const {
    return index >= 0 && index < GetNodeCount() ? nodes_[static_cast<std::size_t>(index)] : nullptr;
  }

 private:
  friend class Node;
  AttributeType type_;
  std::vector<Node*> nodes_;
};

// A joint of a skeleton.
class SkeletonAttribute : public NodeAttribute {
 public:
  enum class SkeletonType : int { kRoot = 0, kLimb = 1, kLimbNode = 2, kEffector = 3 };

  SkeletonAttribute(std::int64_t id, std::string name)
      : NodeAttribute(id, std::move(name), AttributeType::kSkeleton) {}
  SkeletonType GetSkeletonType() const { return skeleton_type_; }
  void SetSkeletonType(SkeletonType type) { skeleton_type_ = type; }

 private:
  SkeletonType skeleton_type_ = SkeletonType::kLimbNode;
};

// A node that only groups or places its children.
class NullAttribute : public NodeAttribute {
 public:
  NullAttribute(std::int64_t id, std::string name)
      : NodeAttribute(id, std::move(name), AttributeType::kNull) {}
};

}  // namespace quorvel::fbx
