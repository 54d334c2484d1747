// Foot locks in a clip transition: while a continue clip takes over from the clip before it,
// and for a second after, a foot that the clips plant on the floor is held where it was
// planted and the leg bent by inverse kinematics to keep it there; when the clips lift it, or
// a second after the transition, it is let go and eased back onto its animated place over
// 0.2 s. The locks are found by simulating the transition at 60 steps a second from its start.
//
// Conventions: the entity's own frame, z up, metres; positions on the floor are (x, y).
//
// Thread safety: pure functions of their arguments apart from the EvaluationCache passed in,
// which belongs to one thread.
#pragma once

#include "compose/evaluation/ClipBlending.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace quorvel {

// One clip at one time: its raw root and, per leg, the local rotations of the chain's joints.
struct LegSample {
  Eigen::Matrix4d root = Eigen::Matrix4d::Identity();
  std::array<std::vector<Eigen::Quaterniond>, 2> rotations;
};

// The sample of a clip at composition time t (its source time taken inside).
LegSample SampleLegs(const ClipRecord& record,
                     const std::array<std::vector<std::int32_t>, 2>& chains,
                     double t);

// The foot of one clip alone, for contact detection.
struct FootTracker {
  bool contact = false;
  Eigen::Vector2d position = Eigen::Vector2d::Zero();
  double height = 0.0;
  bool set = false;
};

struct FootLockLeg {
  // Joint 0 down to the foot joint through the foot's ancestors.
  std::vector<std::int32_t> chain;
  // The foot joint's global z in the rest pose.
  double reference_height = 0.0;
  FootTracker earlier;
  FootTracker later;
  bool locked = false;
  Eigen::Vector2d lock_position = Eigen::Vector2d::Zero();
  Eigen::Vector2d release_offset = Eigen::Vector2d::Zero();
  double release_time = -1e9;
};

// The locks of one transition: records i − 1 (earlier) and i (later) with a follower of its
// own.
class FootLockState {
 public:
  // The legs' chains and reference heights, for records[i − 1] and records[i].
  FootLockState(const std::vector<ClipRecord>& records,
                std::size_t i,
                const Skeleton& skeleton,
                std::array<FootLockLeg, 2> legs);

  // Advances the locks to x; `first` presets the trackers from the samples 1/60 s earlier.
  void Step(double x, bool first);
  // Steps the follower (while x is not after the transition's end) and the locks to x.
  void Advance(double x);

  // The lock's correction still fading out at x after a release.
  Eigen::Vector2d Fade(const FootLockLeg& leg, double x) const;

  const std::array<FootLockLeg, 2>& legs() const { return legs_; }
  // Points a copied state (one kept by an EvaluationCache) at this call's records.
  void Rebind(const std::vector<ClipRecord>& records, std::size_t i, const Skeleton& skeleton);

 private:
  Eigen::Matrix4d RootAt(double x,
                         double w,
                         const LegSample& earlier,
                         const LegSample& later) const;

  const ClipRecord* earlier_;
  const ClipRecord* later_;
  const Skeleton* skeleton_;
  RootFollower follower_;
  std::array<FootLockLeg, 2> legs_;
};

// The legs of the skeleton's standard leg joints (14 to 21), or none when one is missing or a
// chain does not hang from joint 0.
std::optional<std::array<FootLockLeg, 2>> FootLockLegs(const Skeleton& skeleton);

// Holds the planted feet of the blended pose at t in the transition of records[i].
void ApplyFootLocks(const std::vector<ClipRecord>& records,
                    std::size_t i,
                    const Skeleton& skeleton,
                    SkeletonPose& pose,
                    double t,
                    EvaluationCache* cache = nullptr);

}  // namespace quorvel
