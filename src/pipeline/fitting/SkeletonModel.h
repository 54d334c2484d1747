// The 20 solved joints of a rig (the model joints) with the local axes the joint priors use,
// the chains of model joints above every skeleton joint, the segment groups whose lengths the
// fit may scale, and the evaluation of one frame's pose into world rotations and positions
// with the predicted keypoint slots and their derivative blocks.
//
// Every joint outside the model keeps its rest rotation. Axes are measured once in the rest
// pose: the horizontal forward direction runs from the left foot to the left toe end.
//
// Thread safety: none for one model (joint scales change between evaluations); several models
// may be used on several threads at once, since the problem and options are only read.
#pragma once

#include "pipeline/fitting/SkeletonFitter.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel {

enum class JointKind : std::int32_t {
  kPelvis = 0,
  kSpine = 1,
  kNeck = 2,
  kHead = 3,
  kClavicle = 4,
  kUpperArm = 5,
  kForearm = 6,  // elbow, a hinge
  kThigh = 7,
  kShin = 8,  // knee, a hinge
  kFoot = 9,
  kToe = 10,
};

// All vectors are unit vectors in the joint's own local frame.
struct ModelJoint {
  std::int32_t joint = -1;  // skeleton joint index
  JointKind kind = JointKind::kPelvis;
  Eigen::Quaterniond rest_rotation = Eigen::Quaterniond::Identity();  // local rest rotation
  Eigen::Vector3d bone_axis = Eigen::Vector3d::Zero();         // towards the bone end's rest offset
  Eigen::Vector3d hinge_axis = Eigen::Vector3d::UnitX();       // flexion axis of a hinge
  Eigen::Vector3d hinge_side_axis = Eigen::Vector3d::UnitZ();  // hinge_axis x bone_axis
  double hinge_sign = 1.0;  // sign of the flexion allowed about hinge_axis
  Eigen::Vector3d forward_axis = Eigen::Vector3d::Zero();  // the rest pose's forward
  Eigen::Vector3d side_axis = Eigen::Vector3d::Zero();     // bone_axis x forward_axis
};

// One dense piece (at most 3 x 3) of a residual's Jacobian. The list of blocks of a residual
// is its whole Jacobian.
struct JacobianBlock {
  using Values = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::ColMajor, 3, 3>;

  // Row of the frame's parameter block in the normal equations, or kSharedRow.
  std::int64_t row_label = 0;
  std::int64_t first_column = 0;  // where the block starts inside that parameter block
  Values values;                  // rows x cols of the block

  static constexpr std::int64_t kSharedRow = -1;
};

class SkeletonModel {
 public:
  static constexpr std::size_t kModelJointCount = 20;
  static constexpr std::size_t kSegmentCount = 9;
  // Unknowns of one frame: the root translation, then a rotation step per model joint.
  static constexpr std::size_t kFrameParameters = 3 + 3 * kModelJointCount;

  // Reads the problem's skeleton. Throws std::runtime_error "SkeletonFitter: Hips must be the
  // root joint" or FindJoint's "joint not found: <prefixed name>" for the first missing joint.
  // Both arguments must outlive the model.
  SkeletonModel(const SkeletonFitter::Problem& problem, const SkeletonFitter::Options& options);

  // World rotation and position of every skeleton joint for one frame's state. Both lists are
  // resized to the joint count.
  void Evaluate(const State& state,
                std::vector<Eigen::Matrix3d>& rotations,
                std::vector<Eigen::Vector3d>& positions) const;

  // The predicted world position of slot `slot_index` placed by `slot`, from an evaluation.
  // Appends to `blocks` the derivative blocks labelled `row_label`: the root translation,
  // then the rotation of every model joint on the chain of the slot's frame joint (own first,
  // root last); with `with_shared` also the segment scales that move the anchor and, when the
  // offset mode frees the slot, its offset (both labelled kSharedRow). Both joints of the slot
  // must be valid skeleton joint indices.
  Eigen::Vector3d PredictSlot(std::size_t slot_index,
                              const KeypointSlot& slot,
                              const std::vector<Eigen::Matrix3d>& rotations,
                              const std::vector<Eigen::Vector3d>& positions,
                              std::int64_t row_label,
                              std::vector<JacobianBlock>& blocks,
                              bool with_shared) const;

  // Sets the length scale of every joint of group g to scales[g]; `scales` holds one value
  // per segment group.
  void SetSegmentScales(const std::vector<double>& scales);

  const SkeletonFitter::Problem& problem() const { return *problem_; }
  const SkeletonFitter::Options& options() const { return *options_; }
  const std::vector<ModelJoint>& Joints() const { return joints_; }
  const std::vector<std::int32_t>& JointToModel() const { return joint_to_model_; }
  const std::vector<std::vector<std::int32_t>>& Chains() const { return chains_; }
  const std::vector<std::int32_t>& SpineJoints() const { return spine_joints_; }
  const std::vector<std::int32_t>& NeckHeadJoints() const { return neck_head_joints_; }
  const std::vector<std::int32_t>& SegmentOfJoint() const { return segment_of_joint_; }
  const std::vector<std::string>& SegmentNames() const { return segment_names_; }
  const std::vector<double>& JointScale() const { return joint_scale_; }
  std::vector<double>& JointScale() { return joint_scale_; }
  std::size_t SkeletonJointCount() const { return parents_.size(); }
  // The rest translation of a skeleton joint relative to its parent.
  const Eigen::Vector3d& RestTranslation(std::size_t joint) const {
    return rest_translations_[joint];
  }
  // The default state: the root at its rest position, every model joint at rest.
  State RestState() const;

 private:
  const SkeletonFitter::Problem* problem_;
  const SkeletonFitter::Options* options_;
  std::vector<ModelJoint> joints_;
  std::vector<std::int32_t> joint_to_model_;
  std::vector<std::vector<std::int32_t>> chains_;
  std::vector<std::int32_t> spine_joints_;
  std::vector<std::int32_t> neck_head_joints_;
  std::vector<std::int32_t> segment_of_joint_;
  std::vector<std::string> segment_names_;
  std::vector<double> joint_scale_;
  // The skeleton's joint table, read once so that evaluation needs no look-ups.
  std::vector<std::int32_t> parents_;
  std::vector<Eigen::Matrix3d> rest_rotations_;
  std::vector<Eigen::Vector3d> rest_translations_;
};

// The 3 x 3 matrix of the cross product: Cross(v) * u = v x u.
Eigen::Matrix3d CrossMatrix(const Eigen::Vector3d& v);

}  // namespace quorvel
