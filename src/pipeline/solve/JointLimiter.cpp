/*
 * Turns joint names and the rest pose into a list of limits, then applies them to one pose after
 * another. Construction finds each joint's table row, scales it to radians and derives the twist
 * and bend axes from child offsets, the palm or the shin. Apply clamps the angle from rest first,
 * then twist and bend, then the speed against its own last output. Poses must therefore arrive in
 * time order, with Reset called at a break.
 */
#include "pipeline/solve/JointLimiter.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {
namespace {

constexpr double kPi = 3.141592653589793;

// One row of the limit table, in degrees and degrees per second before scaling.
struct LimitRow {
  double max_angle = 0.0;
  double max_speed = 0.0;
  std::optional<double> twist;
  double bend_min = 0.0;
  double bend_max = 0.0;
  bool has_bend_range = false;
  double side = 0.0;
  bool side_reduce = false;
};

bool Contains(std::string_view name, std::string_view word) {
  return name.find(word) != std::string_view::npos;
}

LimitRow Row(double angle, double speed) { return {angle, speed, std::nullopt}; }

LimitRow Row(double angle,
             double speed,
             double twist,
             double bend_min,
             double bend_max,
             double side,
             bool side_reduce) {
  return {angle, speed, twist, bend_min, bend_max, true, side, side_reduce};
}

// The limits of a joint by the first word of the table its name contains; none for the hips
// and for names that contain no word.
std::optional<LimitRow> ClassifyJoint(std::string_view name) {
  if (Contains(name, "Hips")) return std::nullopt;
  if (Contains(name, "Spine")) return Row(35, 300);
  if (Contains(name, "Neck")) return Row(75, 600);
  if (Contains(name, "Head")) return Row(75, 600);
  if (Contains(name, "Shoulder")) return Row(40, 450);
  // Tested before "Arm", which "ForeArm" also contains; "UpLeg" precedes "Leg" for the same
  // reason.
  if (Contains(name, "ForeArm")) {
    LimitRow row = Row(160, 1200);
    // Twist without a bend range: the forearm's swing is held by max_angle alone.
    row.twist = 70;
    return row;
  }
  if (Contains(name, "Arm")) return Row(180, 1200);
  if (Contains(name, "UpLeg")) return Row(130, 900);
  if (Contains(name, "Leg")) return Row(165, 900);
  if (Contains(name, "Toe")) return Row(60, 600);
  if (Contains(name, "Foot")) return Row(75, 600, 25, -50, 30, 15, false);
  const std::size_t hand = name.find("Hand");
  if (hand == std::string_view::npos) return std::nullopt;
  // What follows "Hand" tells the wrist from the digits: "LeftHand" leaves nothing,
  // "LeftHandIndex1" leaves "Index1", whose last character picks the row.
  const std::string_view after = name.substr(hand + 4);
  if (after.empty()) return Row(90, 900);  // the wrist
  const char last = name.back();
  if (Contains(after, "Thumb")) {
    if (last == '1') return Row(45, 900, 8, -2, 20, 3, false);
    if (last == '2') return Row(80, 1200, 10, -8, 50, 8, true);
    return Row(110, 1200, 8, -15, 85, 8, false);
  }
  if (last == '1') {
    if (Contains(name, "Index")) return Row(110, 1200, 12, -5, 100, 15, true);
    return Row(110, 1200, 10, -5, 100, 10, true);
  }
  if (last == '3') return Row(110, 1200, 8, 0, 80, 8, false);
  return Row(110, 1200, 8, 0, 110, 8, false);
}

bool InJointSet(std::string_view name, std::int32_t joint_set) {
  if (joint_set == kBodyJoints) return !Contains(name, "Hand");
  if (joint_set == kHandJoints) return Contains(name, "Hand");
  return true;
}

// Length of a quaternion's vector part; tiny lengths are recomputed without underflow.
double VectorNorm(const Eigen::Vector3d& v) {
  const double n = std::sqrt(v.squaredNorm());
  return n < 2.220446049250313e-16 ? v.stableNorm() : n;
}

// Angle in [0, pi] of a rotation and its unit axis, the axis taking the sign of w; (1, 0, 0)
// for no rotation.
struct AngleAxis {
  double angle = 0.0;
  Eigen::Vector3d axis = Eigen::Vector3d::UnitX();
};

AngleAxis AngleAxisOf(const Eigen::Quaterniond& q) {
  const Eigen::Vector3d v = q.vec();
  const double n = VectorNorm(v);
  AngleAxis result;
  if (n == 0.0) return result;
  // The absolute w picks the shorter of the two ways round. A turn of 200 degrees about Z has w =
  // -0.174 and comes out as 160 degrees about -Z.
  result.angle = 2.0 * std::atan2(n, std::abs(q.w()));
  result.axis = (q.w() < 0.0 ? -v : v) / n;
  return result;
}

double AngleOf(const Eigen::Quaterniond& q) {
  return 2.0 * std::atan2(VectorNorm(q.vec()), std::abs(q.w()));
}

Eigen::Quaterniond AboutAxis(const Eigen::Vector3d& unit_axis, double angle) {
  const double half = angle / 2.0;
  const Eigen::Vector3d v = unit_axis * std::sin(half);
  return Eigen::Quaterniond(std::cos(half), v.x(), v.y(), v.z());
}

// The first joint whose name ends with `side` + `suffix`.
std::optional<std::int32_t> FindSideJoint(const Skeleton& skeleton,
                                          std::string_view side,
                                          std::string_view suffix) {
  // Matching the end of the name allows any prefix and keeps "LeftHand" from finding
  // "LeftHandIndex1".
  const std::string ending = std::string(side) + std::string(suffix);
  for (std::size_t i = 0; i < skeleton.JointCount(); ++i) {
    const std::string& name = skeleton.JointAt(i).name;
    if (name.size() >= ending.size() &&
        name.compare(name.size() - ending.size(), ending.size(), ending) == 0) {
      return static_cast<std::int32_t>(i);
    }
  }
  return std::nullopt;
}

// The rest-pose palm normal (towards the palm side) that gives the thumbs and fingers their bend
// axes. Fingers take it too, not the thumb-to-pinky direction: that direction lies across the
// palm, so the bend axis made from it would be the palm normal and a curl would be limited as
// a side swing.
struct HandHints {
  std::optional<Eigen::Vector3d> palm_normal;
};

HandHints MakeHandHints(const Skeleton& skeleton, SkeletonPose& rest, std::string_view side) {
  HandHints hints;
  const auto hand = FindSideJoint(skeleton, side, "Hand");
  const auto index = FindSideJoint(skeleton, side, "HandIndex1");
  const auto pinky = FindSideJoint(skeleton, side, "HandPinky1");
  const auto thumb = FindSideJoint(skeleton, side, "HandThumb2");
  if (hand && index && pinky && thumb) {
    const Eigen::Vector3d h = rest.GlobalPosition(*hand);
    const Eigen::Vector3d i = rest.GlobalPosition(*index);
    const Eigen::Vector3d p = rest.GlobalPosition(*pinky);
    const Eigen::Vector3d t = rest.GlobalPosition(*thumb);
    Eigen::Vector3d n = (i - h).cross(p - h);
    // Joints in one line span no plane, so there is no normal; the digits of that hand then get no
    // bend limits.
    if (n.norm() >= 1e-9) {
      const double d = (t - h).dot(n);
      if (std::abs(d) >= 1e-12) {
        // The cross product points to opposite sides on the left and right hand. The thumb settles
        // the sign; one lying in the plane of the palm cannot, and the hint stays empty.
        if (d <= 0.0) n = -n;
        hints.palm_normal = n.normalized();
      }
    }
  }
  return hints;
}

}  // namespace

