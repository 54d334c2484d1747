// Plausibility checks of one triangulated hand: whether it has the handedness of its side
// (chirality) and whether its fingers bend within human limits.
//
// Slots are in the 21-point hand order. Invalidating a slot clears its valid flag and keeps
// its coordinates. Missing or degenerate points withhold a judgement; a hand without a
// judgement passes.
#pragma once

#include "pipeline/records/Keypoints.h"

#include <opencv2/core/matx.hpp>

#include <optional>
#include <span>

namespace quorvel {

// Bend limits of the finger joints in degrees; a limit of 0 or less turns its test off.
struct FingerLimits {
  double pip_deg = 150.0;            // largest bend at a finger's middle joint
  double dip_deg = 120.0;            // largest bend at a finger's end joint
  double hyperextension_deg = 45.0;  // largest backward bend at either finger joint
  double thumb_deg = 110.0;          // largest bend at either outer thumb joint
};

// The normalised triple product of the thumb knuckle, index knuckle and little knuckle
// directions from the wrist, in [-1, 1]: negative for a left hand, positive for a right one.
// No value without slots 0, 2, 5 and 17, or when the three directions are degenerate.
std::optional<double> HandChirality(std::span<const Keypoint3D, kHandKeypointCount> slots);

// False only when the chirality is at least `threshold` away from 0 on the wrong side for the
// hand's side (the hand is mirrored). A threshold of 0 or less accepts every hand.
bool IsPlausibleChirality(std::optional<double> chirality, bool left, double threshold);

// The bend in degrees at `b` of the chain a, b, c: 0 for a straight chain. With a palm axis
// (index knuckle to little knuckle) the sign tells flexion (positive) from a backward bend
// (negative). No value when a point is invalid or a segment is shorter than 1e-9.
std::optional<double> SignedJointAngle(const Keypoint3D& a,
                                       const Keypoint3D& b,
                                       const Keypoint3D& c,
                                       const std::optional<cv::Vec3d>& palm_axis,
                                       bool left);

// Invalidates the finger points beyond a joint that bends past `limits`: a failing middle joint
// drops the finger's end joint and tip, a failing end joint drops the tip, a failing thumb
// joint drops what lies beyond it. Returns how many valid slots it invalidated.
int CheckFingerAngles(std::span<Keypoint3D, kHandKeypointCount> slots,
                      const FingerLimits& limits,
                      bool left);

}  // namespace quorvel
