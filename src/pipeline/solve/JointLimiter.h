// Holds a solved pose within anatomical limits: for a chosen set of joints it clamps each
// joint's local rotation away from rest, the twist and bending of joints with a bend axis
// (feet, fingers, thumbs) and the twist of the forearm, and the angular speed from one call to
// the next. Limits are chosen by joint name ("Spine", "ForeArm", "Thumb", ...), whatever the
// prefix, and the hand's bend axes come from the skeleton's rest pose.
//
// Conventions: quaternions are Eigen's (x, y, z, w), Hamilton products, p * q applies q first.
//
// Thread safety: none. A limiter belongs to one owner (a live lane on the pipeline thread, or
// one offline solve on the task worker).
#pragma once

#include "core/PipelineConfig.h"
#include "skeleton/Skeleton.h"
#include "skeleton/SkeletonPose.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cstdint>
#include <optional>
#include <vector>

namespace quorvel {

// One limited joint. Angles in radians, already multiplied by the limiter's scale.
struct JointLimit {
  std::int32_t joint = 0;
  // The joint's rest local rotation, as the pose of the rest skeleton derives it.
  Eigen::Quaterniond rest = Eigen::Quaterniond::Identity();
  // Largest angle of the local rotation away from `rest`.
  double max_angle = 0.0;
  // Largest angular speed, rad/s.
  double max_speed = 0.0;
  bool has_swing_twist = false;
  bool has_bend = false;
  // Unit direction of the joint's bone (toward its first child), in the joint's frame.
  Eigen::Vector3d twist_axis = Eigen::Vector3d::UnitX();
  // Unit axis the joint bends about, in the joint's frame.
  Eigen::Vector3d bend_axis = Eigen::Vector3d::UnitY();
  double twist_limit = 0.0;
  double bend_min = 0.0;
  double bend_max = 0.0;
  // Largest sideways swing about twist_axis x bend_axis, either way.
  double side_limit = 0.0;
  // The side limit narrows as the joint bends toward bend_max.
  bool side_reduce = false;
};

// Which joints a limiter covers.
enum JointLimitSet : std::int32_t {
  kAllJoints = 0,
  kBodyJoints = 1,  // names without "Hand"
  kHandJoints = 2,  // names with "Hand": wrists, thumbs and fingers
};

// The swing of `e` (a deviation from rest in the joint's frame) limited to the record's bend
// and side ranges, times its twist about the record's twist axis limited to its twist limit.
Eigen::Quaterniond ClampSwingTwist(const JointLimit& limit, const Eigen::Quaterniond& e);

class JointLimiter {
 public:
  // `skeleton` is read during construction only; the limiter keeps joint indices into it. A
  // `joint_set` other than 1 or 2 covers all joints.
  JointLimiter(const Skeleton& skeleton,
               const JointLimiterConfig& settings,
               std::int32_t joint_set);

  // Limits every listed joint of `pose` in place. `dt` is the time in seconds since the frame
  // of the previous call; the speed limit applies only when 0.0001 < dt < 0.5.
  void Apply(double dt, SkeletonPose& pose);

  // Forgets the remembered rotations: the next Apply applies no speed limit.
  void Reset();

  const std::vector<JointLimit>& Limits() const { return limits_; }

 private:
  JointLimiterConfig settings_;
  std::vector<JointLimit> limits_;
  std::vector<std::optional<Eigen::Quaterniond>> previous_;
};

}  // namespace quorvel
