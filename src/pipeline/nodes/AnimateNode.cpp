/*
 * Runs a lane's keypoints through a chain of stateful solvers that edit one shared pose in place.
 * The solver set is made on the first step that has a body, an actor skeleton and retargeting
 * data, and it then persists, so filters, contacts and pose carry over between steps. Within a
 * step the conditioned body drives contact detection and the body solve, then come body limits,
 * the foot update, the fingers and the hand shapes. Each stage works on what the previous one left
 * in the pose, so their order matters. The filtered keypoints also go back into the lane.
 */
#include "pipeline/nodes/AnimateNode.h"

#include "core/Log.h"
#include "pipeline/nodes/MocapSessionState.h"
#include "pipeline/records/PipelineContext.h"
#include "pipeline/solve/ActorModel.h"
#include "pipeline/solve/BodyKeypointFilter.h"
#include "pipeline/solve/BodySolver.h"
#include "pipeline/solve/BoneLengthConstraint.h"
#include "pipeline/solve/FootContactDetector.h"
#include "pipeline/solve/FootContactSolver.h"
#include "pipeline/solve/HandKeypointFilter.h"
#include "pipeline/solve/HandKeypointOffsets.h"
#include "pipeline/solve/HandRigPair.h"
#include "pipeline/solve/HandShape.h"
#include "pipeline/solve/HandSolver.h"
#include "pipeline/solve/JointLimiter.h"
#include "skeleton/SkeletonPose.h"

#include <array>
#include <optional>

namespace quorvel {
namespace {

// Leg locking needs feet near the floor at the standing calibration.
constexpr double kMaxLockingAnkleHeightM = 0.12;

// An invalid slot keeps the frame's default keypoint, while its confidence is copied either way.
BodyKeypointFrame ToFrame(const ReconstructedBody& body) {
  BodyKeypointFrame frame;
  for (std::size_t k = 0; k < kBodyKeypointCount; ++k) {
    if (body.slots[k].valid) frame.keypoints[k] = body.slots[k];
    frame.weights[k] = body.confidences[k];
  }
  return frame;
}

// Keypoints the filter left invalid are reset to a default Keypoint3D, so the lane keeps no old
// coordinates from the raw input in those slots.
void WriteBack(const BodyKeypointFrame& frame, ReconstructedBody& body) {
  for (std::size_t k = 0; k < kBodyKeypointCount; ++k) {
    body.slots[k] = frame.keypoints[k].valid ? frame.keypoints[k] : Keypoint3D{};
    body.confidences[k] = static_cast<float>(frame.weights[k]);
  }
}

// The lane stores both hands in one flat array: left at 0 to kHandKeypointCount - 1, right
// directly after. Right keypoint 3 is therefore slot kHandKeypointCount + 3, and the hand
// WriteBack uses the same layout.
HandKeypointFrame ToFrame(const ReconstructedHands& hands) {
  HandKeypointFrame frame;
  for (std::size_t k = 0; k < kHandKeypointCount; ++k) {
    frame.left[k] = hands.slots[k];
    frame.right[k] = hands.slots[kHandKeypointCount + k];
    frame.left_weights[k] = hands.confidences[k];
    frame.right_weights[k] = hands.confidences[kHandKeypointCount + k];
  }
  return frame;
}

void WriteBack(const HandKeypointFrame& frame, ReconstructedHands& hands) {
  for (std::size_t k = 0; k < kHandKeypointCount; ++k) {
    hands.slots[k] = frame.left[k];
    hands.slots[kHandKeypointCount + k] = frame.right[k];
    hands.confidences[k] = static_cast<float>(frame.left_weights[k]);
    hands.confidences[kHandKeypointCount + k] = static_cast<float>(frame.right_weights[k]);
  }
}

}  // namespace

AnimateSettings AnimateSettingsFrom(const PipelineConfig& config) {
  // The values are matched to the AnimateSettings fields by position, so both orders must change
  // together.
  return {config.body_solver,
          config.bone_length_constraint,
          config.foot_contact,
          config.leg_ik,
          config.joint_limiter,
          config.smoothing};
}

// Everything built on the first solving step; the skeleton is held here so the solvers that
// point into it stay valid.
struct AnimateNode::Solvers {
  // Must stay declared before the pose: members are initialized in declaration order, and the pose
  // is constructed from this skeleton.
  std::shared_ptr<const Skeleton> skeleton;
  // Kept between steps and edited in place by the solvers; the lane receives a copy at the end of
  // a solve.
  SkeletonPose pose;
  std::optional<BodySolver> body_solver;
  std::optional<velkorn::HandSolver> hand_solver;
  std::optional<HandRigPair> hand_rigs;
  std::optional<BodyKeypointFilter> body_filter;
  std::optional<BodyKeypointFilter> arm_filter;
  std::optional<HandKeypointFilter> hand_filter;
  BoneLengthConstraint bone_lengths;
  std::optional<FootContactDetector> contacts;
  std::optional<FootContactSolver> feet;
  bool leg_locking = false;
  std::optional<JointLimiter> body_limiter;
  std::optional<JointLimiter> hand_limiter;
  // Meaningful only once has_previous_time is true.
  double previous_time_s = 0.0;
  bool has_previous_time = false;
  double last_dt = 0.0;

