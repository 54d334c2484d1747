/*
 * Judges one hand's 3D points by geometry alone and keeps no state between calls. The palm's
 * chirality is measured first and its sign compared with the side; the joint angles are then
 * tested from the knuckles outwards, and a failing joint clears the valid flags of the points
 * beyond it. Missing measurements travel as empty optionals, which pass each test, so a partly
 * seen hand loses only points behind a bend that could be measured.
 */
#include "pipeline/perception/HandChecks.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quorvel {
namespace {

cv::Vec3d Position(const Keypoint3D& k) { return {k.x, k.y, k.z}; }

// Clears a slot's valid flag; returns 1 when it was valid.
int Invalidate(Keypoint3D& slot) {
  const int was_valid = slot.valid ? 1 : 0;
  slot.valid = false;
  return was_valid;
}

// The limits are exclusive: a bend of exactly 150 passes a limit of 150. With a backward limit of
// 45, -50 exceeds it and -40 does not.
bool ExceedsFlexion(double angle_deg, double flexion_limit_deg, double hyperextension_limit_deg) {
  if (angle_deg >= 0.0) return flexion_limit_deg > 0.0 && angle_deg > flexion_limit_deg;
  return hyperextension_limit_deg > 0.0 && -angle_deg > hyperextension_limit_deg;
}

struct Finger {
  int knuckle;
  int middle;
  int end;
  int tip;
};
constexpr Finger kFingers[] = {{5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}, {17, 18, 19, 20}};

}  // namespace

std::optional<double> HandChirality(std::span<const Keypoint3D, kHandKeypointCount> slots) {
  const Keypoint3D& wrist = slots[kHandWrist];
  const Keypoint3D& thumb = slots[kThumbKnuckle];
  const Keypoint3D& index = slots[kIndexKnuckle];
  const Keypoint3D& little = slots[kLittleKnuckle];
  if (!wrist.valid || !thumb.valid || !index.valid || !little.valid) return std::nullopt;
  const cv::Vec3d a = Position(thumb) - Position(wrist);
  const cv::Vec3d b = Position(index) - Position(wrist);
  const cv::Vec3d c = Position(little) - Position(wrist);
  const double volume = cv::norm(a) * cv::norm(b) * cv::norm(c);
  // Three lengths of 1e-4 give 1e-12, so this refuses hands with a point nearly on the wrist. A
  // flat hand still gets a value, one near 0, which a positive threshold accepts as undecided.
  if (volume < 1e-12) return std::nullopt;
  return a.dot(b.cross(c)) / volume;
}

bool IsPlausibleChirality(std::optional<double> chirality, bool left, double threshold) {
  if (!chirality || threshold <= 0.0 || std::abs(*chirality) < threshold) return true;
  // With a threshold of 0.1, a left hand at 0.05 has already passed above; at 0.3 it fails here
  // and at -0.3 it passes.
  return left ? *chirality < 0.0 : *chirality > 0.0;
}

std::optional<double> SignedJointAngle(const Keypoint3D& a,
                                       const Keypoint3D& b,
                                       const Keypoint3D& c,
                                       const std::optional<cv::Vec3d>& palm_axis,
                                       bool left) {
  if (!a.valid || !b.valid || !c.valid) return std::nullopt;
  const cv::Vec3d u = Position(b) - Position(a);
  const cv::Vec3d v = Position(c) - Position(b);
  const double u_len = cv::norm(u);
  const double v_len = cv::norm(v);
  if (u_len < 1e-9 || v_len < 1e-9) return std::nullopt;
  // Rounding can push the cosine of a straight chain just past 1, where acos would return NaN.
  const double cosine = std::clamp(u.dot(v) / (u_len * v_len), -1.0, 1.0);
  const double theta_deg = std::acos(cosine) * 180.0 / std::numbers::pi;
  if (!palm_axis) return theta_deg;
  double side = u.cross(v).dot(*palm_axis);
  // Right and left hands mirror each other, so the same flexion gives the opposite sign; the flip
  // keeps flexion positive for both.
  if (!left) side = -side;
  // A side that is not a number counts as a backward bend, like a negative one.
  return side >= 0.0 ? theta_deg : -theta_deg;
}

int CheckFingerAngles(std::span<Keypoint3D, kHandKeypointCount> slots,
                      const FingerLimits& limits,
                      bool left) {
  int dropped = 0;

  // The thumb bends only one way, so its angles stay unsigned.
  const std::optional<double> thumb_knuckle =
      SignedJointAngle(slots[1], slots[2], slots[3], std::nullopt, left);
  if (thumb_knuckle && limits.thumb_deg > 0.0 && *thumb_knuckle > limits.thumb_deg) {
    dropped += Invalidate(slots[3]);
    dropped += Invalidate(slots[4]);
  } else {
    const std::optional<double> thumb_joint =
        SignedJointAngle(slots[2], slots[3], slots[4], std::nullopt, left);
    if (thumb_joint && limits.thumb_deg > 0.0 && *thumb_joint > limits.thumb_deg) {
      dropped += Invalidate(slots[4]);
    }
  }

  // Without both knuckles the axis stays empty and the angles unsigned, so only the flexion limits
  // can fail. The loop below clears no knuckle, so one axis serves every finger.
  std::optional<cv::Vec3d> palm_axis;
  if (slots[kIndexKnuckle].valid && slots[kLittleKnuckle].valid) {
    palm_axis = Position(slots[kLittleKnuckle]) - Position(slots[kIndexKnuckle]);
  }

  for (const Finger& finger : kFingers) {
    const std::optional<double> middle = SignedJointAngle(
        slots[finger.knuckle], slots[finger.middle], slots[finger.end], palm_axis, left);
    // A bend of 160 against a limit of 150 clears slots 7 and 8 of the first finger and adds 2 to
    // the count, or 1 if the tip was already invalid.
    if (middle && ExceedsFlexion(*middle, limits.pip_deg, limits.hyperextension_deg)) {
      dropped += Invalidate(slots[finger.end]);
      dropped += Invalidate(slots[finger.tip]);
      continue;
    }
    const std::optional<double> end = SignedJointAngle(
        slots[finger.middle], slots[finger.end], slots[finger.tip], palm_axis, left);
    if (end && ExceedsFlexion(*end, limits.dip_deg, limits.hyperextension_deg)) {
      dropped += Invalidate(slots[finger.tip]);
    }
  }
  return dropped;
}

}  // namespace quorvel
