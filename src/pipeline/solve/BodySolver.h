// Poses the body of a live actor's skeleton from one frame of 3D body keypoints, directly and
// without optimisation: the Hips from the hip and neck keypoints with the trunk twist spread
// over the spine, the Neck following the face, the clavicles following a damped share of the
// shoulders' deviation, the arms aimed with a smoothed twist and the forearms as hinges, the
// legs about a filtered knee hinge, the feet flexed from toe and heel or levelled, and last the
// root placed from the hip centre and, when anchored by the feet, kept so that planted feet
// stay on the floor.
//
// The stages pose joints as frames with fixed local axes; they run on the skeleton copy of a
// SolverAxes helper, and the joints they write are converted back into the rig's own axes, so
// any rig is posed correctly. Joints a stage leaves alone keep their values in the caller's
// pose exactly.
//
// Conventions: world metres, z up; quaternions are Eigen's (x, y, z, w), Hamilton products,
// p * q applies q first; a 3x3 frame holds its X, Y, Z axes as columns. Keypoint slots are
// the halpe26 order. Degenerate keypoints never throw: a stage whose keypoints are missing or
// coincide leaves its joints as they are.
//
// Thread safety: none. One solver per live actor lane, called from the capture pipeline's
// thread one frame at a time; the skeleton it was built on is shared and constant.
#pragma once

#include "core/PipelineConfig.h"
#include "pipeline/solve/BodyKeypointFrame.h"
#include "pipeline/solve/SolverAxes.h"
#include "skeleton/RetargetingData.h"
#include "skeleton/Skeleton.h"
#include "skeleton/SkeletonPose.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <array>
#include <cstdint>
#include <vector>

namespace quorvel {

// The state one limb carries from frame to frame.
struct LimbState {
  // Legs: the smoothed knee hinge axis, world coordinates.
  Eigen::Vector3d bend_axis = Eigen::Vector3d::UnitZ();
  // Arms: the smoothed twist of the upper arm, radians, within the side's range.
  double twist = 0.0;
  // Legs: bend_axis holds a value; arms: twist holds a value.
  bool initialised = false;
  // Legs: the foot joint's local rotation of the previous posed frame (solver axes).
  Eigen::Quaterniond foot_rotation = Eigen::Quaterniond::Identity();
  bool has_foot_rotation = false;
};

class BodySolver {
 public:
  // Reads the rest pose of `skeleton`, which must outlive the solver; keeps its own copy of
  // the calibration. Throws std::out_of_range when the standard-name table lacks id 0, 4, 5,
  // 16 or 20 and the skeleton's "Joint not found: <name>" when one is not a joint. With the
  // feet anchoring the root and a calibrated ankle height of 0.12 m or more, writes a warning
  // to the standard error stream and places the root by the scaled hip height only.
  BodySolver(const Skeleton& skeleton,
             const RetargetingData& calibration,
             const BodySolverConfig& settings);

  // Poses `pose` (a pose of the solver's skeleton) from one frame: torso, head, shoulders,
  // arms, legs, then the root. The contact weights are the live foot-contact detector's
  // (left, right); `dt` is the time since the previous frame in seconds, 0 on the first.
  // Stages throw the skeleton's "Joint not found: <name>" when they reach a missing joint;
  // what earlier stages wrote stays. Throws std::invalid_argument when the pose has another
  // joint count than the skeleton.
  void Solve(const BodyKeypointFrame& keypoints,
             SkeletonPose& pose,
             double left_weight,
             double right_weight,
             double dt);

  // The axes the stages pose in, and the solver's own pose of axes().skeleton() as the last
  // Solve left it.
  const SolverAxes& axes() const { return axes_; }
  const SkeletonPose& solver_pose() const { return work_; }

