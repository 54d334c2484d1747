// A character's pose from the clips of its animation part at a composition time: the clip in
// effect, the mapping of composition time into each clip's animation, the blend of clips that
// overlap, and the continuation of a clip's root motion from where the clip before it left the
// character (turned to face the same way), carried through a transition by a root follower
// that blends both clips' root steps.
//
// Conventions: world z up; 4x4 transforms column-major, [R | p] the affine transform with
// rotation R and translation p; Rz(a) the rotation by a about z; headings in radians.
//
// A transition's follower and foot locks advance in steps of 1/60 s from its start. A clip
// whose end is not a finite time takes no part, and a run stops after kMaxTransitionSteps steps
// (an hour), after which it holds, so that no input can make an evaluation endless.
//
// Thread safety: pure functions of their arguments, except that an EvaluationCache passed in
// is written; a cache belongs to one thread.
#pragma once

#include "compose/document/CompositionDocument.h"
#include "compose/evaluation/ResolvedComposition.h"
#include "skeleton/CharacterPerformance.h"
#include "skeleton/Skeleton.h"
#include "skeleton/SkeletonPose.h"

#include <Eigen/Core>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace quorvel {

class EvaluationCache;

// Steps of a follower or foot-lock run at most: 3,600 s at 60 steps a second.
inline constexpr int kMaxTransitionSteps = 216000;

// The end of a clip on the composition's clock: start + (out − in) / speed.
double ClipEnd(const ClipInstance& clip);

// (t − start) · speed + in, kept within [in, max(in, min(duration of the performance, out))];
// without a performance only the lower bound holds.
double ClipSourceTime(const ClipInstance& clip, const CharacterPerformance* performance, double t);

// The heading on the floor in which M's turn away from the rest orientation of the skeleton's
// joint 0 points +Y.
double RootHeading(const Eigen::Matrix4d& m, const Skeleton& skeleton);

// [Rz(yaw) | (x, y, 0)].
Eigen::Matrix4d FloorPlacement(double yaw, const Eigen::Vector2d& position);

// One valid clip of a character with the placement of its root motion.
struct ClipRecord {
  const ClipInstance* clip = nullptr;
  std::shared_ptr<const CharacterPerformance> performance;
  Eigen::Matrix4d before = Eigen::Matrix4d::Identity();
  // A continue clip that starts while the clip before it still plays.
  bool in_transition = false;
  double transition_end = 0.0;
  // Floor position and heading of the character at the clip's start (continue mode only).
  Eigen::Vector2d anchor = Eigen::Vector2d::Zero();
  double anchor_heading = 0.0;
  // The placement from transition_end on; equal to `before` when not in transition.
  Eigen::Matrix4d after = Eigen::Matrix4d::Identity();

  double Start() const { return clip->start; }
  double End() const { return ClipEnd(*clip); }
  // `after` in transition from transition_end on, else `before`.
  const Eigen::Matrix4d& PlacementAt(double t) const;
  double SourceTime(double t) const { return ClipSourceTime(*clip, performance.get(), t); }
};

// The floor position and heading of the character carried through one transition.
class RootFollower {
 public:
  static RootFollower Start(const ClipRecord& earlier,
                            const ClipRecord& later,
                            const Skeleton& skeleton);
  // Advances to x by a blend of both clips' root steps, each turned into the current heading.
  void Step(double x);

  const Eigen::Vector2d& position() const { return position_; }
  double heading() const { return heading_; }
  double time() const { return time_; }

  // Points a copied follower (one kept by an EvaluationCache) at the records of this call,
  // which hold the same values as those it was started from.
  void Rebind(const ClipRecord& earlier, const ClipRecord& later, const Skeleton& skeleton);

 private:
  const ClipRecord* earlier_ = nullptr;
  const ClipRecord* later_ = nullptr;
  const Skeleton* skeleton_ = nullptr;
  Eigen::Vector2d position_ = Eigen::Vector2d::Zero();
  double heading_ = 0.0;
  Eigen::Vector2d earlier_position_ = Eigen::Vector2d::Zero();
  double earlier_heading_ = 0.0;
  Eigen::Vector2d later_position_ = Eigen::Vector2d::Zero();
  double later_heading_ = 0.0;
  double time_ = 0.0;
};

// A follower started from records k − 1 and k and stepped at the later clip's start + n/60,
// the last step cut at `until`, until it reaches `until` (or the step limit). `cache` may
// hold the run; the result is the same bits either way.
RootFollower RunFollower(const std::vector<ClipRecord>& records,
                         std::size_t k,
                         const Skeleton& skeleton,
                         double until,
                         EvaluationCache* cache);

// [Rz(yaw) | (follower − (Rz(yaw) · m's translation) on the floor, 0)], yaw turning m's heading
// onto the follower's: m carried to where the follower stands and faces, its height kept.
Eigen::Matrix4d FollowerCorrection(const RootFollower& follower,
                                   const Eigen::Matrix4d& m,
                                   const Skeleton& skeleton);

// The rotations of a and b as unit quaternions slerped by w, the translations mixed linearly.
Eigen::Matrix4d BlendPlacement(const Eigen::Matrix4d& a, const Eigen::Matrix4d& b, double w);

// The clip's offset (rotation part and translation, scale dropped), phased in from the
// identity by w; the identity without an offset.
Eigen::Matrix4d OffsetBlendAt(const ClipInstance& clip, double w);

// The placement in effect at t times the raw root at the clip's source time.
Eigen::Matrix4d PlacedRoot(const ClipRecord& record, double t);

// The clip's pose at t with its root placed; the rest pose (unplaced) without a performance.
SkeletonPose ClipPoseAt(const ClipRecord& record, const Skeleton& skeleton, double t);

// Record k's blended root R carried to where the transition's follower stands and faces, with
// the clip's offset phased in; R unchanged outside a transition.
Eigen::Matrix4d CorrectBlendRoot(const std::vector<ClipRecord>& records,
                                 std::size_t k,
                                 const Skeleton& skeleton,
                                 const Eigen::Matrix4d& blended_root,
                                 double t,
                                 EvaluationCache* cache = nullptr);

// The records of an entity's valid clips (in below out, speed above 0, a finite end) in start
// order, each placed by the continuation chain.
std::vector<ClipRecord> BuildClipRecords(const Entity& entity,
                                         const ResolvedEntity& resolved,
                                         const Skeleton& skeleton,
                                         EvaluationCache* cache = nullptr);

struct ClipPoseResult {
  SkeletonPose pose;
  std::string clip;
};

// The pose, in the entity's own frame, and the id of the clip in effect at t.
ClipPoseResult EvaluateClips(const Entity& entity,
                             const ResolvedEntity& resolved,
                             const Skeleton& skeleton,
                             double t,
                             EvaluationCache* cache = nullptr);

}  // namespace quorvel
