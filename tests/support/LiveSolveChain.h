// The live solve chain of one actor lane, run the way the animation node runs it: a standing
// phase feeds the standing-pose collector until the calibrator yields the actor's retargeting
// data; then, per frame, the keypoint filters and the bone-length constraint (in the order its
// before_smoothing setting gives), the foot contact detector and the body solver, the body
// joint limiter and the foot contact solver, the hand solver with the hand limiter and the
// wrist capture (or the hand solver alone with every hand keypoint invalid), and last the hand
// shapes. The lane's pose is held from frame to frame.
//
// Each stage's time is summed, so tests and benchmarks can give the cost of each part.
//
// Thread safety: none; one chain per lane, used by one thread. Two chains share nothing but
// the constant preset tables.
#pragma once

#include "core/PipelineConfig.h"
#include "pipeline/records/ReconstructedRecords.h"
#include "pipeline/solve/BodyKeypointFilter.h"
#include "pipeline/solve/BodySolver.h"
#include "pipeline/solve/BoneLengthConstraint.h"
#include "pipeline/solve/FootContactDetector.h"
#include "pipeline/solve/FootContactSolver.h"
#include "pipeline/solve/HandKeypointFilter.h"
#include "pipeline/solve/HandRigPair.h"
#include "pipeline/solve/HandSolver.h"
#include "pipeline/solve/JointLimiter.h"
#include "pipeline/solve/StandingCalibrator.h"
#include "pipeline/solve/StandingPoseCollector.h"
#include "skeleton/Skeleton.h"
#include "skeleton/SkeletonPose.h"

#include <array>
#include <memory>
#include <optional>

namespace quorvel::testing {

// Seconds spent per part of the chain, summed over the frames animated.
struct ChainStageTimes {
  double filters = 0.0;   // bone-length constraint and keypoint filters
  double body = 0.0;      // contact detector and body solver
  double limiters = 0.0;  // body and hand joint limiters
  double feet = 0.0;      // foot contact solver
  double hands = 0.0;     // hand filter, hand solver and wrist capture
  double shapes = 0.0;    // hand shapes
};

class LiveSolveChain {
 public:
  // `limit_hands` false leaves out the hand joint limiter (the body limiter stays), so tests
  // can tell the hand solver's tracking from what the hand limits make of it.
  LiveSolveChain(std::shared_ptr<const Skeleton> skeleton,
                 const PipelineConfig& config,
                 bool limit_hands = true);

  // Feeds one standing frame to the collector and calibrates once it is ready. Returns whether
  // the chain holds its retargeting data (then later standing frames are ignored).
  bool AddStandingFrame(const BodyKeypointFrame& body);
  bool Calibrated() const { return calibration_.has_value(); }
  const std::optional<RetargetingData>& calibration() const { return calibration_; }

  // Animates one frame at `time_s` (seconds, increasing) and returns the lane's pose. `hands`
  // null means the frame has no hand keypoints. `hand_pose` picks each hand's source. Throws
  // std::logic_error before calibration.
  const SkeletonPose& Animate(double time_s,
                              const BodyKeypointFrame& body,
                              const HandKeypointFrame* hands,
                              const HandPoseSetting& hand_pose);

  const SkeletonPose& pose() const { return pose_; }
  const std::array<FootContactState, 2>& contacts() const { return contacts_; }
  const ChainStageTimes& times() const { return times_; }
  const HandRigPair* hand_rigs() const { return hand_rigs_.get(); }

 private:
  // The solvers, built on the first animated frame as the node builds them.
  void Build(const HandPoseSetting& hand_pose);
  BodyKeypointFrame Condition(const BodyKeypointFrame& body, double time_s);

  std::shared_ptr<const Skeleton> skeleton_;
  PipelineConfig config_;
  bool limit_hands_ = true;
  StandingPoseCollector collector_;
  std::optional<RetargetingData> calibration_;

  BoneLengthConstraint constraint_;
  std::unique_ptr<BodyKeypointFilter> body_filter_;
  std::unique_ptr<BodyKeypointFilter> arm_filter_;  // only when the arms need their own
  std::unique_ptr<HandKeypointFilter> hand_filter_;
  std::unique_ptr<FootContactDetector> detector_;
  std::unique_ptr<BodySolver> body_solver_;
  std::unique_ptr<JointLimiter> body_limiter_;
  std::unique_ptr<FootContactSolver> feet_;
  std::unique_ptr<HandSolver> hand_solver_;
  std::unique_ptr<JointLimiter> hand_limiter_;
  std::unique_ptr<HandRigPair> hand_rigs_;

  SkeletonPose pose_;
  std::array<FootContactState, 2> contacts_{};
  std::optional<double> last_time_;
  ChainStageTimes times_;
};

}  // namespace quorvel::testing
