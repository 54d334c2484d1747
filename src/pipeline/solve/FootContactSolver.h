// Keeps a live character's feet on the ground after the body solve: locks each planted foot to
// a floor point that follows slow drift and releases smoothly, turns planted feet towards
// level, lowers the pelvis when a locked foot would be out of reach, lifts feet out of the
// ground, and bends each leg with a two-bone IK so that the ankle lands on its target while the
// foot keeps its world orientation. World metres, z up. Only the local rotations of the hip,
// knee and ankle joints and the z of the Hips' local translation change.
//
// Thread safety: none. One solver per live actor lane (pipeline thread) or per composition
// evaluation; the skeleton it points to is shared and constant.
#pragma once

#include "core/PipelineConfig.h"
#include "pipeline/solve/FootContactDetector.h"
#include "skeleton/Skeleton.h"
#include "skeleton/SkeletonPose.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <array>
#include <cstdint>

namespace quorvel {

// The fixed geometry of one leg, from the skeleton's rest pose.
struct LegChain {
  std::int32_t hip = -1;
  std::int32_t knee = -1;
  std::int32_t ankle = -1;
  std::int32_t toe = -1;
  // First child of the toe; -1 when there is none.
  std::int32_t toe_end = -1;
  double thigh_length = 0.0;
  double shin_length = 0.0;
  // The foot's ground level: the lower rest z of the toe and its end.
  double ground_height = 0.0;
  // The point straight below the rest ankle at ground level, in the ankle's frame.
  Eigen::Vector3d sole_offset = Eigen::Vector3d::Zero();
  // Unit direction the knee bends in, in the hip's frame.
  Eigen::Vector3d knee_pole = Eigen::Vector3d::UnitY();
  // World up in the rest ankle's frame.
  Eigen::Vector3d foot_up = Eigen::Vector3d::UnitZ();
};

// The changing lock of one foot; positions are horizontal x, y.
struct FootLock {
  Eigen::Vector2d lock_position = Eigen::Vector2d::Zero();
  bool locked = false;
  Eigen::Vector2d offset = Eigen::Vector2d::Zero();
  Eigen::Vector2d start_offset = Eigen::Vector2d::Zero();
  double blend_time = 0.0;
  Eigen::Vector2d anchor = Eigen::Vector2d::Zero();
  bool previous_contact = false;
  // Last clamped weight given to the foot placement.
  double weight = 0.0;
  // How far the last foot placement moved the ankle, metres.
  double correction_m = 0.0;
  // Whether the last foot target lay within the leg's reach.
  bool reachable = true;
};

// The lowest point of a leg's foot relative to the ankle's height in `pose`.
double FootLowestOffset(const LegChain& leg, SkeletonPose& pose);

class FootContactSolver {
 public:
  // Throws std::out_of_range for a missing standard leg id and the skeleton's
  // "Joint not found: <name>" for a missing joint. `skeleton` must outlive the solver.
  FootContactSolver(const Skeleton& skeleton, const LegIkConfig& settings);

  // The per-frame step with the two detector states (left, then right) at `time_s`.
  void Update(const std::array<FootContactState, 2>& states, double time_s, SkeletonPose& pose);

  // Bends leg 0 (left) or 1 (right) so that its ankle reaches `target` (world); the foot keeps
  // its world rotation.
  void SolveLeg(int leg, const Eigen::Vector3d& target, SkeletonPose& pose) const;

  const LegChain& Chain(int leg) const { return chains_[leg]; }
  const FootLock& Lock(int leg) const { return locks_[leg]; }
  // 0 or negative: how far the Hips were lowered on the last frame.
  double pelvis_offset() const { return pelvis_offset_; }

 private:
  void LevelFoot(int leg, double w, SkeletonPose& pose) const;
  void UpdateLock(
      int leg, const FootContactState& state, bool other_contact, double dt, SkeletonPose& pose);
  void PlaceFoot(int leg, double w, SkeletonPose& pose);
  double Smooth(double t) const;

  const Skeleton* skeleton_;
  LegIkConfig settings_;
  std::array<LegChain, 2> chains_;
  std::array<FootLock, 2> locks_;
  double pelvis_offset_ = 0.0;
  double last_time_ = 0.0;
  bool has_last_time_ = false;
};

}  // namespace quorvel