  // Dereferences the session's retargeting data without a check, so Process tests for it before
  // constructing this.
  Solvers(const AnimateSettings& settings,
          std::shared_ptr<const Skeleton> actor_skeleton,
          const MocapSessionState& session)
      : skeleton(std::move(actor_skeleton)), pose(*skeleton) {
    const RetargetingData& calibration = *session.retargeting;
    body_solver.emplace(*skeleton, calibration, settings.body_solver);
    hand_solver.emplace(*skeleton);
    hand_rigs.emplace(*skeleton, session.hand_pose.transition_s);

    const SmoothingConfig& smoothing = settings.smoothing;
    body_filter.emplace(
        smoothing.body_root, smoothing.body_limb, smoothing.body_extremity, smoothing.d_cutoff);
    body_filter->hold_time = smoothing.hold_missing_s;
    // The arm filter shares the root setting and the derivative cutoff with the body filter and
    // differs in its limb and extremity settings.
    if (NeedsArmFilter(smoothing)) {
      arm_filter.emplace(
          smoothing.body_root, smoothing.arm_limb, smoothing.arm_extremity, smoothing.d_cutoff);
      arm_filter->hold_time = smoothing.hold_missing_s;
    }
    hand_filter.emplace(smoothing.hand, smoothing.d_cutoff);
    hand_filter->left_hold_time = smoothing.hold_missing_s;
    hand_filter->right_hold_time = smoothing.hold_missing_s;

    const BoneLengthConstraintConfig& constraint = settings.bone_length_constraint;
    bone_lengths.mode = constraint.mode;
    bone_lengths.iterations = constraint.iterations;
    bone_lengths.stiffness = constraint.stiffness;
    bone_lengths.before_smoothing = constraint.before_smoothing;
    bone_lengths.target_lengths = calibration.actor_bone_lengths;

    contacts.emplace(settings.foot_contact, calibration);
    // A copy, because the ankle test below may override the enabled flag. With calibrated ankles
    // at 0.08 m and 0.13 m the second fails the limit, so locking is off for both feet, not just
    // the higher one.
    LegIkConfig leg_ik = settings.leg_ik;
    leg_locking = leg_ik.enabled && calibration.ankle_height[0] < kMaxLockingAnkleHeightM &&
                  calibration.ankle_height[1] < kMaxLockingAnkleHeightM;
    leg_ik.enabled = leg_locking;
    feet.emplace(*skeleton, leg_ik);
    // Two limiters over separate joint sets, because body limits run before the foot update and
    // hand limits after the finger solve.
    body_limiter.emplace(*skeleton, settings.joint_limiter, kBodyJoints);
    hand_limiter.emplace(*skeleton, settings.joint_limiter, kHandJoints);
    LogLine(kLogInfo) << "[MocapPipeline] BoneSolver initialized, starting animation...";
  }

