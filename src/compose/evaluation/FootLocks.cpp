/*
 * Replays a transition in steps of 1/60 s to learn which feet are held, then corrects the legs of
 * one blended pose. ApplyFootLocks builds a FootLockState at the later clip's start or copies a
 * kept one, advances it to the last step not after t and hands floor targets to the leg solver. In
 * a step each clip is sampled alone to judge its own contacts, while the blended root and
 * rotations give the position a lock records. Steps have to run in order without gaps, because
 * trackers, follower and locks carry over from the step before.
 */
#include "compose/evaluation/FootLocks.h"

#include "compose/evaluation/EvaluationCache.h"
#include "compose/evaluation/PerformanceSampling.h"
#include "core/PipelineConfig.h"
#include "pipeline/solve/FootContactSolver.h"
#include "takes/HandShapeApplier.h"

#include <algorithm>

namespace quorvel {
namespace {

// Track divides by this to get a speed, so it has to match the n / 60 spacing of step_time in
// ApplyFootLocks; changing one alone would scale the measured speeds.
constexpr double kStep_s = 1.0 / 60.0;
// Contact hysteresis of a clip's own foot: speeds on the floor in m/s, heights above the rest
// height in metres.
constexpr double kLeaveSpeed = 0.6;
constexpr double kLeaveHeight = 0.07;
constexpr double kEnterSpeed = 0.25;
constexpr double kEnterHeight = 0.04;
// Locks form up to a second after the transition; a release fades over 0.2 s.
constexpr double kLockAfter_s = 1.0;
constexpr double kFade_s = 0.2;
// A hold needing more correction than the start fades out until the end.
constexpr double kPullFull_m = 0.2;
constexpr double kPullNone_m = 0.32;

// The foot joint's position by forward kinematics along the chain from `root`, each joint
// turned by rotation(k) for chain index k ≥ 1.
template <class Rotation>
Eigen::Vector3d ChainFoot(const Skeleton& skeleton,
                          const std::vector<std::int32_t>& chain,
                          const Eigen::Matrix4d& root,
                          Rotation rotation) {
  // The root matrix already holds joint 0's rotation and position, which is why the loop starts at
  // chain index 1.
  Eigen::Vector3d position = root.topRightCorner<3, 1>();
  Eigen::Quaterniond current(Eigen::Matrix3d(root.topLeftCorner<3, 3>()));
  for (std::size_t k = 1; k < chain.size(); ++k) {
    // The offset is turned by the ancestors' rotations before the joint's own is multiplied in, so
    // the foot's own rotation has no effect on the result.
    position +=
        current *
        Eigen::Vector3d(
            skeleton.JointAt(static_cast<std::size_t>(chain[k])).rest.topRightCorner<3, 1>());
    current = current * rotation(k);
  }
  return position;
}

// Uses the clip's raw root, without placement, follower or offset, so contact is judged on the
// clip's own motion and not on the blend.
Eigen::Vector3d OwnFoot(const Skeleton& skeleton,
                        const FootLockLeg& leg,
                        const LegSample& sample,
                        int index) {
  const std::vector<Eigen::Quaterniond>& rotations =
      sample.rotations[static_cast<std::size_t>(index)];
  return ChainFoot(skeleton, leg.chain, sample.root, [&](std::size_t k) { return rotations[k]; });
}

// Compares the foot with the position of the previous call, so calls must be one step apart. Speed
// counts floor movement alone; vertical movement shows up through the height.
void Track(FootTracker& tracker, const Eigen::Vector3d& foot, double reference_height) {
  const Eigen::Vector2d position = foot.head<2>();
  const double speed = tracker.set ? (position - tracker.position).norm() / kStep_s : 0.0;
  const double height = foot.z() - reference_height;
  if (tracker.contact) {
    // Either limit ends a contact, while both must be met to start one.
    if (speed > kLeaveSpeed || height > kLeaveHeight) tracker.contact = false;
  } else if (speed <= kEnterSpeed && height <= kEnterHeight) {
    tracker.contact = true;
  }
  tracker.position = position;
  tracker.height = height;
  tracker.set = true;
}

// Stores a position without deciding contact. The first Track then measures a real speed; without
// it the speed would count as 0 and a foot swinging low over the floor would start as planted.
void Preset(FootTracker& tracker, const Eigen::Vector3d& foot, double reference_height) {
  tracker.position = foot.head<2>();
  tracker.height = foot.z() - reference_height;
  tracker.set = true;
}

}  // namespace

LegSample SampleLegs(const ClipRecord& record,
                     const std::array<std::vector<std::int32_t>, 2>& chains,
                     double t) {
  LegSample sample;
  // The identity rotations are still sized to the chains, since ChainFoot indexes them by chain
  // position.
  if (!record.performance || record.performance->FrameCount() == 0 ||
      record.performance->rot.size() < record.performance->FrameCount()) {
    for (int leg = 0; leg < 2; ++leg) {
      sample.rotations[static_cast<std::size_t>(leg)].assign(
          chains[static_cast<std::size_t>(leg)].size(), Eigen::Quaterniond::Identity());
    }
    return sample;
  }
  const double source = record.SourceTime(t);
  sample.root = RootMatrixAt(*record.performance, source);
  const FrameBracket bracket = BracketFrames(*record.performance, source);
  for (std::size_t leg = 0; leg < 2; ++leg) {
    sample.rotations[leg].reserve(chains[leg].size());
    for (const std::int32_t joint : chains[leg]) {
      sample.rotations[leg].push_back(
          JointRotationAt(*record.performance, bracket, static_cast<std::size_t>(joint))
              .normalized());
    }
  }
  return sample;
}

std::optional<std::array<FootLockLeg, 2>> FootLockLegs(const Skeleton& skeleton) {
  const StandardJointNames& names = skeleton.StandardNames();
  // All eight ids must resolve to joints, although the chains below start from just 16 and 20.
  for (std::int32_t id = 14; id <= 21; ++id) {
    const auto found = names.find(id);
    if (found == names.end() || !skeleton.HasJoint(found->second)) return std::nullopt;
  }
  std::array<FootLockLeg, 2> legs;
  SkeletonPose rest(skeleton);
  for (int leg = 0; leg < 2; ++leg) {
    const std::int32_t foot = skeleton.JointIndex(names.at(leg == 0 ? 16 : 20));
    std::vector<std::int32_t> chain;
    for (std::int32_t joint = foot; joint >= 0;
         joint = skeleton.JointAt(static_cast<std::size_t>(joint)).parent) {
      chain.push_back(joint);
      // A chain longer than the joint count has visited some joint twice, so this ends the walk on
      // a parent cycle.
      if (chain.size() > skeleton.JointCount()) return std::nullopt;
    }
    std::reverse(chain.begin(), chain.end());
    // ChainFoot places the chain with the root matrix, which stands for joint 0; a chain hanging
    // from another joint would be placed wrongly.
    if (chain.front() != 0) return std::nullopt;
    FootLockLeg& out = legs[static_cast<std::size_t>(leg)];
    out.chain = std::move(chain);
    out.reference_height = rest.GlobalPosition(foot).z();
  }
  return legs;
}

// Needs i of at least 1. The state keeps pointers into `records` and to `skeleton`, so both must
// outlive it or be replaced through Rebind.
FootLockState::FootLockState(const std::vector<ClipRecord>& records,
                             std::size_t i,
                             const Skeleton& skeleton,
                             std::array<FootLockLeg, 2> legs)
    : earlier_(&records[i - 1]),
      later_(&records[i]),
      skeleton_(&skeleton),
      follower_(RootFollower::Start(records[i - 1], records[i], skeleton)),
      legs_(std::move(legs)) {}

void FootLockState::Rebind(const std::vector<ClipRecord>& records,
                           std::size_t i,
                           const Skeleton& skeleton) {
  earlier_ = &records[i - 1];
  later_ = &records[i];
  skeleton_ = &skeleton;
  follower_.Rebind(records[i - 1], records[i], skeleton);
}

Eigen::Vector2d FootLockState::Fade(const FootLockLeg& leg, double x) const {
  // Halfway through, 0.1 s after the release, passed is 0.5 and Smoothstep gives 0.5, so an offset
  // of 0.04 m has shrunk to 0.02 m. The default release time lies so far back that a leg never
  // released gets zero.
  const double passed = (x - leg.release_time) / kFade_s;
  if (!(passed < 1.0)) return Eigen::Vector2d::Zero();
  return leg.release_offset * (1.0 - Smoothstep(passed));
}

Eigen::Matrix4d FootLockState::RootAt(double x,
                                      double w,
                                      const LegSample& earlier,
                                      const LegSample& later) const {
  // From the end on the later clip stands alone under its `after` placement; until then its
  // `before` placement is blended with the earlier clip's. The follower must already be stepped to
  // x, as its correction is read here.
  if (!(x < later_->transition_end)) return later_->after * later.root;
  const Eigen::Matrix4d blend =
      BlendPlacement(earlier_->PlacementAt(x) * earlier.root, later_->before * later.root, w);
  return OffsetBlendAt(*later_->clip, w) * FollowerCorrection(follower_, blend, *skeleton_) * blend;
}

void FootLockState::Step(double x, bool first) {
  const double end = later_->transition_end;
  const double w = TransitionWeight(x, later_->Start(), end);
  const std::array<std::vector<std::int32_t>, 2> chains = {legs_[0].chain, legs_[1].chain};
  const LegSample earlier = SampleLegs(*earlier_, chains, x);
  const LegSample later = SampleLegs(*later_, chains, x);
  const Eigen::Matrix4d root = RootAt(x, w, earlier, later);
  const bool blending = x < end;
  for (int index = 0; index < 2; ++index) {
    FootLockLeg& leg = legs_[static_cast<std::size_t>(index)];
    const std::vector<Eigen::Quaterniond>& e = earlier.rotations[static_cast<std::size_t>(index)];
    const std::vector<Eigen::Quaterniond>& l = later.rotations[static_cast<std::size_t>(index)];
    const Eigen::Vector3d foot = ChainFoot(*skeleton_, leg.chain, root, [&](std::size_t k) {
      return blending ? SlerpShortest(e[k], l[k], w) : l[k];
    });
    // The presets need samples one step before x, so that the Track calls below see a full step of
    // movement.
    if (first) {
      Preset(leg.earlier,
             OwnFoot(*skeleton_, leg, SampleLegs(*earlier_, chains, x - kStep_s), index),
             leg.reference_height);
      Preset(leg.later,
             OwnFoot(*skeleton_, leg, SampleLegs(*later_, chains, x - kStep_s), index),
             leg.reference_height);
    }
    Track(leg.earlier, OwnFoot(*skeleton_, leg, earlier, index), leg.reference_height);
    Track(leg.later, OwnFoot(*skeleton_, leg, later, index), leg.reference_height);
    // The clips vote by blend weight: at w = 0.3 a foot planted in the earlier clip alone scores
    // 0.7 and counts as contact, one planted in the later clip alone scores 0.3 and does not.
    const bool contact = blending ? (1.0 - w) * (leg.earlier.contact ? 1.0 : 0.0) +
                                            w * (leg.later.contact ? 1.0 : 0.0) >=
                                        0.5
                                  : leg.later.contact;
    if (contact && x < end + kLockAfter_s) {
      if (!leg.locked) {
        // A foot planted again during a fade is locked where the fade has put it; locking at the
        // bare animated position would make it jump.
        leg.lock_position = foot.head<2>() + Fade(leg, x);
        leg.locked = true;
      }
    } else if (leg.locked) {
      // At the moment of release Fade returns this whole offset, so the foot starts easing back
      // from its locked place.
      leg.release_offset = leg.lock_position - foot.head<2>();
      leg.release_time = x;
      leg.locked = false;
    }
  }
}

void FootLockState::Advance(double x) {
  // The follower goes first because RootAt reads it in the step that follows. After the
  // transition's end the root no longer depends on it.
  if (x <= later_->transition_end) follower_.Step(x);
  Step(x, false);
}

void ApplyFootLocks(const std::vector<ClipRecord>& records,
                    std::size_t i,
                    const Skeleton& skeleton,
                    SkeletonPose& pose,
                    double t,
                    EvaluationCache* cache) {
  if (i == 0 || i >= records.size() || !records[i - 1].performance || !records[i].performance) {
    return;
  }
  std::optional<std::array<FootLockLeg, 2>> legs = FootLockLegs(skeleton);
  if (!legs) return;
  const double start = records[i].Start();
  // Times are computed from the step number and not summed up, so a resumed run meets the same
  // bits as one simulated from the start.
  const auto step_time = [start](int n) { return start + static_cast<double>(n) / 60.0; };

  LockRun* run = cache != nullptr ? &cache->Locks(records, i, skeleton, *legs) : nullptr;
  std::optional<FootLockState> state;
  int n = 0;
  if (run != nullptr && !run->states.empty()) {
    // Walks back to the latest kept state not after t, for the kept run may reach further than
    // this call. State 0 is accepted even when t lies before the start.
    int kept = static_cast<int>(run->states.size()) - 1;
    while (kept > 0 && !(step_time(kept) <= t)) --kept;
    // Works on a copy, so the kept states stay as they were; the copy's pointers are those of an
    // earlier call until Rebind.
    state = run->states[static_cast<std::size_t>(kept)];
    state->Rebind(records, i, skeleton);
    n = kept;
  } else {
    state.emplace(records, i, skeleton, std::move(*legs));
    state->Step(start, true);
    if (run != nullptr) run->Keep(0, *state);
  }
  while (n < kMaxTransitionSteps) {
    const double x = step_time(n + 1);
    // With t 0.025 s after the start, step 1 (0.0167 s) is taken and step 2 (0.0333 s) ends the
    // loop.
    if (!(x <= t)) break;
    state->Advance(x);
    ++n;
    if (run != nullptr) run->Keep(n, *state);
  }

  const FootContactSolver solver(skeleton, LegIkConfig{});
  for (int index = 0; index < 2; ++index) {
    const FootLockLeg& leg = state->legs()[static_cast<std::size_t>(index)];
    const Eigen::Vector3d ankle = pose.GlobalPosition(leg.chain.back());
    // The lock state is that of the last step, but a fade is evaluated at t itself and so moves
    // smoothly between steps.
    const Eigen::Vector2d target =
        leg.locked ? leg.lock_position : Eigen::Vector2d(ankle.head<2>() + state->Fade(leg, t));
    const Eigen::Vector2d off = target - ankle.head<2>();
    const double distance = off.norm();
    // Skips a foot already in place, and a distance that is NaN.
    if (!(distance >= 1e-9)) continue;
    double weight = 1.0;
    if (distance > kPullFull_m) {
      // A pull of 0.26 m lies halfway between the two limits: weight 0.5, so the foot moves 0.13 m
      // toward the hold.
      weight = distance < kPullNone_m ? 1.0 - (distance - kPullFull_m) / (kPullNone_m - kPullFull_m)
                                      : 0.0;
    }
    // A hold that gives way entirely leaves the leg as the blend made it.
    if (!(weight > 0.0)) continue;
    const Eigen::Vector2d floor = ankle.head<2>() + off * weight;
    // The ankle keeps the height the pose gave it; the hold acts on the floor plane alone.
    solver.SolveLeg(index, Eigen::Vector3d(floor.x(), floor.y(), ankle.z()), pose);
  }
}

}  // namespace quorvel
