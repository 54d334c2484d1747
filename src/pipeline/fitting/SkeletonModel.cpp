/*
 * Turns a rig's joint table and rest pose into lookup tables, then uses them to pose the skeleton
 * and differentiate keypoint positions. The constructor does all name look-ups once; the later
 * calls work on indices. SetSegmentScales changes the joint scales that Evaluate reads, so it has
 * to run before Evaluate for new scales to count. PredictSlot takes the rotations and positions of
 * one Evaluate call and appends derivative blocks whose columns follow the model joint order and
 * the segment group order set by the two tables below.
 */
#include "pipeline/fitting/SkeletonModel.h"

#include "skeleton/FindJoint.h"
#include "skeleton/SkeletonPose.h"

#include <stdexcept>

namespace quorvel {
namespace {

struct ModelJointRow {
  const char* joint;
  const char* bone_end;
  JointKind kind;
};

// Row position is the model joint index, so it also fixes the order of State::rotations and the
// parameter columns. Hips must stay in row 0, because Evaluate places the root by testing for
// index 0 and RestState reads the root from the first entry. The row count must equal
// kModelJointCount, since a missing row would hold null names.
constexpr ModelJointRow kModelJointTable[SkeletonModel::kModelJointCount] = {
    {"Hips", "Spine", JointKind::kPelvis},
    {"Spine", "Spine1", JointKind::kSpine},
    {"Spine1", "Spine2", JointKind::kSpine},
    {"Spine2", "Neck", JointKind::kSpine},
    {"Neck", "Head", JointKind::kNeck},
    {"Head", "HeadTop_End", JointKind::kHead},
    {"LeftShoulder", "LeftArm", JointKind::kClavicle},
    {"RightShoulder", "RightArm", JointKind::kClavicle},
    {"LeftArm", "LeftForeArm", JointKind::kUpperArm},
    {"RightArm", "RightForeArm", JointKind::kUpperArm},
    {"LeftForeArm", "LeftHand", JointKind::kForearm},
    {"RightForeArm", "RightHand", JointKind::kForearm},
    {"LeftUpLeg", "LeftLeg", JointKind::kThigh},
    {"RightUpLeg", "RightLeg", JointKind::kThigh},
    {"LeftLeg", "LeftFoot", JointKind::kShin},
    {"RightLeg", "RightFoot", JointKind::kShin},
    {"LeftFoot", "LeftToeBase", JointKind::kFoot},
    {"RightFoot", "RightToeBase", JointKind::kFoot},
    {"LeftToeBase", "LeftToe_End", JointKind::kToe},
    {"RightToeBase", "RightToe_End", JointKind::kToe},
};

struct SegmentGroup {
  const char* name;
  std::vector<const char*> joints;
};

// The joints whose rest offset from their parent each group's scale multiplies.
const std::vector<SegmentGroup>& SegmentGroups() {
  // List position is the group index g, used for the scale values, the shared columns and the
  // names, and there must be kSegmentCount groups. The joints listed are the far ends of the
  // scaled bones: "thigh" lists LeftLeg because the offset from its parent is the thigh's length.
  // No joint is in two groups, as the later group would win.
  static const std::vector<SegmentGroup> kGroups = {
      {"thigh", {"LeftLeg", "RightLeg"}},
      {"shin", {"LeftFoot", "RightFoot"}},
      {"upper_arm", {"LeftForeArm", "RightForeArm"}},
      {"forearm", {"LeftHand", "RightHand"}},
      {"hip_width", {"LeftUpLeg", "RightUpLeg"}},
      {"shoulder_width", {"LeftShoulder", "RightShoulder", "LeftArm", "RightArm"}},
      {"torso", {"Spine", "Spine1", "Spine2", "Neck"}},
      {"head", {"Head", "HeadTop_End"}},
      {"foot", {"LeftToeBase", "RightToeBase", "LeftToe_End", "RightToe_End"}},
  };
  return kGroups;
}

// Degenerate geometry leaves a zero vector zero instead of dividing by zero.
Eigen::Vector3d NormalisedOrZero(const Eigen::Vector3d& v) {
  const double squared = v.squaredNorm();
  return squared > 0.0 ? Eigen::Vector3d(v / std::sqrt(squared)) : v;
}

}  // namespace

Eigen::Matrix3d CrossMatrix(const Eigen::Vector3d& v) {
  Eigen::Matrix3d m;
  m << 0.0, -v.z(), v.y(), v.z(), 0.0, -v.x(), -v.y(), v.x(), 0.0;
  return m;
}

// Builds the tables in dependency order: the rest transforms first, then the model joints that
// measure their axes from them, then the joint lists, groups and chains.
SkeletonModel::SkeletonModel(const SkeletonFitter::Problem& problem,
                             const SkeletonFitter::Options& options)
    : problem_(&problem), options_(&options) {
  const Skeleton& skeleton = *problem.skeleton;
  const std::int32_t hips = FindJoint(skeleton, "Hips");
  if (skeleton.JointAt(static_cast<std::size_t>(hips)).parent != -1) {
    throw std::runtime_error("SkeletonFitter: Hips must be the root joint");
  }

  const std::size_t joint_count = skeleton.JointCount();
  parents_.resize(joint_count);
  rest_rotations_.resize(joint_count);
  rest_translations_.resize(joint_count);
  for (std::size_t i = 0; i < joint_count; ++i) {
    const SkeletonJoint& joint = skeleton.JointAt(i);
    parents_[i] = joint.parent;
    rest_rotations_[i] = joint.rest.topLeftCorner<3, 3>();
    rest_translations_[i] = joint.rest.topRightCorner<3, 1>();
  }

  SkeletonPose rest(skeleton);
  const Eigen::Vector3d toe_end = rest.GlobalPosition(FindJoint(skeleton, "LeftToe_End"));
  const Eigen::Vector3d foot = rest.GlobalPosition(FindJoint(skeleton, "LeftFoot"));
  Eigen::Vector3d forward = toe_end - foot;
  // With z up, dropping z makes the direction horizontal. A foot with no horizontal extent gives a
  // zero forward, and the axes derived from it then become zero too.
  forward.z() = 0.0;
  forward = NormalisedOrZero(forward);

  joint_to_model_.assign(joint_count, -1);
  joints_.reserve(kModelJointCount);
  for (std::size_t m = 0; m < kModelJointCount; ++m) {
    const ModelJointRow& row = kModelJointTable[m];
    ModelJoint record;
    record.joint = FindJoint(skeleton, row.joint);
    record.kind = row.kind;
    const auto j = static_cast<std::size_t>(record.joint);
    record.rest_rotation = QuaternionFromRotationBlock(rest_rotations_[j]);
    const auto end = static_cast<std::size_t>(FindJoint(skeleton, row.bone_end));
    record.bone_axis = NormalisedOrZero(rest_translations_[end]);

    const Eigen::Quaterniond global = rest.GlobalRotation(record.joint);
    if (row.kind == JointKind::kForearm || row.kind == JointKind::kShin) {
      const Eigen::Vector3d bone_world = global * record.bone_axis;
      // The axis is bone x forward, so a positive turn swings the bone towards forward. With the
      // bone along -z and forward along +y the axis is +x, and a small positive angle moves the
      // bone end towards +y.
      const Eigen::Vector3d h = NormalisedOrZero(global.inverse() * bone_world.cross(forward));
      // Removes what is left along the bone, so that the hinge, bone and side axes stay
      // perpendicular despite rounding.
      record.hinge_axis = NormalisedOrZero(h - h.dot(record.bone_axis) * record.bone_axis);
      record.hinge_side_axis = NormalisedOrZero(record.hinge_axis.cross(record.bone_axis));
      // An elbow may bend towards forward, hence plus; a knee bends away from it, hence minus.
      record.hinge_sign = row.kind == JointKind::kForearm ? 1.0 : -1.0;
    }
    record.forward_axis = NormalisedOrZero(global.inverse() * forward);
    record.side_axis = NormalisedOrZero(record.bone_axis.cross(record.forward_axis));
    joint_to_model_[j] = static_cast<std::int32_t>(m);
    joints_.push_back(record);
  }

  for (std::size_t m = 0; m < joints_.size(); ++m) {
    const JointKind kind = joints_[m].kind;
    if (kind == JointKind::kSpine) spine_joints_.push_back(static_cast<std::int32_t>(m));
    if (kind == JointKind::kNeck || kind == JointKind::kHead) {
      neck_head_joints_.push_back(static_cast<std::int32_t>(m));
    }
  }

  segment_of_joint_.assign(joint_count, -1);
  const std::vector<SegmentGroup>& groups = SegmentGroups();
  for (std::size_t g = 0; g < groups.size(); ++g) {
    for (const char* name : groups[g].joints) {
      segment_of_joint_[static_cast<std::size_t>(FindJoint(skeleton, name))] =
          static_cast<std::int32_t>(g);
    }
    segment_names_.emplace_back(groups[g].name);
  }

  joint_scale_.assign(joint_count, 1.0);

  // Each chain starts at the joint itself and climbs to the root, skipping joints outside the
  // model. Such a joint still gets a chain, made of the model joints above it.
  chains_.resize(joint_count);
  for (std::size_t i = 0; i < joint_count; ++i) {
    for (std::int32_t k = static_cast<std::int32_t>(i); k >= 0;
         k = parents_[static_cast<std::size_t>(k)]) {
      const std::int32_t m = joint_to_model_[static_cast<std::size_t>(k)];
      if (m >= 0) chains_[i].push_back(m);
    }
  }
}

// Composes transforms in one pass from index 0 upwards. A parent must therefore have a lower index
// than its children, or its rotation and position would be read before they are computed.
void SkeletonModel::Evaluate(const State& state,
                             std::vector<Eigen::Matrix3d>& rotations,
                             std::vector<Eigen::Vector3d>& positions) const {
  const std::size_t count = parents_.size();
  rotations.resize(count);
  positions.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::int32_t m = joint_to_model_[i];
    // The state's quaternion is used as stored: a step is normalised where it is applied.
    const Eigen::Matrix3d local =
        m >= 0 ? state.rotations[static_cast<std::size_t>(m)].toRotationMatrix()
               : rest_rotations_[i];
    const std::int32_t parent = parents_[i];
    if (parent < 0) {
      rotations[i] = local;
      positions[i] = m == 0 ? state.root : rest_translations_[i];
    } else {
      const auto p = static_cast<std::size_t>(parent);
      rotations[i] = rotations[p] * local;
      // The scale stretches the offset from the parent before the parent's world rotation turns
      // it: a 0.40 m offset with scale 1.1 becomes 0.44 m. The slot offsets in PredictSlot are not
      // scaled.
      positions[i] = positions[p] + rotations[p] * (joint_scale_[i] * rest_translations_[i]);
    }
  }
}

