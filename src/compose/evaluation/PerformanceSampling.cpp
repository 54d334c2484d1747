/*
 * Turns a time into a pair of frames and a weight, and mixes rotations and root positions with
 * them. BracketFrames searches on the clock that FrameTime defines, and PoseAtTime and
 * RootMatrixAt both go through it, so the full pose and the root alone agree on the frames they
 * mix. JointRotationAt takes a finished bracket, which lets a caller search once and read many
 * joints.
 */
#include "compose/evaluation/PerformanceSampling.h"

#include "skeleton/StoredPose.h"
#include "takes/HandShapeApplier.h"

#include <algorithm>
#include <vector>

namespace quorvel {

double Smoothstep(double x) {
  // The negated comparison sends NaN here as well, which `x <= 0.0` would let through.
  if (!(x > 0.0)) return 0.0;
  if (x >= 1.0) return 1.0;
  return x * x * (3.0 - 2.0 * x);
}

double TransitionWeight(double x, double start, double end) {
  // A length of zero or less gives 1, the finished transition, and avoids the division.
  return end - start > 0.0 ? Smoothstep((x - start) / (end - start)) : 1.0;
}

double PlaybackFps(const CharacterPerformance& performance) {
  return performance.fps > 0.0 ? performance.fps : 30.0;
}

double FrameTime(const CharacterPerformance& performance, std::size_t frame) {
  if (performance.ts_ms.size() == performance.FrameCount() && !performance.ts_ms.empty()) {
    // Stamps are whole milliseconds; their difference is divided in double so that it keeps
    // its fraction of a second.
    return static_cast<double>(performance.ts_ms[frame] - performance.ts_ms[0]) / 1000.0;
  }
  return static_cast<double>(frame) / PlaybackFps(performance);
}

double PerformanceDuration(const CharacterPerformance& performance) {
  const std::size_t frames = performance.FrameCount();
  return frames == 0 ? 0.0 : FrameTime(performance, frames - 1);
}

FrameBracket BracketFrames(const CharacterPerformance& performance, double source_time) {
  FrameBracket bracket;
  const std::size_t frames = performance.FrameCount();
  if (frames <= 1 || !(source_time > 0.0)) return bracket;
  if (source_time >= FrameTime(performance, frames - 1)) {
    bracket.lo = bracket.hi = frames - 1;
    return bracket;
  }
  // The first frame later than the time; frame 0 is not later (the time is above 0) and the
  // last one is, so hi lies in [1, frames - 1].
  std::size_t first = 1;
  std::size_t count = frames - 1;
  // The answer stays within `first` to `first + count`. With stamps 0, 33 and 67 ms and a time of
  // 0.05 s, frame 2 is later and frame 1 is not, so `first` ends at 2.
  while (count > 0) {
    const std::size_t half = count / 2;
    const std::size_t mid = first + half;
    if (FrameTime(performance, mid) <= source_time) {
      first = mid + 1;
      count -= half + 1;
    } else {
      count = half;
    }
  }
  bracket.hi = std::min(first, frames - 1);
  bracket.lo = bracket.hi - 1;
  const double t_lo = FrameTime(performance, bracket.lo);
  const double t_hi = FrameTime(performance, bracket.hi);
  // Continuing that example, lo is 1, hi is 2 and u = (0.05 - 0.033) / (0.067 - 0.033) = 0.5.
  // Frames sharing one time give 0 in place of a division by zero.
  bracket.u = t_hi > t_lo ? (source_time - t_lo) / (t_hi - t_lo) : 0.0;
  return bracket;
}

Eigen::Quaterniond JointRotationAt(const CharacterPerformance& performance,
                                   const FrameBracket& bracket,
                                   std::size_t joint) {
  const std::vector<Eigen::Quaterniond>& lo = performance.rot[bracket.lo];
  const std::vector<Eigen::Quaterniond>& hi = performance.rot[bracket.hi];
  if (joint >= lo.size()) return Eigen::Quaterniond::Identity();
  // A joint that the later frame lacks keeps the earlier frame's rotation.
  if (!(bracket.u > 0.0) || joint >= hi.size()) return lo[joint];
  return SlerpShortest(lo[joint], hi[joint], bracket.u);
}

SkeletonPose PoseAtTime(const CharacterPerformance& performance,
                        const Skeleton& skeleton,
                        double source_time) {
  if (performance.FrameCount() == 0 || performance.rot.size() < performance.FrameCount()) {
    return SkeletonPose(skeleton);
  }
  const FrameBracket bracket = BracketFrames(performance, source_time);
  // On a frame, and at both ends, the frame's own pose is returned without mixing.
  if (!(bracket.u > 0.0)) return performance.PoseAt(skeleton, bracket.lo);
  const std::size_t count = performance.rot[bracket.lo].size();
  std::vector<Eigen::Quaterniond> rotations(count);
  for (std::size_t j = 0; j < count; ++j) {
    rotations[j] = JointRotationAt(performance, bracket, j);
  }
  // Mixed with the same u as the rotations, so the root stays in time with the joints.
  const Eigen::Vector3d root =
      (1.0 - bracket.u) * performance.root[bracket.lo] + bracket.u * performance.root[bracket.hi];
  return PoseFromRotations(skeleton, root, rotations);
}

Eigen::Matrix4d RootMatrixAt(const CharacterPerformance& performance, double source_time) {
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  if (performance.FrameCount() == 0 || performance.rot.size() < performance.FrameCount()) {
    return m;
  }
  const FrameBracket bracket = BracketFrames(performance, source_time);
  const Eigen::Quaterniond rotation = JointRotationAt(performance, bracket, 0);
  const Eigen::Vector3d root =
      (1.0 - bracket.u) * performance.root[bracket.lo] + bracket.u * performance.root[bracket.hi];
  // Normalized because toRotationMatrix gives a pure rotation for unit quaternions alone.
  m.topLeftCorner<3, 3>() = rotation.normalized().toRotationMatrix();
  m.topRightCorner<3, 1>() = root;
  return m;
}

}  // namespace quorvel
