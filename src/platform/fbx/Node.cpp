/*
 * Keeps the node tree with its attribute links and evaluates transforms at a time. EvaluateChannel
 * blends the animation layers of the scene's current stack over the rest value, EvaluateLocalParts
 * combines the three channels with pivots, offsets and axis conversion, and
 * EvaluateGlobalTransform carries those parts down from the top of the tree. Rotation and scaling
 * stay separate until the end because the inherit types combine them in different orders.
 */
#include "platform/fbx/Node.h"

#include "platform/fbx/AnimCurveNode.h"
#include "platform/fbx/AnimLayer.h"
#include "platform/fbx/AnimStack.h"
#include "platform/fbx/NodeAttribute.h"
#include "platform/fbx/Scene.h"

#include <Eigen/Geometry>

#include <algorithm>

namespace quorvel::fbx {
namespace {

// The rotation of a matrix with its scale and shear taken out: the axes normalised, then made
// orthonormal through a unit quaternion.
Eigen::Matrix3d OrthonormalRotation(const AMatrix& m) {
  Eigen::Quaterniond q(m.RotationPart());
  // A zero quaternion has no direction to normalise, so the identity stands in.
  if (q.squaredNorm() == 0) return Eigen::Matrix3d::Identity();
  return q.normalized().toRotationMatrix();
}

}  // namespace

Node* Node::GetChild(int index) const {
  return index >= 0 && index < GetChildCount() ? children_[static_cast<std::size_t>(index)]
                                               : nullptr;
}

// Refuses null, a child that already has a parent, and this node or one of its ancestors. The last
// keeps the tree free of cycles, without which the loops up the parent chain would not end.
bool Node::AddChild(Node* child) {
  if (child == nullptr || child->parent_ != nullptr) return false;
  for (const Node* n = this; n != nullptr; n = n->parent_) {
    if (n == child) return false;
  }
  child->parent_ = this;
  children_.push_back(child);
  return true;
}

int Node::Depth() const {
  int depth = 0;
  for (const Node* n = parent_; n != nullptr; n = n->parent_) ++depth;
  return depth;
}

NodeAttribute* Node::GetNodeAttributeByIndex(int index) const {
  return index >= 0 && index < GetNodeAttributeCount()
             ? attributes_[static_cast<std::size_t>(index)]
             : nullptr;
}

// Puts the attribute at index 0 and keeps the others behind it; one already attached moves to the
// front. The link back from the attribute is added only once.
void Node::SetNodeAttribute(NodeAttribute* attribute) {
  if (attribute == nullptr) return;
  attributes_.erase(std::remove(attributes_.begin(), attributes_.end(), attribute),
                    attributes_.end());
  attributes_.insert(attributes_.begin(), attribute);
  if (std::find(attribute->nodes_.begin(), attribute->nodes_.end(), this) ==
      attribute->nodes_.end()) {
    attribute->nodes_.push_back(this);
  }
}

// Appends, and ignores an attribute already attached. That test also covers the back link, since
// both methods add the two sides together.
void Node::AddNodeAttribute(NodeAttribute* attribute) {
  if (attribute == nullptr ||
      std::find(attributes_.begin(), attributes_.end(), attribute) != attributes_.end()) {
    return;
  }
  attributes_.push_back(attribute);
  attribute->nodes_.push_back(this);
}

void Node::ConnectCurveNode(TransformChannel channel, AnimCurveNode* curve_node) {
  curve_nodes_.emplace_back(channel, curve_node);
}

// The first connected match wins, so the order of ConnectCurveNode calls matters when two curve
// nodes share a channel and a layer.
AnimCurveNode* Node::GetCurveNode(TransformChannel channel, const AnimLayer* layer) const {
  for (const auto& [c, curve_node] : curve_nodes_) {
    if (c != channel) continue;
    const auto& layers = curve_node->layers();
    if (std::find(layers.begin(), layers.end(), layer) != layers.end()) return curve_node;
  }
  return nullptr;
}

Eigen::Vector3d Node::EvaluateChannel(TransformChannel channel, Time time) const {
  Eigen::Vector3d rest;
  switch (channel) {
    case TransformChannel::kTranslation:
      rest = transform_.translation;
      break;
    case TransformChannel::kRotation:
      rest = transform_.rotation;
      break;
    case TransformChannel::kScaling:
    default:
      rest = transform_.scaling;
      break;
  }
  // An infinite time asks for the rest value, as does a node with nothing to animate it.
  if (time.IsInfinite() || curve_nodes_.empty() || scene_ == nullptr) return rest;
  const AnimStack* stack = scene_->GetCurrentAnimationStack();
  if (stack == nullptr) return rest;
  static const char* const kAxisNames[3] = {"X", "Y", "Z"};
  Eigen::Vector3d result = rest;
  for (int i = 0; i < stack->GetMemberCount(); ++i) {
    const AnimLayer* layer = stack->GetMember(i);
    if (layer->GetMute()) continue;
    const AnimCurveNode* curve_node = GetCurveNode(channel, layer);
    if (curve_node == nullptr) continue;
    // Starts from the rest value so that an axis without a curve channel keeps it.
    Eigen::Vector3d value = rest;
    for (int axis = 0; axis < 3; ++axis) {
      const int index = curve_node->FindChannel(kAxisNames[axis]);
      if (index >= 0) value[axis] = curve_node->EvaluateChannel(index, time);
    }
    // Only the layer at index 0 counts as the base, and its weight and blend mode are not used. If
    // it is muted or has no curve node here, later layers blend over the rest value.
    if (i == 0) {
      // The base layer gives the value itself.
      result = value;
      continue;
    }
    // Weights are percentages, so 50 becomes 0.5.
    const double weight = layer->GetWeight() / 100.0;
    if (layer->GetBlendMode() == AnimLayer::BlendMode::kAdditive) {
      if (channel == TransformChannel::kScaling) {
        // Scales combine by multiplying: a value of 3 at weight 0.5 gives the factor 0.5 + 1.5 =
        // 2, and weight 0 gives 1, which changes nothing.
        result = result.cwiseProduct(Eigen::Vector3d::Constant(1.0 - weight) + weight * value);
      } else {
        result += weight * value;
      }
    } else {
      // Moves the result towards this layer's value: from 10 towards 20 at weight 0.25 gives 12.5.
      result += weight * (value - result);
    }
  }
  return result;
}

Node::LocalParts Node::EvaluateLocalParts(Time time) const {
  const Transform& p = transform_;
  const Eigen::Vector3d t = EvaluateChannel(TransformChannel::kTranslation, time);
  const Eigen::Vector3d r = EvaluateChannel(TransformChannel::kRotation, time);
  const Eigen::Vector3d s = EvaluateChannel(TransformChannel::kScaling, time);
  Eigen::Matrix3d rotation;
  // Pre-rotation, post-rotation and the node's own order count only while rotation_active is set;
  // otherwise the angles are read as plain XYZ. The transpose is the inverse of the post-rotation.
  if (p.rotation_active) {
    rotation = EulerToMatrix(p.pre_rotation, RotationOrder::kEulerXYZ) *
               EulerToMatrix(r, p.rotation_order) *
               EulerToMatrix(p.post_rotation, RotationOrder::kEulerXYZ).transpose();
  } else {
    rotation = EulerToMatrix(r, RotationOrder::kEulerXYZ);
  }
  // T·Roff·Rp·Rrot·Rp⁻¹·Soff·Sp·S·Sp⁻¹ applied to the origin.
  const Eigen::Vector3d translation =
      t + p.rotation_offset + p.rotation_pivot +
      rotation * (-p.rotation_pivot + p.scaling_offset + p.scaling_pivot -
                  s.cwiseProduct(p.scaling_pivot));
  // The conversion multiplies from the left, so the scaling stays in the node's own axes. As an
  // example of the pivot sum above, a scaling pivot of (1, 0, 0) with scale (2, 1, 1) and no
  // rotation or offsets adds 1 - 2 = -1 in x, which keeps the pivot point at 2 * 1 - 1 = 1.
  const Eigen::Matrix3d conversion = axis_conversion_.matrix().block<3, 3>(0, 0);
  LocalParts parts;
  parts.rotation = conversion * rotation;
  parts.scaling = s;
  parts.translation = conversion * translation + axis_conversion_.matrix().block<3, 1>(0, 3);
  return parts;
}

AMatrix Node::EvaluateLocalTransform(Time time) const {
  const LocalParts parts = EvaluateLocalParts(time);
  AMatrix m;
  // The diagonal on the right scales the columns, so scaling acts before rotation.
  m.matrix().block<3, 3>(0, 0) = parts.rotation * parts.scaling.asDiagonal();
  m.matrix().block<3, 1>(0, 3) = parts.translation;
  return m;
}

AMatrix Node::EvaluateGlobalTransform(Time time) const {
  // From the top of the tree down; iterative so that a deep hierarchy needs no deep stack.
  std::vector<const Node*> chain;
  for (const Node* n = this; n != nullptr; n = n->parent_) chain.push_back(n);
  AMatrix global;
  Eigen::Vector3d parent_scaling = Eigen::Vector3d::Ones();
  bool first = true;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const LocalParts parts = (*it)->EvaluateLocalParts(time);
    const Eigen::Matrix3d scaling = parts.scaling.asDiagonal();
    Eigen::Matrix3d linear;
    // The topmost node has no parent to inherit from, so its inherit type is not looked at.
    if (first) {
      linear = parts.rotation * scaling;
    } else {
      const Eigen::Matrix3d parent_linear = global.matrix().block<3, 3>(0, 0);
      const Eigen::Matrix3d parent_rotation = OrthonormalRotation(global);
      // What is left of the parent's matrix without its rotation; the transpose undoes that
      // rotation.
      const Eigen::Matrix3d parent_scale_shear = parent_rotation.transpose() * parent_linear;
      switch ((*it)->transform_.inherit_type) {
        case InheritType::kInheritRSrs:
          // The plain matrix product: the parent's scale acts after the child's rotation and can
          // shear the child.
          linear = parent_linear * parts.rotation * scaling;
          break;
        case InheritType::kInheritRrs: {
          Eigen::Vector3d inverse_parent_scaling = Eigen::Vector3d::Ones();
          for (int i = 0; i < 3; ++i) {
            // Cancels the direct parent's own scaling only; scale from higher ancestors remains. A
            // zero component cannot be inverted and keeps the factor 1.
            if (parent_scaling[i] != 0) inverse_parent_scaling[i] = 1.0 / parent_scaling[i];
          }
          linear = parent_rotation * parts.rotation * parent_scale_shear *
                   inverse_parent_scaling.asDiagonal() * scaling;
          break;
        }
        case InheritType::kInheritRrSs:
        default:
          // The parent's scale acts before the child's rotation, along the child's axes. With a
          // parent scaled (2, 1, 1) and a child turned 90 degrees about z, the child's x axis
          // becomes 2 long here but 1 long under kInheritRSrs.
          linear = parent_rotation * parts.rotation * parent_scale_shear * scaling;
          break;
      }
    }
    // Must come before the linear part is overwritten, as it needs the parent's full transform.
    // The inherit type does not affect the position.
    const Eigen::Vector3d translation = global.MultT(parts.translation);
    global.matrix().block<3, 3>(0, 0) = linear;
    global.matrix().block<3, 1>(0, 3) = translation;
    // The local scaling, not the accumulated one, kept for kInheritRrs in the next node down.
    parent_scaling = parts.scaling;
    first = false;
  }
  return global;
}

}  // namespace quorvel::fbx
