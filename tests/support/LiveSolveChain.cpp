/*
 * Turns standing frames into calibration data and then keypoint frames into one lane's pose.
 * AddStandingFrame has to return true before Animate may run, and the first Animate builds the
 * stages from the calibration. After that each frame passes through Condition and the solvers,
 * which change the one pose_ in place, so a stage works on what the stage before it left there.
 * Laps between the stages add the elapsed time to times_.
 */
#include "support/LiveSolveChain.h"

#include "pipeline/solve/ActorModel.h"
#include "pipeline/solve/HandShape.h"

#include <chrono>
#include <stdexcept>
#include <utility>

namespace quorvel::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Adds the time since `start` to `total` and restarts `start`.
void Lap(Clock::time_point& start, double& total) {
  // One reading of the clock ends a part and starts the next, so no time between two laps goes
  // uncounted.
  const Clock::time_point now = Clock::now();
  total += std::chrono::duration<double>(now - start).count();
  start = now;
}

}  // namespace

// skeleton_ is declared before pose_, so pose_ is built from the member, after the parameter has
// been moved from. The skeleton must not be null, as it is dereferenced here.
LiveSolveChain::LiveSolveChain(std::shared_ptr<const Skeleton> skeleton,
                               const PipelineConfig& config,
                               bool limit_hands)
    : skeleton_(std::move(skeleton)),
      config_(config),
      limit_hands_(limit_hands),
      collector_(StandingPoseCollector::Options{}),
      pose_(*skeleton_) {}

bool LiveSolveChain::AddStandingFrame(const BodyKeypointFrame& body) {
  if (calibration_) return true;
  ReconstructedBody frame;
  frame.slots = body.keypoints;
  for (std::size_t i = 0; i < kBodyKeypointCount; ++i) {
    frame.confidences[i] = static_cast<float>(body.weights[i]);
  }
  collector_.AddFrame(frame, {});
  if (!collector_.IsReady()) return false;
  const ActorModel actor("lane", "Lane", skeleton_);
  calibration_ = StandingCalibrator::Calibrate(collector_, actor, nullptr);
  // The frames that gave no calibration are dropped and the caller gets false, so the standing
  // phase goes on with the frames that follow.
  if (!calibration_) collector_.Reset();
  return calibration_.has_value();
}

// Needs calibration_ to be set, which Animate checks first. It runs once, so the transition time
// of the first animated frame's `hand_pose` stays for the life of the chain; later frames only
// choose the shapes.
void LiveSolveChain::Build(const HandPoseSetting& hand_pose) {
  const Skeleton& skeleton = *skeleton_;
  const BoneLengthConstraintConfig& bones = config_.bone_length_constraint;
  constraint_.mode = bones.mode;
  constraint_.iterations = bones.iterations;
  constraint_.stiffness = bones.stiffness;
  constraint_.before_smoothing = bones.before_smoothing;
  constraint_.target_lengths = calibration_->actor_bone_lengths;

  const SmoothingConfig& s = config_.smoothing;
  body_filter_ =
      std::make_unique<BodyKeypointFilter>(s.body_root, s.body_limb, s.body_extremity, s.d_cutoff);
  body_filter_->hold_time = s.hold_missing_s;
  if (NeedsArmFilter(s)) {
    arm_filter_ =
        std::make_unique<BodyKeypointFilter>(s.body_root, s.arm_limb, s.arm_extremity, s.d_cutoff);
    arm_filter_->hold_time = s.hold_missing_s;
  }
  hand_filter_ = std::make_unique<HandKeypointFilter>(s.hand, s.d_cutoff);
  hand_filter_->left_hold_time = s.hold_missing_s;
  hand_filter_->right_hold_time = s.hold_missing_s;

  detector_ = std::make_unique<FootContactDetector>(config_.foot_contact, *calibration_);
  body_solver_ = std::make_unique<BodySolver>(skeleton, *calibration_, config_.body_solver);
  body_limiter_ = std::make_unique<JointLimiter>(skeleton, config_.joint_limiter, kBodyJoints);
  feet_ = std::make_unique<FootContactSolver>(skeleton, config_.leg_ik);
  hand_solver_ = std::make_unique<HandSolver>(skeleton);
  hand_limiter_ = std::make_unique<JointLimiter>(skeleton, config_.joint_limiter, kHandJoints);
  hand_rigs_ = std::make_unique<HandRigPair>(skeleton, hand_pose.transition_s);
}

