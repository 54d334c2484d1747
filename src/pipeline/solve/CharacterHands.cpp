/*
 * Poses the hands of a solved character from hand keypoints and then steadies the result over
 * time. The keypoints are first laid out as one hand frame per body frame, and a single solver
 * turns these into local rotations that overwrite those in the result. A forward and backward
 * filter smooths hands and arms over runs of observed frames. Last, the arm bones are swung back
 * to their directions from a copy taken between solving and smoothing, so that copy must not be
 * taken any later.
 */
#include "pipeline/solve/CharacterHands.h"

#include "pipeline/solve/HandSolver.h"
#include "pipeline/solve/RotationHelpers.h"
#include "skeleton/FindJoint.h"
#include "skeleton/SkeletonPose.h"
#include "skeleton/StoredPose.h"

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <span>
#include <string>

namespace quorvel {
namespace {

// Above this |dot| two rotations count as the same for the slerp: sin(theta) would vanish.
constexpr double kSlerpLinearDot = 0.9999999999999998;

void CopyValid(std::span<const Keypoint3D, kHandKeypointCount> from,
               std::array<Keypoint3D, kHandKeypointCount>& to) {
  for (std::size_t k = 0; k < kHandKeypointCount; ++k) {
    if (from[k].valid) to[k] = from[k];
  }
}

// The smoothing weight of a step of `dt_s` seconds: dt / (tau + dt).
double Alpha(double tau_s, std::int64_t from_ms, std::int64_t to_ms) {
  const double dt = static_cast<double>(std::llabs(to_ms - from_ms)) * 0.001;
  // Equal times give -1, which the filter loops take as a step to skip. At a 6 Hz cutoff tau is
  // about 0.0265 s, so a 33 ms step gives a weight of about 0.55.
  return dt > 0.0 ? dt / (tau_s + dt) : -1.0;
}

// The wrists and their finger and thumb joints, left then right.
std::vector<std::int32_t> HandJoints(const Skeleton& rig) {
  std::vector<std::int32_t> joints;
  for (const std::string side : {"Left", "Right"}) {
    joints.push_back(FindJoint(rig, side + "Hand"));
    for (const char* finger : {"Thumb", "Index", "Middle", "Ring", "Pinky"}) {
      for (const char* segment : {"1", "2", "3"}) {
        joints.push_back(FindJoint(rig, side + "Hand" + finger + segment));
      }
    }
  }
  return joints;
}

}  // namespace

std::vector<HandKeypointFrame> CharacterHandFrames(const Keypoints3D& keypoints) {
  // Sized by the body list, so index f means the same frame here, in the body keypoints and in the
  // solve result.
  std::vector<HandKeypointFrame> frames(keypoints.body.size());
  for (std::size_t f = 0; f < frames.size(); ++f) {
    HandKeypointFrame& frame = frames[f];
    frame.left_weights.fill(1.0);
    frame.right_weights.fill(1.0);
    // Slots default to invalid; a missing trailing list is a frame without hands.
    if (f >= keypoints.hands.size() || keypoints.hands[f].empty()) continue;
    const ReconstructedHands& hands = keypoints.hands[f].front();
    CopyValid(hands.Side(true), frame.left);
    CopyValid(hands.Side(false), frame.right);
  }
  return frames;
}

Eigen::Quaterniond SlerpShortWay(const Eigen::Quaterniond& p,
                                 const Eigen::Quaterniond& q,
                                 double alpha) {
  const double d = p.coeffs().dot(q.coeffs());
  double wp = 1.0 - alpha;
  double wq = alpha;
  // Rounding can push |d| above 1, where acos gives NaN; the linear weights cover that case as
  // well as the vanishing sine.
  if (std::abs(d) < kSlerpLinearDot) {
    const double theta = std::acos(std::abs(d));
    const double s = std::sin(theta);
    wp = std::sin((1.0 - alpha) * theta) / s;
    wq = std::sin(alpha * theta) / s;
  }
  // q and -q are the same rotation, so theta was taken from |d| and q is flipped here to lie on
  // p's side.
  if (d < 0.0) wq = -wq;
  Eigen::Quaterniond r;
  r.coeffs() = wp * p.coeffs() + wq * q.coeffs();
  const double n = r.coeffs().norm();
  if (n > 0.0) r.coeffs() /= n;
  return r;
}

void LowPassRotations(const std::vector<std::int32_t>& joints,
                      double cutoff_hz,
                      const std::vector<bool>& observed,
                      const std::vector<std::int64_t>& ts_ms,
                      FrameRotations& rotations) {
  if (!(cutoff_hz > 0.0)) return;
  const double tau_s = 1.0 / (2.0 * std::numbers::pi * cutoff_hz);
  const std::size_t frames = rotations.size();
  std::size_t a = 0;
  while (a < frames) {
    if (!observed[a]) {
      ++a;
      continue;
    }
    std::size_t b = a;
    while (b < frames && observed[b]) ++b;
    if (b - a >= 2) {
      for (const std::int32_t joint : joints) {
        const auto j = static_cast<std::size_t>(joint);
        // Frame a seeds the pass and keeps its value. Each later frame moves from its already
        // smoothed predecessor towards its own value, so older frames fade out gradually.
        for (std::size_t f = a + 1; f < b; ++f) {
          const double alpha = Alpha(tau_s, ts_ms[f - 1], ts_ms[f]);
          if (alpha > 0.0)
            rotations[f][j] = SlerpShortWay(rotations[f - 1][j], rotations[f][j], alpha);
        }
        // The test runs before the decrement, so f goes from b - 2 down to a and the body never
        // sees a wrapped index, even with a at 0. This pass reads the forward pass's output, so it
        // must come second.
        for (std::size_t f = b - 1; f-- > a;) {
          const double alpha = Alpha(tau_s, ts_ms[f], ts_ms[f + 1]);
          if (alpha > 0.0)
            rotations[f][j] = SlerpShortWay(rotations[f + 1][j], rotations[f][j], alpha);
        }
      }
    }
    a = b;
  }
}

void RestoreBoneDirections(const Skeleton& rig,
                           const std::vector<std::int32_t>& joints,
                           const std::vector<std::int32_t>& children,
                           const FrameRotations& before,
                           FrameRotations& rotations) {
  for (std::size_t i = 0; i < joints.size(); ++i) {
    const auto j = static_cast<std::size_t>(joints[i]);
    const Eigen::Vector3d bone =
        rig.JointAt(static_cast<std::size_t>(children[i])).rest.topRightCorner<3, 1>();
    for (std::size_t f = 0; f < rotations.size(); ++f) {
      const Eigen::Vector3d now = NormalisedOrZero(rotations[f][j] * bone);
      const Eigen::Vector3d was = NormalisedOrZero(before[f][j] * bone);
      // The arc is applied after the smoothed rotation, in the joint's parent space. Being the
      // shortest turn between the two directions, it corrects the aim without adding a turn about
      // the bone.
      rotations[f][j] = (ShortestArc(now, was) * rotations[f][j]).normalized();
    }
  }
}

void SolveCharacterHands(const Skeleton& rig,
                         const CharacterSolveOptions& options,
                         const Keypoints3D& keypoints,
                         CharacterSolveResult& result) {
  // Hand lists may stop before the body frames; only a take without any is left alone.
  if (!options.hands || keypoints.hands.empty() ||
      result.rotations.size() != keypoints.body.size()) {
    return;
  }
  // All name lookups come before the first frame is solved, so a missing joint throws while the
  // result is still unchanged.
  const std::vector<std::int32_t> hands = HandJoints(rig);
  std::vector<std::int32_t> arms;
  std::vector<std::int32_t> children;
  for (const std::string side : {"Left", "Right"}) {
    const std::int32_t arm = FindJoint(rig, side + "Arm");
    const std::int32_t forearm = FindJoint(rig, side + "ForeArm");
    const std::int32_t hand = FindJoint(rig, side + "Hand");
    arms.insert(arms.end(), {arm, forearm});
    children.insert(children.end(), {forearm, hand});
  }

  // The joints the hand solve writes, and the low-pass smooths: hands, then arms.
  std::vector<std::int32_t> solved_joints = hands;
  // The two lists share no joint name; a joint listed twice would be smoothed twice.
  solved_joints.insert(solved_joints.end(), arms.begin(), arms.end());

  const std::vector<HandKeypointFrame> frames = CharacterHandFrames(keypoints);
  HandSolver solver(rig);
  for (std::size_t f = 0; f < frames.size(); ++f) {
    // A skipped frame keeps its incoming rotations. If it is observed but has no hand entry, it
    // still takes part in the low-pass below.
    if (!result.observed[f] || f >= keypoints.hands.size() || keypoints.hands[f].empty()) continue;
    std::vector<Eigen::Quaterniond>& rotations = result.rotations[f];
    SkeletonPose pose = PoseFromRotations(rig, result.root[f], rotations);
    solver.Solve(frames[f], pose);
    for (const std::int32_t j : solved_joints) {
      rotations[static_cast<std::size_t>(j)] = pose.LocalRotation(j);
    }
  }

  // Must be a copy: the low-pass overwrites the rotations in place, and the arm directions are
  // restored from these values.
  const FrameRotations solved = result.rotations;
  LowPassRotations(solved_joints,
                   options.rotation_cutoff_hz,
                   result.observed,
                   keypoints.ts_ms,
                   result.rotations);
  RestoreBoneDirections(rig, arms, children, solved, result.rotations);
}

}  // namespace quorvel