  // The smoothed and length-held body; the arm filter's elbows and wrists replace the body
  // filter's when it exists.
  BodyKeypointFrame Condition(const BodyKeypointFrame& raw, double t) {
    // Starts as a copy so that the constraint can write its result here while still reading the
    // raw frame.
    BodyKeypointFrame input = raw;
    if (bone_lengths.before_smoothing) bone_lengths.Apply(input, raw);
    BodyKeypointFrame filtered;
    body_filter->Filter(filtered, input, t);
    // The arm filter gets the whole frame, but just its elbow and wrist positions are taken over;
    // the weights stay those of the body filter.
    if (arm_filter) {
      BodyKeypointFrame arms;
      arm_filter->Filter(arms, input, t);
      for (std::size_t k : {kLeftElbow, kRightElbow, kLeftWrist, kRightWrist}) {
        filtered.keypoints[k] = arms.keypoints[k];
      }
    }
    // Lengths are constrained once per step, before or after smoothing. In the second case the
    // constraint also sees the elbows and wrists merged in from the arm filter.
    if (bone_lengths.before_smoothing) return filtered;
    BodyKeypointFrame constrained;
    bone_lengths.Apply(constrained, filtered);
    return constrained;
  }
};

AnimateNode::AnimateNode(const AnimateSettings& settings) : settings_(settings) {}

AnimateNode::~AnimateNode() = default;

bool AnimateNode::Built() const { return solvers_ != nullptr; }
// Before the solvers exist, this and the two accessors below report false or zero.
bool AnimateNode::HasArmFilter() const { return solvers_ && solvers_->arm_filter.has_value(); }
bool AnimateNode::LegLockingEnabled() const { return solvers_ && solvers_->leg_locking; }
double AnimateNode::LastDt() const { return solvers_ ? solvers_->last_dt : 0.0; }

void AnimateNode::Process(PipelineContext& context) {
  ActorLane& lane = context.Lane();
  if (lane.body.empty()) return;
  // Without an actor model there is no skeleton to pose.
  if (context.actor_model == nullptr || !context.actor_model->skeleton) return;
  auto& session = static_cast<MocapSessionState&>(*context.session);
  // Built once and then kept: a later change of the actor model's skeleton or of the calibration
  // does not reach these solvers.
  if (!solvers_) {
    if (!session.retargeting) return;
    solvers_ = std::make_unique<Solvers>(settings_, context.actor_model->skeleton, session);
  }
  Solvers& s = *solvers_;

  // Milliseconds to seconds: a stamp of 1500 becomes 1.5.
  const double t = static_cast<double>(lane.ts_ms) * 0.001;
  const BodyKeypointFrame body = s.Condition(ToFrame(lane.body.front()), t);
  WriteBack(body, lane.body.front());

  std::optional<HandKeypointFrame> hand_keypoints;
  if (!lane.hands.empty()) {
    HandKeypointFrame filtered;
    s.hand_filter->Filter(filtered, ToFrame(lane.hands.front()), t);
    // Copied before the offsets modify the filtered frame, so the finger solve below gets
    // positions that were not moved to the body's wrists.
    hand_keypoints = filtered;
    // The lane shows the hands on the body's wrists; the solver works on the hands as seen.
    HandKeypointOffsets::Apply(body, filtered);
    WriteBack(filtered, lane.hands.front());
  }

  const std::array<FootContactState, 2>& feet =
      s.contacts->Update(body, t, std::nullopt, std::nullopt);
  // Zero on the first solve, since there is no earlier time. After that it is the distance between
  // solved steps: 2.00 s following 1.96 s gives 0.04 s.
  const double dt = s.has_previous_time ? t - s.previous_time_s : 0.0;
  s.previous_time_s = t;
  s.has_previous_time = true;
  s.last_dt = dt;

  // Takes this step's contact weights, which is why contact detection has to come first.
  s.body_solver->Solve(body, s.pose, feet[0].weight, feet[1].weight, dt);
  for (std::size_t side = 0; side < 2; ++side) {
    lane.feet[side] = FootContact{feet[side].contact, static_cast<float>(feet[side].weight)};
  }
  // Limits come before the foot update, so the feet are adjusted on a pose whose body joints are
  // already limited.
  s.body_limiter->Apply(dt, s.pose);
  s.feet->Update(feet, t, s.pose);

  if (hand_keypoints) {
    s.hand_solver->Solve(*hand_keypoints, s.pose);
    s.hand_limiter->Apply(dt, s.pose);
    // Captured after the hand limits, so the wrists remembered for steps without hands are the
    // limited ones.
    s.hand_solver->CaptureWrists(s.pose);
  } else {
    // No hands this step: the solver still runs so that it holds the wrists it last saw.
    HandKeypointFrame missing;
    // Full weights go with keypoints left at their defaults.
    missing.left_weights.fill(1.0);
    missing.right_weights.fill(1.0);
    s.hand_solver->Solve(missing, s.pose);
  }

  const std::array<const HandShape*, 2> shapes = {FindHandShape(session.hand_pose.left),
                                                  FindHandShape(session.hand_pose.right)};
  // Applied last, on top of the solved fingers. The shapes are looked up again on each solve, so a
  // changed hand pose setting takes effect at the next one.
  ApplyHandShapes(*s.hand_rigs, shapes, dt, s.pose);
  lane.pose = s.pose;
}

}  // namespace quorvel
