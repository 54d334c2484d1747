// Poses both hands of a live actor's (or a character's) skeleton from the hands' 3D keypoints.
// Per hand: the wrist is oriented from four palm keypoints with an outlier filter on the palm
// normal; a wrist out of sight is held in the world for five frames, then relative to the
// forearm; the wrist's twist about the forearm is smoothed, limited and spread over forearm,
// wrist and (for a nearly straight arm) upper arm; then the thumb and fingers bend toward
// their keypoints, rebuilt from the rig's own bone directions, each bone swung from its rest
// rotation so that no finger is twisted about its own bone.
//
// The wrist is posed as a frame with +Y towards the middle knuckle and +Z on the palm normal.
// The solver therefore works on the skeleton copy of a SolverAxes helper in which each wrist
// has those axes at rest, and converts the joints it writes back into the rig's own axes, so a
// hand with other axes is not read as twisted at rest. On a rig that has these axes the helper
// changes nothing.
//
// Side 0 is the left hand, side 1 the right. Keypoint slots: 0 wrist, then four per digit from
// base to tip: thumb 1-4, index 5-8, middle 9-12, ring 13-16, pinky 17-20. Conventions: world
// metres, z up; quaternions are Eigen's (x, y, z, w), Hamilton products, p * q applies q first.
// Degenerate keypoints never throw: what they do not support is held or left as it is.
//
// Thread safety: none. One solver per actor, given that actor's frames in time order on one
// thread. It keeps its own copy of the skeleton it was built on (inside its SolverAxes).
#pragma once

#include "pipeline/solve/DirectionFilter.h"
#include "pipeline/solve/HandArmChain.h"
#include "pipeline/solve/HandKeypointFrame.h"
#include "pipeline/solve/SolverAxes.h"
#include "pipeline/solve/ThumbChain.h"
#include "skeleton/Skeleton.h"
#include "skeleton/SkeletonPose.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velkorn {

using HandKeypoints = std::array<quorvel::Keypoint3D, quorvel::kHandKeypointCount>;
using HandWeights = std::array<double, quorvel::kHandKeypointCount>;

// The names wrist + finger + "1" to "4" and whether all four joints exist (the search stops
// at the first one missing).
struct FingerJoints {
  std::array<std::string, 4> names;
  bool found = false;
};
FingerJoints FindFingerJoints(const Skeleton& skeleton,
                              const std::string& wrist,
                              const std::string& finger);

// The world direction from the wrist towards the middle of the middle and ring knuckles under
// the wrist's current rotation; the zero vector without Middle1 or Ring1.
Eigen::Vector3d HandForwardDirection(const Skeleton& skeleton,
                                     quorvel::SkeletonPose& pose,
                                     const std::string& wrist);

class HandSolver {
 public:
  // Throws std::out_of_range when the skeleton's standard names lack the hands (ids 9, 13).
  explicit HandSolver(const Skeleton& skeleton);

  // Poses both hands of `pose` (a pose of the skeleton given at construction) in place. Throws
  // the skeleton's "Joint not found: <name>" when a side's palm keypoints are valid and the
  // skeleton has no such wrist, and std::invalid_argument when the pose has another joint
  // count than the skeleton; joints written before stay written.
  void Solve(const quorvel::HandKeypointFrame& frame, quorvel::SkeletonPose& pose);

  // Records the wrists of the pose as finally shown (after a limiter pass), for a side whose
  // latest Solve placed its wrist from the palm, so that a hand lost next is held there.
  void CaptureWrists(const quorvel::SkeletonPose& pose);

  // The wrist step's twist distribution: writes the wrist of `side` with the local rotation
  // `wrist_local`, its twist about the forearm smoothed, limited and shared with the forearm
  // and upper arm. `solver_pose` is a pose of axes().skeleton().
  void ApplyWrist(quorvel::SkeletonPose& solver_pose,
                  int side,
                  const Eigen::Quaterniond& wrist_local);