Eigen::Quaterniond ClampSwingTwist(const JointLimit& limit, const Eigen::Quaterniond& e) {
  const Eigen::Vector3d& a = limit.twist_axis;
  const Eigen::Vector3d twist_vec = a * a.dot(e.vec());
  // Projecting the vector part onto the axis and keeping w gives the twist. What remains, e *
  // t^-1, is the swing, so e is the twist first and then the swing.
  Eigen::Quaterniond t(e.w(), twist_vec.x(), twist_vec.y(), twist_vec.z());
  // A half turn about an axis across the bone has no defined twist; it is taken as pure swing.
  if (t.coeffs().norm() < 1e-9) {
    t = Eigen::Quaterniond::Identity();
  } else {
    t.normalize();
  }
  Eigen::Quaterniond w = (e * t.conjugate()).normalized();
  double theta = 2.0 * std::atan2(a.dot(t.vec()), t.w());
  // Twice atan2 reaches beyond half a turn. A twist of 350 degrees must become -10 before the
  // clamp, or a limit of 70 would turn it into 70.
  if (theta > kPi) theta -= 2.0 * kPi;
  if (theta < -kPi) theta += 2.0 * kPi;
  theta = std::clamp(theta, -limit.twist_limit, limit.twist_limit);
  if (limit.has_bend) {
    const AngleAxis swing = AngleAxisOf(w);
    // The swing as a vector of axis times angle. It has no part along the twist axis, so b1 and b2
    // describe it fully and can be clamped separately.
    const Eigen::Vector3d v = swing.axis * swing.angle;
    const Eigen::Vector3d& b1 = limit.bend_axis;
    const Eigen::Vector3d b2 = a.cross(b1);
    const double bend = std::clamp(v.dot(b1), limit.bend_min, limit.bend_max);
    double f = 0.0;
    if (limit.bend_max > 1e-6 && limit.side_reduce) {
      f = std::clamp(bend / limit.bend_max, 0.0, 1.0);
    }
    // For an index finger's first joint bent 50 of its 100 degrees, f is 0.5 and the side limit
    // falls from 15 to 15 * 0.575 = 8.6 degrees. At full bend 15% is left; a backward bend keeps
    // the full width.
    const double r = limit.side_limit * (1.0 - 0.85 * f);
    const double side = std::clamp(v.dot(b2), -r, r);
    const Eigen::Vector3d limited = bend * b1 + side * b2;
    const double length = limited.norm();
    w = length < 1e-9 ? Eigen::Quaterniond::Identity() : AboutAxis(limited / length, length);
  }
  return (w * AboutAxis(a, theta)).normalized();
}

