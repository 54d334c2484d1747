// Known truth for the skeleton fitter's tests: a synthetic rig with its keypoint slots from the
// rig's body frame, procedural motions given as fitter states, and the keypoints, joint
// positions and problems they yield. Truth is posed through SkeletonPose, independently of the
// fitter's own joint model.
#pragma once

#include "pipeline/fitting/SkeletonFitter.h"
#include "skeleton/Skeleton.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace quorvel::testing {

enum class Motion { kRest, kWalk, kSquat, kArmRaise };

std::string MotionName(Motion motion);

// The standard names of the 20 solved joints, in model joint order.
const std::vector<std::string>& ModelJointNames();

class SkeletonFitScene {
 public:
  // The synthetic Mixamo rig ("mixamorig:" prefix, T-pose, facing -Y, left at +X).
  SkeletonFitScene();
  explicit SkeletonFitScene(Skeleton skeleton);

  const Skeleton& skeleton() const { return *skeleton_; }
  const SlotTable& slots() const { return slots_; }
  // Skeleton joint index of model joint m.
  std::int32_t ModelJoint(std::size_t m) const { return model_joints_[m]; }

  State RestState() const;
  // A state turned by small random rotations (up to `spread_rad` per axis) and root moves.
  State RandomState(std::mt19937& rng, double spread_rad) const;

  // Keypoints of a state: every slot valid.
  BodyKeypoints Keypoints(const State& state) const;
  // World positions of every skeleton joint.
  std::vector<Eigen::Vector3d> JointPositions(const State& state) const;
  // Local rotation of every skeleton joint (rest for joints outside the model).
  std::vector<Eigen::Quaterniond> JointRotations(const State& state) const;

  // Frames of a procedural motion at 30 frames per second.
  std::vector<State> MakeMotion(Motion motion, std::size_t frames) const;

  // The problem of a motion: its keypoints with Gaussian noise of `noise_m` per coordinate and
  // each slot dropped with probability `dropout`.
  SkeletonFitter::Problem MakeProblem(const std::vector<State>& truth,
                                      double noise_m,
                                      double dropout,
                                      std::uint32_t seed) const;

 private:
  std::shared_ptr<const Skeleton> skeleton_;
  SlotTable slots_;
  std::vector<std::int32_t> model_joints_;
};

// A rig built on the skeleton of the CMU motion-capture clip 01_01 (Debian's assimp-testmodels),
// its joints renamed to the standard names, and the clip's motion on it resampled to 30 frames
// per second: the 20 solved joints follow the clip, every other joint stays at rest.
struct CmuScene {
  std::unique_ptr<SkeletonFitScene> scene;
  std::vector<State> motion;
};
CmuScene LoadCmuClip(std::size_t frames);

// Turns a state about the vertical axis through the origin by `angle_rad`.
State TurnedState(const State& state, double angle_rad);

// Angle between two directions, in degrees.
double AngleBetweenDeg(const Eigen::Vector3d& a, const Eigen::Vector3d& b);

}  // namespace quorvel::testing