BodyKeypointFrame LiveSolveChain::Condition(const BodyKeypointFrame& body, double time_s) {
  const bool before = constraint_.before_smoothing;
  BodyKeypointFrame constrained;
  // `constrained` must live as long as `input`, which may refer to it.
  const BodyKeypointFrame& input = before ? constraint_.Apply(constrained, body) : body;
  BodyKeypointFrame filtered;
  body_filter_->Filter(filtered, input, time_s);
  if (arm_filter_) {
    BodyKeypointFrame arms;
    // The arm filter reads the same input as the body filter, not its output, so elbows and wrists
    // are not smoothed twice.
    arm_filter_->Filter(arms, input, time_s);
    // Elbows and wrists follow the arm filter; the shoulders stay with the body's.
    for (std::size_t k = 7; k <= 10; ++k) {
      // Only the keypoints are replaced; the weights stay as the body filter left them.
      filtered.keypoints[k] = arms.keypoints[k];
    }
  }
  if (before) return filtered;
  BodyKeypointFrame out;
  constraint_.Apply(out, filtered);
  return out;
}

const SkeletonPose& LiveSolveChain::Animate(double time_s,
                                            const BodyKeypointFrame& body,
                                            const HandKeypointFrame* hands,
                                            const HandPoseSetting& hand_pose) {
  if (!calibration_) throw std::logic_error("live chain animated before calibration");
  if (!body_solver_) Build(hand_pose);
  // The first frame has no predecessor and gets a step of 0: frames at 2.00 s and 2.04 s give 0
  // and 0.04. The optional tells "no frame yet" from a first frame at time 0.
  const double dt = last_time_ ? time_s - *last_time_ : 0.0;
  last_time_ = time_s;

  Clock::time_point start = Clock::now();
  const BodyKeypointFrame filtered = Condition(body, time_s);
  Lap(start, times_.filters);

  contacts_ = detector_->Update(filtered, time_s, std::nullopt, std::nullopt);
  body_solver_->Solve(filtered, pose_, contacts_[0].weight, contacts_[1].weight, dt);
  Lap(start, times_.body);

  body_limiter_->Apply(dt, pose_);
  Lap(start, times_.limiters);

  // Comes after the body limiter, so the foot solver starts from limited joints and no body limit
  // is applied after it.
  feet_->Update(contacts_, time_s, pose_);
  Lap(start, times_.feet);

  if (hands) {
    HandKeypointFrame filtered_hands;
    hand_filter_->Filter(filtered_hands, *hands, time_s);
    hand_solver_->Solve(filtered_hands, pose_);
    Lap(start, times_.hands);
    // The lap below is taken even without the limiter, so that the next lap counts only the wrist
    // capture as hand time.
    if (limit_hands_) hand_limiter_->Apply(dt, pose_);
    Lap(start, times_.limiters);
    // Must follow the limiter, so that the wrists are captured from the pose as limited.
    hand_solver_->CaptureWrists(pose_);
    Lap(start, times_.hands);
  } else {
    // The solver runs without hands too, but the hand filter, the limiter and the wrist capture do
    // not, so the filter gets no sample for this frame.
    hand_solver_->Solve(HandKeypointFrame{}, pose_);
    Lap(start, times_.hands);
  }

  // "tracking" finds no preset: null stands for the tracked hand.
  ApplyHandShapes(
      *hand_rigs_, {FindHandShape(hand_pose.left), FindHandShape(hand_pose.right)}, dt, pose_);
  Lap(start, times_.shapes);
  // Refers to the chain's own pose, which the next call changes; a caller that compares frames
  // needs a copy.
  return pose_;
}

}  // namespace quorvel::testing