JointLimiter::JointLimiter(const Skeleton& skeleton,
                           const JointLimiterConfig& settings,
                           std::int32_t joint_set)
    : settings_(settings) {
  // The scale applies to angles and speeds alike. Its floor keeps every limit from turning
  // negative, which would put the clamps' bounds in the wrong order.
  const double s = std::max(0.001, settings.limit_scale) * kPi / 180.0;
  SkeletonPose rest(skeleton);
  const HandHints left = MakeHandHints(skeleton, rest, "Left");
  const HandHints right = MakeHandHints(skeleton, rest, "Right");
  const std::size_t count = skeleton.JointCount();
  for (std::size_t b = 0; b < count; ++b) {
    const SkeletonJoint& joint = skeleton.JointAt(b);
    if (!InJointSet(joint.name, joint_set)) continue;
    const std::optional<LimitRow> row = ClassifyJoint(joint.name);
    // A joint without a row gets no record, so Apply leaves it as it is.
    if (!row) continue;
    const auto index = static_cast<std::int32_t>(b);
    JointLimit limit;
    limit.joint = index;
    limit.rest = rest.LocalRotation(index);
    limit.max_angle = row->max_angle * s;
    limit.max_speed = row->max_speed * s;
    if (row->twist) {
      // The first child at a distance gives the bone's direction. A joint without one, such as a
      // chain's last, keeps only its angle and speed limits, since the bend limits need the twist
      // axis too.
      for (std::size_t c = 0; c < count; ++c) {
        const SkeletonJoint& child = skeleton.JointAt(c);
        const Eigen::Vector3d offset = child.rest.topRightCorner<3, 1>();
        if (child.parent == index && offset.norm() >= 1e-9) {
          limit.has_swing_twist = true;
          limit.twist_axis = offset.normalized();
          limit.twist_limit = *row->twist * s;
          break;
        }
      }
    }
    if (limit.has_swing_twist && row->has_bend_range) {
      const HandHints& hints = Contains(joint.name, "Left") ? left : right;
      std::optional<Eigen::Vector3d> hint;
      if (Contains(joint.name, "Foot")) {
        if (joint.parent >= 0) {
          // For a foot the hint points from the foot to its parent joint.
          const Eigen::Vector3d d = rest.GlobalPosition(joint.parent) - rest.GlobalPosition(index);
          if (d.norm() >= 1e-9) hint = d.normalized();
        }
      } else {
        hint = hints.palm_normal;
      }
      if (hint && row->bend_max > 0.0) {
        // The hint is a global direction; the limits work in the joint's own frame, so it is
        // brought there first.
        const Eigen::Vector3d local = rest.GlobalRotation(index).conjugate() * *hint;
        // A positive turn about bone x hint moves the bone toward the hint: a finger curls to the
        // palm, up to 100 degrees at its first joint and 5 back, and a foot rises toward the shin.
        const Eigen::Vector3d c = limit.twist_axis.cross(local);
        // A bone parallel to the hint defines no bend axis; its twist is still limited.
        if (c.norm() > 1e-6) {
          limit.has_bend = true;
          limit.bend_axis = c.normalized();
          limit.bend_min = row->bend_min * s;
          limit.bend_max = row->bend_max * s;
          limit.side_limit = row->side * s;
          limit.side_reduce = row->side_reduce;
        }
      }
    }
    limits_.push_back(limit);
  }
  // One slot per limit, in the same order: Apply uses one index for both lists.
  previous_.assign(limits_.size(), std::nullopt);
}