Eigen::Vector3d SkeletonModel::PredictSlot(std::size_t slot_index,
                                           const KeypointSlot& slot,
                                           const std::vector<Eigen::Matrix3d>& rotations,
                                           const std::vector<Eigen::Vector3d>& positions,
                                           std::int64_t row_label,
                                           std::vector<JacobianBlock>& blocks,
                                           bool with_shared) const {
  const auto anchor = static_cast<std::size_t>(slot.anchor_joint);
  const auto frame = static_cast<std::size_t>(slot.frame_joint);
  // The position comes from the anchor joint but the offset turns with the frame joint, and the
  // two may differ.
  const Eigen::Vector3d p = positions[anchor] + rotations[frame] * slot.offset;

  JacobianBlock block;
  block.row_label = row_label;
  block.first_column = 0;
  block.values = Eigen::Matrix3d::Identity();
  blocks.push_back(block);
  for (const std::int32_t m : chains_[frame]) {
    const auto a = static_cast<std::size_t>(joints_[static_cast<std::size_t>(m)].joint);
    // The first three columns are the root translation. Model joint 14 starts at column 3 + 42 =
    // 45, and joint 19 ends at column 62, the last of 63.
    block.first_column = 3 + 3 * static_cast<std::int64_t>(m);
    // A right-hand step d turns the world by rotations[a] * d about joint a, which moves p by
    // (rotations[a] * d) x (p - positions[a]). Swapping the cross product gives the minus sign.
    block.values = -CrossMatrix(p - positions[a]) * rotations[a];
    blocks.push_back(block);
  }
  if (!with_shared) return p;

  // A scale multiplies the rest offsets of its group's joints, each turned by its parent.
  Eigen::Vector3d per_group[kSegmentCount];
  // Eigen leaves per_group uninitialised, so this flag decides whether a term starts the sum or is
  // added to it.
  bool touched[kSegmentCount] = {};
  for (std::int32_t u = slot.anchor_joint; u >= 0; u = parents_[static_cast<std::size_t>(u)]) {
    const auto uu = static_cast<std::size_t>(u);
    const std::int32_t g = segment_of_joint_[uu];
    const std::int32_t parent = parents_[uu];
    if (g < 0 || parent < 0) continue;
    const auto gg = static_cast<std::size_t>(g);
    // The position is linear in the scale, so the derivative is the unscaled offset. Several
    // joints of one group on the path add up, as the spine joints do for "torso".
    const Eigen::Vector3d term =
        rotations[static_cast<std::size_t>(parent)] * rest_translations_[uu];
    per_group[gg] = touched[gg] ? Eigen::Vector3d(per_group[gg] + term) : term;
    touched[gg] = true;
  }
  block.row_label = JacobianBlock::kSharedRow;
  for (std::size_t g = 0; g < kSegmentCount; ++g) {
    if (!touched[g]) continue;
    block.first_column = static_cast<std::int64_t>(g);
    block.values = per_group[g];
    blocks.push_back(block);
  }
  if (OffsetModeFreesSlot(options_->offset_mode, slot_index)) {
    // Shared columns hold the nine scales first, then three per slot for all slots, whether freed
    // or not. Slot 11 starts at 9 + 33 = 42.
    block.first_column = static_cast<std::int64_t>(kSegmentCount + 3 * slot_index);
    block.values = rotations[frame];
    blocks.push_back(block);
  }
  return p;
}

// Joints outside the groups keep the 1.0 set by the constructor. World positions already evaluated
// do not change until Evaluate runs again.
void SkeletonModel::SetSegmentScales(const std::vector<double>& scales) {
  for (std::size_t i = 0; i < segment_of_joint_.size(); ++i) {
    const std::int32_t g = segment_of_joint_[i];
    if (g >= 0) joint_scale_[i] = scales[static_cast<std::size_t>(g)];
  }
}

State SkeletonModel::RestState() const {
  State state;
  state.root = rest_translations_[static_cast<std::size_t>(joints_[0].joint)];
  state.rotations.reserve(joints_.size());
  for (const ModelJoint& joint : joints_) state.rotations.push_back(joint.rest_rotation);
  return state;
}

}  // namespace quorvel