  // The finger step: the thumb, then each finger bent in the frame of the world palm
  // `normal` and the hand's forward direction. `solver_pose` is a pose of axes().skeleton().
  void SolveFingers(quorvel::SkeletonPose& solver_pose,
                    const HandKeypoints& k,
                    int side,
                    const Eigen::Vector3d& normal);

  const quorvel::SolverAxes& axes() const { return axes_; }
  const std::string& wrist_name(int side) const { return wrist_names_[Side(side)]; }
  const HandArmChain& arm_chain(int side) const { return arm_chains_[Side(side)]; }
  const ThumbChain& thumb_chain(int side) const { return thumb_chains_[Side(side)]; }
  const DirectionFilter& palm_filter(int side) const { return palm_filters_[Side(side)]; }
  const Eigen::Vector3d& palm_normal(int side) const { return palm_normals_[Side(side)]; }
  const std::optional<double>& previous_twist(int side) const {
    return previous_twists_[Side(side)];
  }
  std::int32_t failure_count(int side) const { return failure_counts_[Side(side)]; }
  // Solver axes: the wrist's last global rotation and local rotation handed to ApplyWrist.
  const std::optional<Eigen::Quaterniond>& last_wrist_global(int side) const {
    return last_wrist_global_[Side(side)];
  }
  const std::optional<Eigen::Quaterniond>& last_wrist_local(int side) const {
    return last_wrist_local_[Side(side)];
  }

 private:
  static std::size_t Side(int side) { return side == 0 ? 0 : 1; }
  bool SolvePalm(const HandKeypoints& k, const HandWeights& w, int side);
  void HoldWrist(int side);
  void SolveThumb(quorvel::SkeletonPose& pose, const HandKeypoints& k, int side);
  void SolveFinger(quorvel::SkeletonPose& pose,
                   const HandKeypoints& k,
                   const std::string& wrist,
                   const std::string& finger,
                   std::size_t first,
                   const Eigen::Vector3d& normal,
                   const Eigen::Vector3d& forward);
  // Turns `joint` so that its bone towards `child` points along the world `direction`: the
  // bone swings from its rest direction and keeps its rest roll about itself.
  void AimJoint(quorvel::SkeletonPose& pose,
                std::int32_t joint,
                std::int32_t child,
                const Eigen::Vector3d& direction);
  // Writes a joint of the solver pose with its rest translation and marks it for write-back.
  void SetJoint(quorvel::SkeletonPose& pose, std::int32_t joint, const Eigen::Quaterniond& local);
  Eigen::Vector3d RestOffset(std::int32_t joint) const;

  quorvel::SolverAxes axes_;
  const Skeleton* skeleton_;  // axes_.skeleton()
  std::array<std::string, 2> wrist_names_;
  std::array<Eigen::Vector3d, 2> palm_normals_ = {Eigen::Vector3d::UnitZ(),
                                                  Eigen::Vector3d::UnitZ()};
  std::array<DirectionFilter, 2> palm_filters_;
  std::array<ThumbChain, 2> thumb_chains_;
  std::array<std::optional<Eigen::Quaterniond>, 2> last_wrist_global_;
  std::array<std::optional<Eigen::Quaterniond>, 2> last_wrist_local_;
  std::array<HandArmChain, 2> arm_chains_;
  std::array<Eigen::Quaterniond, 2> forearm_rotations_ = {Eigen::Quaterniond::Identity(),
                                                          Eigen::Quaterniond::Identity()};
  std::array<std::optional<double>, 2> previous_twists_;
  std::array<std::int32_t, 2> failure_counts_{};

  quorvel::SkeletonPose work_;
  std::vector<char> written_;
};

}  // namespace velkorn

namespace quorvel {
using velkorn::FindFingerJoints;
using velkorn::FingerJoints;
using velkorn::HandForwardDirection;
using velkorn::HandKeypoints;
using velkorn::HandSolver;
using velkorn::HandWeights;
}  // namespace quorvel
