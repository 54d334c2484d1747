// The character's hands: solved from the take's hand keypoints frame by frame, then the
// zero-phase low-pass over the rotations of the hands and arms that follows the hand solve,
// with the arm bones' directions from before it put back, so that of the arms only the twist
// about the bone stays smoothed.
//
// Conventions: quaternions are Eigen's (x, y, z, w), Hamilton products, p * q applies q first;
// times in milliseconds.
//
// Thread safety: pure functions of their arguments; safe from any thread.
#pragma once

#include "pipeline/records/Keypoints3D.h"
#include "pipeline/solve/CharacterSolveOptions.h"
#include "pipeline/solve/HandKeypointFrame.h"
#include "skeleton/Skeleton.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cstdint>
#include <vector>

namespace quorvel {

using FrameRotations = std::vector<std::vector<Eigen::Quaterniond>>;

// One hand frame per body frame: all 42 slots invalid with weight 1, the valid slots of the
// frame's first hand entry copied in (left, then right). Frames past the end of the keypoints'
// hand lists have no hands.
std::vector<HandKeypointFrame> CharacterHandFrames(const Keypoints3D& keypoints);

// The slerp from p towards q by alpha, the short way round: linear weights when p and q (nearly)
// coincide, the result normalised.
Eigen::Quaterniond SlerpShortWay(const Eigen::Quaterniond& p,
                                 const Eigen::Quaterniond& q,
                                 double alpha);

// A forward then backward first-order slerp low-pass over `joints` with the time constant of
// `cutoff_hz`, separately over each run of at least two consecutive observed frames; the two
// passes cancel each other's lag. A pair of frames with the same time is skipped. Unobserved
// frames are left alone. Does nothing when `cutoff_hz` <= 0.
void LowPassRotations(const std::vector<std::int32_t>& joints,
                      double cutoff_hz,
                      const std::vector<bool>& observed,
                      const std::vector<std::int64_t>& ts_ms,
                      FrameRotations& rotations);

// Turns each joint of `joints` in every frame so that its bone towards `children` (entry by
// entry; the child's rest offset) points where it pointed in `before`, keeping the twist about
// the bone that the rotations now hold.
void RestoreBoneDirections(const Skeleton& rig,
                           const std::vector<std::int32_t>& joints,
                           const std::vector<std::int32_t>& children,
                           const FrameRotations& before,
                           FrameRotations& rotations);

// The hand stage of the character solve, when `options.hands` is set and the keypoints hold
// hand lists (a list shorter than the take leaves its missing trailing frames without hands):
// one hand solver poses the wrists, thumbs and fingers of every observed frame that has a hand
// entry, in time order, and writes them with the arms into `result.rotations`; then the hand
// and arm rotations are low-passed at `options.rotation_cutoff_hz` and the arm bones put back
// where the hand solve left them. Throws FindJoint's "joint not found: ..." for a missing hand,
// finger, thumb or arm joint before any frame is solved, and the hand solver's errors.
void SolveCharacterHands(const Skeleton& rig,
                         const CharacterSolveOptions& options,
                         const Keypoints3D& keypoints,
                         CharacterSolveResult& result);

}  // namespace quorvel
