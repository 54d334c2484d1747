// A node of the scene tree (a "Model" in the file): its place in the hierarchy, its attributes
// and its transform, evaluated at a time with the scene's current animation stack.
//
// The local transform is the FBX transform stack
//   L = T · Roff · Rp · Rpre · R · Rpost⁻¹ · Rp⁻¹ · Soff · Sp · S · Sp⁻¹
// (translation, rotation offset and pivot, pre-rotation, rotation in the node's rotation order,
// inverse post-rotation, scaling offset and pivot, scaling). Pre- and post-rotation are XYZ
// Euler angles; when RotationActive is off the pre- and post-rotation and the rotation order are
// ignored (XYZ is used), as FBX readers treat them. The global transform applies the node's
// inherit type: RrSs (the parent's scale applied after the child's rotation), RSrs (plain matrix
// product) or Rrs (the parent's own scale not inherited). Geometric transforms apply to the
// node's geometry only and are not part of either transform.
#pragma once

#include "platform/fbx/AMatrix.h"
#include "platform/fbx/Object.h"
#include "platform/fbx/Time.h"

#include <Eigen/Core>

#include <vector>

namespace quorvel::fbx {

class AnimCurveNode;
class AnimLayer;
class NodeAttribute;
class Scene;

enum class InheritType : int { kInheritRrSs = 0, kInheritRSrs = 1, kInheritRrs = 2 };

// The animatable transform properties.
enum class TransformChannel : int { kTranslation = 0, kRotation = 1, kScaling = 2 };

class Node : public Object {
 public:
  // The transform properties at rest (what the file's properties give).
  struct Transform {
    Eigen::Vector3d translation = Eigen::Vector3d::Zero();
    Eigen::Vector3d rotation = Eigen::Vector3d::Zero();  // degrees
    Eigen::Vector3d scaling = Eigen::Vector3d::Ones();
    Eigen::Vector3d rotation_offset = Eigen::Vector3d::Zero();
    Eigen::Vector3d rotation_pivot = Eigen::Vector3d::Zero();
    Eigen::Vector3d scaling_offset = Eigen::Vector3d::Zero();
    Eigen::Vector3d scaling_pivot = Eigen::Vector3d::Zero();
    Eigen::Vector3d pre_rotation = Eigen::Vector3d::Zero();   // degrees, XYZ
    Eigen::Vector3d post_rotation = Eigen::Vector3d::Zero();  // degrees, XYZ
    RotationOrder rotation_order = RotationOrder::kEulerXYZ;
    bool rotation_active = false;
    InheritType inherit_type = InheritType::kInheritRrSs;
    Eigen::Vector3d geometric_translation = Eigen::Vector3d::Zero();
    Eigen::Vector3d geometric_rotation = Eigen::Vector3d::Zero();  // degrees, XYZ
    Eigen::Vector3d geometric_scaling = Eigen::Vector3d::Ones();
  };

  Node(Scene* scene, std::int64_t id, std::string name)
      : Object(id, std::move(name)), scene_(scene) {}

  Scene* GetScene() const { return scene_; }

  // Hierarchy.
  Node* GetParent() const { return parent_; }
  int GetChildCount() const { return static_cast<int>(children_.size()); }
  Node* GetChild(int index) const;
  // Makes `child` the last child of this node. Refused (false) when the child already has a
  // parent or when it is this node or one of its ancestors (which would make a cycle).
  bool AddChild(Node* child);
  // Number of ancestors (0 for the root).
  int Depth() const;

  // Attributes; the first is the default attribute.
  NodeAttribute* GetNodeAttribute() const { return GetNodeAttributeByIndex(0); }
  int GetNodeAttributeCount() const { return static_cast<int>(attributes_.size()); }
  NodeAttribute* GetNodeAttributeByIndex(int index) const;
  // Makes the attribute this node's default one (first).
  void SetNodeAttribute(NodeAttribute* attribute);
  void AddNodeAttribute(NodeAttribute* attribute);

  Transform& transform() { return transform_; }
  const Transform& transform() const { return transform_; }

  Eigen::Vector3d GetGeometricTranslation() const { return transform_.geometric_translation; }
  Eigen::Vector3d GetGeometricRotation() const { return transform_.geometric_rotation; }
  Eigen::Vector3d GetGeometricScaling() const { return transform_.geometric_scaling; }

  // Animation of a transform property on a layer.
  void ConnectCurveNode(TransformChannel channel, AnimCurveNode* curve_node);
  // The curve node of the channel on the layer, or null.
  AnimCurveNode* GetCurveNode(TransformChannel channel, const AnimLayer* layer) const;
  // The property's value at `time` through the current stack's layers; the rest value at the
  // infinite time or without a current stack.
  Eigen::Vector3d EvaluateChannel(TransformChannel channel, Time time) const;

  // Transforms at a time; the infinite time gives the rest (unanimated) transforms.
  AMatrix EvaluateLocalTransform(Time time = Time::Infinite()) const;
  AMatrix EvaluateGlobalTransform(Time time = Time::Infinite()) const;

  // The axis conversion of a root child (identity elsewhere): put in front of its local
  // transform by AxisSystem::ConvertScene.
  const AMatrix& axis_conversion() const { return axis_conversion_; }
  void PrependAxisConversion(const AMatrix& conversion) {
    axis_conversion_ = conversion * axis_conversion_;
  }

 private:
  // The local transform split as the inherit types need it: rotation (Rpre·R·Rpost⁻¹ with the
  // axis conversion), scaling and the whole local translation.
  struct LocalParts {
    Eigen::Matrix3d rotation;
    Eigen::Vector3d scaling;
    Eigen::Vector3d translation;
  };
  LocalParts EvaluateLocalParts(Time time) const;

  Scene* scene_;
  Node* parent_ = nullptr;
  std::vector<Node*> children_;
  std::vector<NodeAttribute*> attributes_;
  Transform transform_;
  std::vector<std::pair<TransformChannel, AnimCurveNode*>> curve_nodes_;
  AMatrix axis_conversion_;
};

}  // namespace quorvel::fbx
