/*
 * Corrects a solved pose in place so that planted feet stay put on the ground. The constructor
 * measures both legs on the rest pose. Each update then levels the feet and advances their locks,
 * lowers the pelvis for locked feet that would be out of reach, and finally moves each ankle to
 * its target through the leg IK. The order matters because the ankle height that grounds a foot
 * depends on the foot's orientation, and placement has to start from the lowered hips. The locks
 * carry state from frame to frame, whereas the pelvis offset is worked out anew.
 */
#include "pipeline/solve/FootContactSolver.h"

#include <algorithm>
#include <cmath>

namespace quorvel {
namespace {

constexpr double kPi = 3.141592653589793;

Eigen::Vector3d Normalised(const Eigen::Vector3d& v) {
  const double n2 = v.squaredNorm();
  return n2 > 0.0 ? Eigen::Vector3d(v / std::sqrt(n2)) : v;
}

// The shortest arc taking direction a onto direction b.
Eigen::Quaterniond RotationBetween(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
  return Eigen::Quaterniond::FromTwoVectors(a, b);
}

// Any unit direction across u, for when the preferred one vanishes.
Eigen::Vector3d FallbackAcross(const Eigen::Vector3d& u) {
  // The X axis serves unless u lies close to it, which keeps the cross product well away from
  // zero.
  return std::abs(u.x()) < 0.9 ? Normalised(u.cross(Eigen::Vector3d::UnitX()))
                               : Normalised(u.cross(Eigen::Vector3d::UnitY()));
}

// Rises linearly from 0 at lo to 1 at hi, so 0.45 between 0.35 and 0.55 gives 0.5; hi must be
// above lo.
double Ramp(double r, double lo, double hi) { return std::clamp((r - lo) / (hi - lo), 0.0, 1.0); }

// Sets a joint's global rotation through its local rotation; the local translation stays.
void SetGlobalRotation(SkeletonPose& pose, std::int32_t joint, const Eigen::Quaterniond& global) {
  const std::int32_t parent = pose.skeleton().JointAt(static_cast<std::size_t>(joint)).parent;
  const Eigen::Quaterniond parent_global =
      parent >= 0 ? pose.GlobalRotation(parent) : Eigen::Quaterniond::Identity();
  pose.SetLocal(
      joint, (parent_global.inverse() * global).normalized(), pose.LocalTranslation(joint));
}

}  // namespace

// The result depends on the foot's current orientation, so it has to be read after levelling.
// Callers subtract it from the ground height to get the ankle height that rests the foot on the
// floor: ground 0.02 and offset -0.08 give 0.10.
double FootLowestOffset(const LegChain& leg, SkeletonPose& pose) {
  const Eigen::Vector3d ankle = pose.GlobalPosition(leg.ankle);
  const double sole = (pose.GlobalRotation(leg.ankle) * leg.sole_offset).z();
  const double toe = pose.GlobalPosition(leg.toe).z() - ankle.z();
  const double toe_end = leg.toe_end >= 0 ? pose.GlobalPosition(leg.toe_end).z() - ankle.z() : toe;
  return std::min({sole, toe, toe_end});
}

FootContactSolver::FootContactSolver(const Skeleton& skeleton, const LegIkConfig& settings)
    : skeleton_(&skeleton), settings_(settings) {
  SkeletonPose rest(skeleton);
  const StandardJointNames& names = skeleton.StandardNames();
  for (int leg = 0; leg < 2; ++leg) {
    LegChain& chain = chains_[leg];
    // The ids run hip, knee, ankle, toe from 14 on the left and from 18 on the right.
    const std::int32_t first = leg == 0 ? 14 : 18;
    chain.hip = skeleton.JointIndex(names.at(first));
    chain.knee = skeleton.JointIndex(names.at(first + 1));
    chain.ankle = skeleton.JointIndex(names.at(first + 2));
    chain.toe = skeleton.JointIndex(names.at(first + 3));
    for (std::size_t j = 0; j < skeleton.JointCount(); ++j) {
      if (skeleton.JointAt(j).parent == chain.toe) {
        chain.toe_end = static_cast<std::int32_t>(j);
        break;
      }
    }
    const Eigen::Vector3d h = rest.GlobalPosition(chain.hip);
    const Eigen::Vector3d k = rest.GlobalPosition(chain.knee);
    const Eigen::Vector3d a = rest.GlobalPosition(chain.ankle);
    const Eigen::Vector3d t = rest.GlobalPosition(chain.toe);
    const Eigen::Vector3d e = chain.toe_end >= 0 ? rest.GlobalPosition(chain.toe_end) : t;
    const Eigen::Quaterniond ankle_rotation = rest.GlobalRotation(chain.ankle);
    const Eigen::Quaterniond hip_rotation = rest.GlobalRotation(chain.hip);
    chain.thigh_length = (k - h).norm();
    chain.shin_length = (a - k).norm();
    chain.ground_height = std::min(e.z(), t.z());
    chain.sole_offset =
        ankle_rotation.inverse() * Eigen::Vector3d(0.0, 0.0, chain.ground_height - a.z());
    chain.foot_up = ankle_rotation.inverse() * Eigen::Vector3d::UnitZ();
    const Eigen::Vector3d d = Normalised(k - h);
    // The ankle-to-toe direction with its part along the thigh removed, so the knee is taken to
    // bend the way the foot points.
    const Eigen::Vector3d v = (e - a) - d.dot(e - a) * d;
    const Eigen::Vector3d pole = v.norm() > 1e-6 ? Normalised(v) : FallbackAcross(d);
    chain.knee_pole = hip_rotation.inverse() * pole;
  }
}

// Falls smoothly from 1 at t = 0 through 0.5 at half the release time to 0 at its end. A release
// time of 0 or less gives 0 at once.
double FootContactSolver::Smooth(double t) const {
  const double s =
      settings_.release_time_s > 0.0 ? std::clamp(t / settings_.release_time_s, 0.0, 1.0) : 1.0;
  return 1.0 - s * s * (3.0 - 2.0 * s);
}

void FootContactSolver::Update(const std::array<FootContactState, 2>& states,
                               double time_s,
                               SkeletonPose& pose) {
  if (!settings_.enabled) return;
  // A time that runs backwards counts as no time passed, so blends and anchors never move in
  // reverse.
  const double dt = has_last_time_ ? std::max(0.0, time_s - last_time_) : 0.0;
  last_time_ = time_s;
  has_last_time_ = true;
  const std::array<double, 2> w = {std::clamp(states[0].weight, 0.0, 1.0),
                                   std::clamp(states[1].weight, 0.0, 1.0)};
  // Levelling turns the ankle joint without moving it, and both locks read their ankle before the
  // pelvis or a leg is moved, so they follow the body solve and not this frame's corrections.
  for (int leg = 0; leg < 2; ++leg) {
    if (settings_.level_planted_feet) LevelFoot(leg, w[leg], pose);
    UpdateLock(leg, states[leg], states[1 - leg].contact, dt, pose);
  }
  pelvis_offset_ = 0.0;
  const std::int32_t hips = skeleton_->JointIndex(skeleton_->StandardNames().at(0));
  for (int leg = 0; leg < 2; ++leg) {
    const LegChain& chain = chains_[leg];
    const FootLock& lock = locks_[leg];
    if (w[leg] < 0.001 || !lock.locked) continue;
    const Eigen::Vector3d h = pose.GlobalPosition(chain.hip);
    const Eigen::Vector3d a = pose.GlobalPosition(chain.ankle);
    const double g = chain.ground_height - FootLowestOffset(chain, pose);
    // The foot is pulled down by at most the configured amount, then weighted. An ankle at 0.15
    // with its floor height at 0.10, a limit of 0.02 and weight 0.5 aims for 0.14.
    const double z_t = a.z() + (std::max(a.z() - settings_.max_pull_down_m, g) - a.z()) * w[leg];
    const Eigen::Vector2d xy_t = a.head<2>() + (lock.lock_position - a.head<2>()) * w[leg];
    const double reach = (chain.thigh_length + chain.shin_length) * settings_.max_leg_extension;
    const double e = (xy_t - h.head<2>()).norm();
    // The hip may stand at most sqrt(reach² - e²) above the ankle target. With reach 0.8, e 0.48
    // and the target at 0.10 that is 0.74, so a hip at 0.80 asks for -0.06 times the weight. The
    // leg needing the larger drop decides. Beyond the horizontal reach no height would help, so
    // the leg is left out.
    if (e < reach) {
      pelvis_offset_ = std::min(
          pelvis_offset_, w[leg] * (std::max(g, z_t) + std::sqrt(reach * reach - e * e) - h.z()));
    }
  }
  if (pelvis_offset_ < 0.0) {
    Eigen::Vector3d translation = pose.LocalTranslation(hips);
    translation.z() += pelvis_offset_;
    pose.SetLocal(hips, pose.LocalRotation(hips), translation);
  }
  // Both feet are placed after the drop, which lowered their ankles too; each placement reads its
  // positions afresh.
  PlaceFoot(0, w[0], pose);
  PlaceFoot(1, w[1], pose);
}

void FootContactSolver::UpdateLock(
    int leg, const FootContactState& state, bool other_contact, double dt, SkeletonPose& pose) {
  FootLock& lock = locks_[leg];
  const Eigen::Vector2d a = pose.GlobalPosition(chains_[leg].ankle).head<2>();
  const double r =
      other_contact ? settings_.double_support_lock_drift_m : settings_.max_lock_drift_m;
  // Contact continues: the offset left from engaging fades out while the anchor holds. The anchor
  // is dragged only when the ankle strays beyond the drift radius, at limited speed. With radius
  // 0.05, ankle distance 0.08, speed 0.1 m/s and dt 0.02 it moves 0.002 of the excess 0.03.
  if (state.contact && lock.previous_contact && lock.locked) {
    lock.blend_time += dt;
    lock.offset = Smooth(lock.blend_time) * lock.start_offset;
    const Eigen::Vector2d to_ankle = a - lock.anchor;
    const double x = to_ankle.norm() - r;
    if (x > 0.0) {
      lock.anchor += to_ankle / to_ankle.norm() * std::min(dt * settings_.lock_follow_speed_m_s, x);
    }
    lock.lock_position = lock.anchor + lock.offset;
  } else if (state.contact) {
    // A foot that lands again before its release has finished keeps its present lock position
    // through the offset, so it does not jump. A fresh lock starts right at the ankle.
    lock.offset = lock.locked ? Eigen::Vector2d(lock.lock_position - a) : Eigen::Vector2d::Zero();
    lock.start_offset = lock.offset;
    lock.blend_time = 0.0;
    lock.anchor = a;
    lock.locked = true;
    lock.lock_position = a + lock.offset;
  } else if (lock.locked) {
    // The first frame without contact stores the gap between lock and ankle; later frames shrink
    // it, so the lock position glides back to the moving ankle.
    if (lock.previous_contact) {
      lock.offset = lock.lock_position - a;
      lock.start_offset = lock.offset;
      lock.blend_time = 0.0;
    } else {
      lock.blend_time += dt;
      lock.offset = Smooth(lock.blend_time) * lock.start_offset;
    }
    lock.lock_position = a + lock.offset;
    // The lock outlives the contact until the weight has faded, because placement ignores the lock
    // position of an unlocked foot.
    if (state.weight < 0.001) {
      lock.locked = false;
      lock.offset.setZero();
      lock.start_offset.setZero();
      lock.blend_time = 0.0;
    }
  }
  lock.previous_contact = state.contact;
}

void FootContactSolver::PlaceFoot(int leg, double w, SkeletonPose& pose) {
  const LegChain& chain = chains_[leg];
  FootLock& lock = locks_[leg];
  const Eigen::Vector3d h = pose.GlobalPosition(chain.hip);
  const Eigen::Vector3d a = pose.GlobalPosition(chain.ankle);
  const double g = chain.ground_height - FootLowestOffset(chain, pose);
  // An unlocked foot keeps its own position and can only be raised out of the ground below.
  Eigen::Vector3d target = a;
  if (lock.locked) {
    target.z() = a.z() + (std::max(a.z() - settings_.max_pull_down_m, g) - a.z()) * w;
    target.head<2>() = a.head<2>() + (lock.lock_position - a.head<2>()) * w;
  }
  target.z() = std::max(g, target.z());
  const Eigen::Vector3d o = target - a;
  const double length = o.norm();
  // Keeps the fade span positive even when the configured end does not exceed the start.
  const double end = std::max(settings_.fade_offset_start_m + 1e-6, settings_.fade_offset_end_m);
  const double q = (length - settings_.fade_offset_start_m) / (end - settings_.fade_offset_start_m);
  // Small corrections apply in full and large ones fade out, so a distant lock does not drag the
  // leg. With a start of 0.1 and an end of 0.3, a correction of 0.2 is halved.
  const double f = q > 1.0 ? 0.0 : 1.0 - std::max(0.0, q);
  lock.weight = w;
  const double reach = (target - h).norm();
  // Judged on the full target, before the fade shortens the move.
  lock.reachable = std::abs(chain.thigh_length - chain.shin_length) * 1.0001 + 1e-6 <= reach &&
                   reach <= (chain.thigh_length + chain.shin_length) * 0.9999;
  SolveLeg(leg, a + f * o, pose);
  lock.correction_m = (pose.GlobalPosition(chain.ankle) - a).norm();
}

void FootContactSolver::LevelFoot(int leg, double w, SkeletonPose& pose) const {
  const LegChain& chain = chains_[leg];
  const Eigen::Quaterniond ankle_rotation = pose.GlobalRotation(chain.ankle);
  const Eigen::Vector3d u = ankle_rotation * chain.foot_up;
  const double tilt = std::acos(std::clamp(u.z(), -1.0, 1.0)) * 180.0 / kPi;
  if (tilt < 0.001) return;
  const Eigen::Quaterniond level = RotationBetween(u, Eigen::Vector3d::UnitZ());
  const double end = std::max(settings_.level_fade_start_deg + 1e-6, settings_.level_fade_end_deg);
  const double q = (tilt - settings_.level_fade_start_deg) / (end - settings_.level_fade_start_deg);
  // The share of the levelling turn to apply: the contact weight, reduced as the tilt passes from
  // the fade's start to its end.
  double s = w * (q > 1.0 ? 0.0 : 1.0 - std::max(0.0, q));
  // A partly levelled foot can still dip below the ground, so the share is raised until it clears.
  // This also runs at weight 0, so a swinging foot with a sunken toe is turned as well.
  if (s < 1.0 && tilt < end) {
    const Eigen::Vector3d ankle = pose.GlobalPosition(chain.ankle);
    const Eigen::Vector3d toe = pose.GlobalPosition(chain.toe) - ankle;
    const Eigen::Vector3d tip =
        chain.toe_end >= 0 ? Eigen::Vector3d(pose.GlobalPosition(chain.toe_end) - ankle) : toe;
    const Eigen::Vector3d sole = ankle_rotation * chain.sole_offset;
    const auto low = [&](double x) {
      const Eigen::Quaterniond turn = Eigen::Quaterniond::Identity().slerp(x, level);
      return ankle.z() + std::min({(turn * sole).z(), (turn * toe).z(), (turn * tip).z()});
    };
    if (chain.ground_height - low(s) > 0.0001) {
      // Even a level foot would be underground here. Full levelling is the most rotation can do,
      // and the placement step raises the ankle for the rest.
      if (low(1.0) < chain.ground_height) {
        s = 1.0;
      } else {
        double lo = s;
        double hi = 1.0;
        // Twelve halvings narrow the range to 1/4096 of its width. Taking hi afterwards picks the
        // end that was tested as not below the ground.
        for (int i = 0; i < 12; ++i) {
          const double mid = (lo + hi) / 2.0;
          if (low(mid) < chain.ground_height) {
            lo = mid;
          } else {
            hi = mid;
          }
        }
        s = hi;
      }
    }
  }
  if (s < 0.001) return;
  // The turn is a world rotation, so it multiplies the ankle's global rotation from the left.
  SetGlobalRotation(
      pose, chain.ankle, Eigen::Quaterniond::Identity().slerp(s, level) * ankle_rotation);
}

void FootContactSolver::SolveLeg(int leg, const Eigen::Vector3d& target, SkeletonPose& pose) const {
  const LegChain& chain = chains_[leg];
  const Eigen::Vector3d h = pose.GlobalPosition(chain.hip);
  const Eigen::Vector3d k = pose.GlobalPosition(chain.knee);
  const Eigen::Vector3d a = pose.GlobalPosition(chain.ankle);
  const Eigen::Quaterniond ankle_rotation = pose.GlobalRotation(chain.ankle);
  const double f = (target - h).norm();
  if (f < 1e-6) return;
  const Eigen::Vector3d u = (target - h) / f;
  const Eigen::Vector3d pole_world = pose.GlobalRotation(chain.hip) * chain.knee_pole;
  const Eigen::Vector3d pole_across = pole_world - pole_world.dot(u) * u;
  Eigen::Vector3d p = pole_across.norm() > 1e-6 ? Normalised(pole_across) : FallbackAcross(u);
  const Eigen::Vector3d bend = (k - h) - (k - h).dot(u) * u;
  const double c = bend.norm();
  // The knee counts as bent backwards only when it stands off the hip-target line by more than 2 %
  // of the thigh; below that its direction is too uncertain.
  const bool flipped = c > 0.02 * chain.thigh_length && p.dot(bend) < 0.0;
  const double d = (target - a).norm();
  if (!flipped && d < 1e-6) return;
  // Slightly less than the straight leg. When the ankle has to move, the distance is clamped to
  // what the two bones can span: a thigh of 0.45 and a shin of 0.40 allow about 0.050 to 0.850.
  const double full = (chain.thigh_length + chain.shin_length) * 0.9999;
  const double g =
      d >= 1e-6
          ? std::clamp(f, std::abs(chain.thigh_length - chain.shin_length) * 1.0001 + 1e-6, full)
          : full;
  const Eigen::Vector3d goal = h + g * u;
  if (c > 1e-9) {
    const Eigen::Vector3d k_hat = bend / c;
    const double r = c / chain.thigh_length;
    // A strongly bent knee keeps its current direction and a nearly straight one takes the rest
    // pole. In between, the current direction counts only as far as it agrees with the pole: r =
    // 0.165 with full agreement weighs both equally.
    const double weight = std::max(Ramp(r, 0.35, 0.55),
                                   Ramp(r, 0.08, 0.25) * std::clamp(2.0 * p.dot(k_hat), 0.0, 1.0));
    const Eigen::Vector3d blended = (1.0 - weight) * p + weight * k_hat;
    // Opposite directions can cancel out, in which case the pole is kept.
    if (blended.norm() > 1e-6) p = Normalised(blended);
  }
  const double thigh2 = chain.thigh_length * chain.thigh_length;
  // Law of cosines for the knee's position along the hip-goal line. Thigh and shin of 0.5 with g =
  // 0.6 give 0.3 along and 0.4 across.
  const double along = (g * g + thigh2 - chain.shin_length * chain.shin_length) / (2.0 * g);
  const double across = std::sqrt(std::max(0.0, thigh2 - along * along));
  const Eigen::Vector3d knee_goal = h + along * u + across * p;
  const Eigen::Quaterniond hip_global =
      (RotationBetween(k - h, knee_goal - h) * pose.GlobalRotation(chain.hip)).normalized();
  SetGlobalRotation(pose, chain.hip, hip_global);
  // Turning the hip carried the knee and ankle along, so both are read again before the shin is
  // aimed at the goal.
  const Eigen::Vector3d k2 = pose.GlobalPosition(chain.knee);
  const Eigen::Vector3d a2 = pose.GlobalPosition(chain.ankle);
  const Eigen::Quaterniond knee_global =
      (RotationBetween(a2 - k2, goal - k2) * pose.GlobalRotation(chain.knee)).normalized();
  // The new local rotation is taken relative to the hip itself, as the ankle's is to the knee, so
  // each joint must be the direct child of the one before.
  pose.SetLocal(chain.knee,
                (hip_global.inverse() * knee_global).normalized(),
                pose.LocalTranslation(chain.knee));
  const Eigen::Quaterniond knee_now = pose.GlobalRotation(chain.knee);
  // Restores the world rotation saved before the leg moved, which would otherwise have turned with
  // the shin.
  pose.SetLocal(chain.ankle,
                (knee_now.inverse() * ankle_rotation).normalized(),
                pose.LocalTranslation(chain.ankle));
}

}  // namespace quorvel