void JointLimiter::Apply(double dt, SkeletonPose& pose) {
  if (!settings_.enabled || limits_.empty()) return;
  const bool speed_limited = dt > 0.0001 && dt < 0.5;
  for (std::size_t k = 0; k < limits_.size(); ++k) {
    const JointLimit& limit = limits_[k];
    Eigen::Quaterniond q = pose.LocalRotation(limit.joint).normalized();
    bool changed = false;
    const AngleAxis from_rest = AngleAxisOf(q * limit.rest.conjugate());
    if (from_rest.angle > limit.max_angle) {
      // The deviation was taken on the left of rest, so the shortened one goes back on the left.
      // The direction of the turn stays and only its angle shrinks.
      q = (AboutAxis(from_rest.axis, limit.max_angle) * limit.rest).normalized();
      changed = true;
    }
    if (limit.has_swing_twist) {
      // Here the deviation is on the right of rest, in the joint's frame, where the twist and bend
      // axes are given.
      const Eigen::Quaterniond e = (limit.rest.conjugate() * q).normalized();
      const Eigen::Quaterniond c = ClampSwingTwist(limit, e);
      // Splitting and rejoining alters the last digits even within the limits; the tolerance keeps
      // that from counting as a change.
      if (AngleOf(e.conjugate() * c) > 1e-6) {
        q = (limit.rest * c).normalized();
        changed = true;
      }
    }
    if (speed_limited && previous_[k]) {
      const Eigen::Quaterniond& p = *previous_[k];
      const AngleAxis step = AngleAxisOf(p.conjugate() * q);
      const double k_max = limit.max_speed * dt;
      // At 1200 degrees per second and a dt of 0.02 a joint may turn 24 degrees; a wanted step of
      // 60 is cut to 24 about the same axis. Coming last, this can leave a joint outside the
      // limits above if its previous rotation was outside them.
      if (step.angle > k_max) {
        q = (p * AboutAxis(step.axis, k_max)).normalized();
        changed = true;
      }
    }
    if (changed) pose.SetLocal(limit.joint, q, pose.LocalTranslation(limit.joint));
    // The limited rotation is kept, also when nothing changed or no speed limit applied, so the
    // next step is measured from what the pose really shows.
    previous_[k] = q;
  }
}

void JointLimiter::Reset() {
  // Empties the slots but keeps their number, which Apply relies on.
  for (auto& p : previous_) p.reset();
}

}  // namespace quorvel