  const LimbState& arm_state(int side) const { return arm_state_[static_cast<std::size_t>(side)]; }
  const LimbState& leg_state(int side) const { return leg_state_[static_cast<std::size_t>(side)]; }
  bool leg_solved(int side) const { return leg_solved_[static_cast<std::size_t>(side)]; }
  bool ankles_plausible() const { return ankles_plausible_; }
  double held_root_offset() const { return held_root_offset_; }
  double root_offset() const { return root_offset_; }

 private:
  // The stages, each on the solver's pose.
  void SolveTorso(const BodyKeypointFrame& k, SkeletonPose& pose);
  void SolveHead(const BodyKeypointFrame& k, SkeletonPose& pose);
  void SolveShoulders(const BodyKeypointFrame& k, SkeletonPose& pose);
  void SolveShoulder(const BodyKeypointFrame& k,
                     SkeletonPose& pose,
                     std::int32_t id,
                     std::size_t keypoint,
                     const Eigen::Matrix3d& torso,
                     int side);
  void SolveArms(const BodyKeypointFrame& k, SkeletonPose& pose);
  void SolveArm(const BodyKeypointFrame& k,
                SkeletonPose& pose,
                const std::array<std::int32_t, 3>& ids,
                const std::array<std::size_t, 3>& keypoints,
                int side,
                LimbState& state);
  void SolveLegs(const BodyKeypointFrame& k, SkeletonPose& pose);
  bool SolveLeg(const BodyKeypointFrame& k,
                SkeletonPose& pose,
                const std::array<std::int32_t, 4>& ids,
                const std::array<std::size_t, 4>& keypoints,
                std::size_t heel,
                int side,
                LimbState& state);
  void SmoothFootRotation(std::int32_t foot,
                          const Eigen::Quaterniond& rotation,
                          LimbState& state,
                          SkeletonPose& pose,
                          double confidence);
  void PlaceRoot(const BodyKeypointFrame& k,
                 SkeletonPose& pose,
                 double left_weight,
                 double right_weight,
                 double dt);

  // The joint of a standard id, looked up by name on every call.
  std::int32_t Joint(std::int32_t id) const;
  // The global rotation of a joint's parent; the identity for a root.
  Eigen::Quaterniond ParentRotation(SkeletonPose& pose, std::int32_t joint) const;
  Eigen::Quaterniond RestRotation(std::int32_t joint) const;
  Eigen::Vector3d RestTranslation(std::int32_t joint) const;
  // The unit direction, in its parent's frame, that a spine joint's or an upper arm's new
  // local rotation takes onto the keypoint direction: its offset from the parent. A joint
  // sitting on its parent (offset below 1e-6 m, as rigs that stack joints have) has no such
  // direction; it takes +Y, along which the solver's axes put its own bone.
  Eigen::Vector3d RestAimDirection(std::int32_t joint) const;
  // Sets a joint other than Hips: the rotation normalised and the rest translation.
  void SetJoint(SkeletonPose& pose, std::int32_t joint, const Eigen::Quaterniond& rotation);
  void WriteBack(SkeletonPose& pose);

  SolverAxes axes_;
  const Skeleton* skeleton_;  // axes_.skeleton(): the stages' skeleton
  RetargetingData calibration_;
  BodySolverConfig settings_;
  std::array<double, 2> rest_foot_height_{};
  std::array<Eigen::Vector3d, 2> rest_foot_down_;
  Eigen::Matrix3d rest_head_frame_ = Eigen::Matrix3d::Identity();
  Eigen::Matrix3d rest_facing_frame_ = Eigen::Matrix3d::Identity();
  Eigen::Quaterniond rest_neck_rotation_ = Eigen::Quaterniond::Identity();
  bool ankles_plausible_ = false;
  double held_root_offset_ = 0.0;
  double root_offset_ = 0.0;
  bool has_root_offset_ = false;
  std::array<bool, 2> leg_solved_{};
  std::array<LimbState, 2> arm_state_;
  std::array<LimbState, 2> leg_state_;

  SkeletonPose work_;
  std::int32_t hips_ = -1;
  // Per joint: a stage of the current frame wrote it.
  std::vector<char> written_;
};

}  // namespace quorvel
