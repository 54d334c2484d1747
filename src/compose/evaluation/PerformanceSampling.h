// Sampling a character animation at any time between its frames: the pose of the whole
// skeleton and the root alone, with the frame clock of the animation (its millisecond stamps
// when there is one per frame, else its frame rate).
//
// Conventions: quaternions x, y, z, w (Hamilton product); 4x4 transforms column-major with the
// translation in the last column; seconds from the animation's first frame.
//
// Thread safety: pure functions of their arguments; any thread.
#pragma once

#include "skeleton/CharacterPerformance.h"
#include "skeleton/Skeleton.h"
#include "skeleton/SkeletonPose.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cstddef>

namespace quorvel {

// x² (3 − 2x) with x first clamped to [0, 1]; a NaN gives 0.
double Smoothstep(double x);

// The blend weight of a transition from `start` to `end` at x: smoothstep of the fraction
// passed, 1 when the transition has no length.
double TransitionWeight(double x, double start, double end);

// The frame rate the animation plays at: its fps, or 30 when that is not above 0.
double PlaybackFps(const CharacterPerformance& performance);

// The time of a frame in seconds from the first: by the millisecond stamps (divided in double)
// when there is one per frame, else index / PlaybackFps.
double FrameTime(const CharacterPerformance& performance, std::size_t frame);

// The time of the last frame; 0 without frames.
double PerformanceDuration(const CharacterPerformance& performance);

// The bracketing frames of a source time: lo, hi = lo + 1 (or lo itself at either end) and the
// weight u of hi. A time not above 0 (NaN included) gives frame 0; one not before the last
// frame's time the last frame.
struct FrameBracket {
  std::size_t lo = 0;
  std::size_t hi = 0;
  double u = 0.0;
};
FrameBracket BracketFrames(const CharacterPerformance& performance, double source_time);

// The pose at a source time: frame poses (CharacterPerformance::PoseAt) at and outside the
// frames, between two frames every joint's rotation slerped and the root position mixed
// linearly. The rest pose of `skeleton` for an animation without frames.
SkeletonPose PoseAtTime(const CharacterPerformance& performance,
                        const Skeleton& skeleton,
                        double source_time);

// The root joint's local rotation (the first rotation of a frame) and the root position at a
// source time, as [rotation | position]; the identity without frames.
Eigen::Matrix4d RootMatrixAt(const CharacterPerformance& performance, double source_time);

// The local rotation of one joint at a source time, slerped like PoseAtTime; the identity when
// the frames hold no rotation for it.
Eigen::Quaterniond JointRotationAt(const CharacterPerformance& performance,
                                   const FrameBracket& bracket,
                                   std::size_t joint);

}  // namespace quorvel
