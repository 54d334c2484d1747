/*
 * Turns an entity's clips into one skeleton pose at a given time. The playable clips are sorted by
 * start and each gets a placement matrix; this runs in order, because a continuing clip is set
 * down where the earlier ones have brought the root. While such a clip overlaps its predecessor, a
 * follower adds up the floor motion of both in steps of 1/60 s, and the blended root is moved onto
 * its path. Evaluation then blends the joints of the clips live at that time, earliest first,
 * corrects the root and applies foot locks. An optional cache keeps follower states so that later
 * runs can resume.
 */
#include "compose/evaluation/ClipBlending.h"

#include "compose/evaluation/EvaluationCache.h"
#include "compose/evaluation/FootLocks.h"
#include "compose/evaluation/PerformanceSampling.h"
#include "compose/evaluation/SceneMath.h"
#include "takes/HandShapeApplier.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>

namespace quorvel {
namespace {

Eigen::Vector2d Floor(const Eigen::Matrix4d& m) { return m.block<2, 1>(0, 3); }

Eigen::Matrix4d Affine(const Eigen::Matrix3d& rotation, const Eigen::Vector3d& translation) {
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  m.topLeftCorner<3, 3>() = rotation;
  m.topRightCorner<3, 1>() = translation;
  return m;
}

// The offset's rotation part and translation, its scale dropped.
Eigen::Matrix4d OffsetMatrix(const ClipInstance& clip) {
  if (!clip.offset) return Eigen::Matrix4d::Identity();
  const Eigen::Matrix4d m = clip.offset->ToMatrix();
  return Affine(RotationPart(m.topLeftCorner<3, 3>()), m.topRightCorner<3, 1>());
}

void SetRoot(SkeletonPose& pose, const Eigen::Matrix4d& root) {
  pose.SetLocal(
      0, QuaternionFromRotationBlock(root.topLeftCorner<3, 3>()), root.topRightCorner<3, 1>());
}

Eigen::Matrix4d RootOf(const SkeletonPose& pose) {
  // Normalised first because toRotationMatrix expects a unit quaternion.
  return Affine(pose.LocalRotation(0).normalized().toRotationMatrix(), pose.LocalTranslation(0));
}

}  // namespace

// The speed must not be zero, so BuildClipRecords tests it before calling this. A clip from 0.5 to
// 3.5 at speed 1.5, starting at 1, ends at 3.
double ClipEnd(const ClipInstance& clip) { return clip.start + (clip.out - clip.in) / clip.speed; }

double ClipSourceTime(const ClipInstance& clip, const CharacterPerformance* performance, double t) {
  double source = (t - clip.start) * clip.speed + clip.in;
  if (performance != nullptr) {
    // The upper limit is the shorter of the recording and the clip's out point, but never below
    // its in point. With in 1, out 5, start 2, speed 2 and a recording of 3 s, time 4 maps to 5
    // and is held at 3.
    const double hi = std::max(clip.in, std::min(PerformanceDuration(*performance), clip.out));
    if (source > hi) source = hi;
  }
  if (source < clip.in) source = clip.in;
  return source;
}

double RootHeading(const Eigen::Matrix4d& m, const Skeleton& skeleton) {
  const Eigen::Matrix3d rest = skeleton.JointCount() > 0
                                   ? Eigen::Matrix3d(skeleton.JointAt(0).rest.topLeftCorner<3, 3>())
                                   : Eigen::Matrix3d::Identity();
  // The transposed rest rotation finds the root's local axis that points along world +Y at rest,
  // and the matrix then turns it. A root in its rest rotation therefore has heading π/2, not 0;
  // the code here works with differences of headings, or with headings measured the same way.
  const Eigen::Vector3d v = m.topLeftCorner<3, 3>() * (rest.transpose() * Eigen::Vector3d::UnitY());
  return std::atan2(v.y(), v.x());
}

Eigen::Matrix4d FloorPlacement(double yaw, const Eigen::Vector2d& position) {
  return Affine(RotationZ(yaw), Eigen::Vector3d(position.x(), position.y(), 0.0));
}

// Gives the turn about z and the floor shift that bring m to the follower's heading and position,
// leaving height and tilt alone. The turn also swings m's own translation, so that is subtracted
// after turning: follower at (3, 0), root at (1, 0) and a quarter turn give a shift of (3, -1).
Eigen::Matrix4d FollowerCorrection(const RootFollower& follower,
                                   const Eigen::Matrix4d& m,
                                   const Skeleton& skeleton) {
  const double yaw = follower.heading() - RootHeading(m, skeleton);
  const Eigen::Vector3d turned = RotationZ(yaw) * m.topRightCorner<3, 1>();
  return FloorPlacement(yaw, follower.position() - turned.head<2>());
}

const Eigen::Matrix4d& ClipRecord::PlacementAt(double t) const {
  // The transition's end itself already belongs to the later placement, matching CorrectBlendRoot,
  // which stops correcting at that same time.
  return in_transition && t >= transition_end ? after : before;
}

// Both records need a performance; they are dereferenced unchecked. BuildClipRecords marks a
// transition only when both have one.
RootFollower RootFollower::Start(const ClipRecord& earlier,
                                 const ClipRecord& later,
                                 const Skeleton& skeleton) {
  RootFollower follower;
  follower.Rebind(earlier, later, skeleton);
  follower.position_ = later.anchor;
  follower.heading_ = later.anchor_heading;
  follower.time_ = later.Start();
  // These roots are sampled without their placements. That suffices because the steps use only
  // differences between samples, turned into the clip's own heading.
  const Eigen::Matrix4d e = RootMatrixAt(*earlier.performance, earlier.SourceTime(follower.time_));
  const Eigen::Matrix4d l = RootMatrixAt(*later.performance, later.SourceTime(follower.time_));
  follower.earlier_position_ = Floor(e);
  follower.earlier_heading_ = RootHeading(e, skeleton);
  follower.later_position_ = Floor(l);
  follower.later_heading_ = RootHeading(l, skeleton);
  return follower;
}

void RootFollower::Rebind(const ClipRecord& earlier,
                          const ClipRecord& later,
                          const Skeleton& skeleton) {
  // The follower holds plain pointers, so the records must outlive its steps. A state taken from
  // the cache may point at records of an earlier call and has to be rebound before it moves on.
  earlier_ = &earlier;
  later_ = &later;
  skeleton_ = &skeleton;
}

void RootFollower::Step(double x) {
  // The weight is taken at the middle of the step, so it stands for the whole step rather than for
  // one end of it.
  const double w = TransitionWeight((time_ + x) / 2.0, later_->Start(), later_->transition_end);
  const Eigen::Matrix4d e = RootMatrixAt(*earlier_->performance, earlier_->SourceTime(x));
  const Eigen::Matrix4d l = RootMatrixAt(*later_->performance, later_->SourceTime(x));
  const Eigen::Vector2d e_position = Floor(e);
  const Eigen::Vector2d l_position = Floor(l);
  const double e_heading = RootHeading(e, *skeleton_);
  const double l_heading = RootHeading(l, *skeleton_);
  // Each displacement is turned into the frame the clip's root had at the last sample, so
  // "forward" means the same in both clips even if they were recorded facing different ways.
  const Eigen::Vector2d d_earlier =
      Eigen::Rotation2Dd(-earlier_heading_) * (e_position - earlier_position_);
  const Eigen::Vector2d d_later =
      Eigen::Rotation2Dd(-later_heading_) * (l_position - later_position_);
  // The remainder lies between -π and π, so a heading passing from 179 to -179 degrees counts as a
  // turn of 2 degrees, not -358.
  const double turn_earlier = std::remainder(e_heading - earlier_heading_, 2.0 * M_PI);
  const double turn_later = std::remainder(l_heading - later_heading_, 2.0 * M_PI);
  // The position moves before the heading is updated, because the displacements are relative to
  // the heading at the start of the step. With weight 0.25, 0.04 forward in the earlier clip and
  // 0.08 in the later add up to 0.05.
  position_ += Eigen::Rotation2Dd(heading_) * ((1.0 - w) * d_earlier + w * d_later);
  heading_ += (1.0 - w) * turn_earlier + w * turn_later;
  earlier_position_ = e_position;
  earlier_heading_ = e_heading;
  later_position_ = l_position;
  later_heading_ = l_heading;
  time_ = x;
}

// Needs k of at least 1, as the earlier clip is the record before it. If `until` is not after the
// later clip's start, no step is taken and the starting state comes back.
RootFollower RunFollower(const std::vector<ClipRecord>& records,
                         std::size_t k,
                         const Skeleton& skeleton,
                         double until,
                         EvaluationCache* cache) {
  const ClipRecord& earlier = records[k - 1];
  const ClipRecord& later = records[k];
  const double start = later.Start();
  // The uncut steps n = 1, 2, ... lie before `until`; the run ends with one step cut at it.
  const auto step_time = [start](int n) { return start + static_cast<double>(n) / 60.0; };
  FollowerRun* run = cache != nullptr ? &cache->Follower(earlier, later, skeleton) : nullptr;
  RootFollower follower;
  int n = 0;
  if (run != nullptr && !run->states.empty()) {
    // The latest kept state whose steps all lie before `until`.
    int kept = static_cast<int>(run->states.size()) - 1;
    while (kept > 0 && !(step_time(kept) < until)) --kept;
    // The index of a kept state is the number of steps it has taken, so n resumes from it. The
    // copy leaves the cached state untouched.
    follower = run->states[static_cast<std::size_t>(kept)];
    follower.Rebind(earlier, later, skeleton);
    n = kept;
  } else {
    follower = RootFollower::Start(earlier, later, skeleton);
    if (run != nullptr) run->Keep(0, follower);
  }
  while (n < kMaxTransitionSteps && follower.time() < until) {
    // Computed from the step number instead of adding 1/60 repeatedly, so rounding does not pile
    // up and a resumed run meets the same times as a fresh one.
    const double x = step_time(n + 1);
    if (!(x < until)) {
      // For a start of 1 and `until` 1.04, steps end at about 1.0167 and 1.0333 and the last is
      // cut at 1.04. The cut state is not kept, because it lies off the grid that later runs
      // continue from.
      follower.Step(until);
      break;
    }
    follower.Step(x);
    ++n;
    if (run != nullptr) run->Keep(n, follower);
  }
  return follower;
}

Eigen::Matrix4d BlendPlacement(const Eigen::Matrix4d& a, const Eigen::Matrix4d& b, double w) {
  const Eigen::Quaterniond qa = QuaternionFromRotationBlock(a.topLeftCorner<3, 3>());
  const Eigen::Quaterniond qb = QuaternionFromRotationBlock(b.topLeftCorner<3, 3>());
  const Eigen::Vector3d p = (1.0 - w) * a.topRightCorner<3, 1>() + w * b.topRightCorner<3, 1>();
  return Affine(SlerpShortest(qa, qb, w).toRotationMatrix(), p);
}

Eigen::Matrix4d OffsetBlendAt(const ClipInstance& clip, double w) {
  if (!clip.offset) return Eigen::Matrix4d::Identity();
  // The follower's path starts from an anchor without the later clip's own offset, so the offset
  // is faded in with the blend: 2 m at weight 0.25 gives 0.5 m.
  return BlendPlacement(Eigen::Matrix4d::Identity(), OffsetMatrix(clip), w);
}

Eigen::Matrix4d PlacedRoot(const ClipRecord& record, double t) {
  if (!record.performance) return record.PlacementAt(t);
  return record.PlacementAt(t) * RootMatrixAt(*record.performance, record.SourceTime(t));
}

SkeletonPose ClipPoseAt(const ClipRecord& record, const Skeleton& skeleton, double t) {
  if (!record.performance) return SkeletonPose(skeleton);
  SkeletonPose pose = PoseAtTime(*record.performance, skeleton, record.SourceTime(t));
  const Eigen::Matrix4d& placement = record.PlacementAt(t);
  // An identity placement leaves the root as sampled, bit for bit.
  if (pose.JointCount() == 0 || placement == Eigen::Matrix4d::Identity()) return pose;
  SetRoot(pose, placement * RootOf(pose));
  return pose;
}

Eigen::Matrix4d CorrectBlendRoot(const std::vector<ClipRecord>& records,
                                 std::size_t k,
                                 const Skeleton& skeleton,
                                 const Eigen::Matrix4d& blended_root,
                                 double t,
                                 EvaluationCache* cache) {
  const ClipRecord& later = records[k];
  // Once the transition is over, the record's `after` placement carries the correction, so
  // applying it here too would count it twice.
  if (!later.in_transition || k == 0 || !(t < later.transition_end)) return blended_root;
  const RootFollower follower = RunFollower(records, k, skeleton, t, cache);
  const double w = TransitionWeight(t, later.Start(), later.transition_end);
  // Read from the right: the blended root is first brought onto the follower's path, then shifted
  // by the part of the offset reached so far.
  return OffsetBlendAt(*later.clip, w) * FollowerCorrection(follower, blended_root, skeleton) *
         blended_root;
}

std::vector<ClipRecord> BuildClipRecords(const Entity& entity,
                                         const ResolvedEntity& resolved,
                                         const Skeleton& skeleton,
                                         EvaluationCache* cache) {
  std::vector<const ClipInstance*> clips;
  if (entity.animation) {
    for (const ClipInstance& clip : *entity.animation) {
      // A clip whose end is not a finite time (a speed that underflows the division) would
      // never end and is left out like one that plays nothing.
      if (clip.in < clip.out && clip.speed > 0.0 && std::isfinite(ClipEnd(clip))) {
        clips.push_back(&clip);
      }
    }
  }
  // Stable, so clips with equal starts keep their list order and the one listed last counts as the
  // later clip.
  std::stable_sort(clips.begin(), clips.end(), [](const ClipInstance* a, const ClipInstance* b) {
    return a->start < b->start;
  });

  std::vector<ClipRecord> records;
  records.reserve(clips.size());
  for (const ClipInstance* clip : clips) {
    ClipRecord record;
    record.clip = clip;
    if (const auto found = resolved.clip_performances.find(clip->id);
        found != resolved.clip_performances.end()) {
      record.performance = found->second;
    }
    const Eigen::Matrix4d offset = OffsetMatrix(*clip);
    // A clip without a performance still gets a record and holds its time, but nothing can
    // continue from it and it cannot continue anything itself.
    const bool continuing = record.performance && clip->root == RootMode::kContinue &&
                            !records.empty() && records.back().performance;
    if (continuing) {
      const std::size_t last = records.size() - 1;
      const ClipRecord& previous = records[last];
      const double s = clip->start;
      Eigen::Matrix4d prev;
      // If the previous clip is itself still blending with the one before it at this moment, the
      // root to continue from is that corrected blend, not the previous clip's root alone.
      if (last > 0 && s < records[last - 1].End() && records[last - 1].performance) {
        const double w = TransitionWeight(s, previous.Start(), previous.transition_end);
        prev = CorrectBlendRoot(
            records,
            last,
            skeleton,
            BlendPlacement(PlacedRoot(records[last - 1], s), PlacedRoot(previous, s), w),
            s,
            cache);
      } else {
        prev = PlacedRoot(previous, s);
      }
      const Eigen::Matrix4d first_root = RootMatrixAt(*record.performance, record.SourceTime(s));
      const double yaw = RootHeading(prev, skeleton) - RootHeading(first_root, skeleton);
      const Eigen::Vector3d turned = RotationZ(yaw) * first_root.topRightCorner<3, 1>();
      // Sets the clip's first root on the previous root's heading and floor position. Without a
      // turn, a previous root at (4, 1) and a first root at (1, 0) give a shift of (3, 1). Height
      // is not adjusted.
      record.before = FloorPlacement(yaw, Floor(prev) - turned.head<2>());
      record.anchor = Floor(prev);
      record.anchor_heading = RootHeading(prev, skeleton);
    }
    // Applied on the left, so the offset moves and turns the clip in the entity's space. The
    // anchor above is taken without it.
    record.before = offset * record.before;
    record.after = record.before;
    // Clips that merely touch, one ending exactly where the next starts, get no transition.
    if (continuing && records.back().End() > clip->start) {
      record.in_transition = true;
      record.transition_end = records.back().End();
      // Added before `after` is known, because RunFollower finds both clips by their index in the
      // list.
      records.push_back(record);
      const std::size_t k = records.size() - 1;
      const RootFollower follower =
          RunFollower(records, k, skeleton, records[k].transition_end, cache);
      ClipRecord& added = records[k];
      const Eigen::Matrix4d end_root =
          added.before * RootMatrixAt(*added.performance, added.SourceTime(added.transition_end));
      // At the end of the blend the weight is 1 and the blended root is this clip's own, so this
      // placement gives the same root as CorrectBlendRoot just before it and the motion goes on
      // without a jump.
      added.after = offset * FollowerCorrection(follower, end_root, skeleton) * added.before;
      continue;
    }
    records.push_back(record);
  }
  return records;
}

ClipPoseResult EvaluateClips(const Entity& entity,
                             const ResolvedEntity& resolved,
                             const Skeleton& skeleton,
                             double t,
                             EvaluationCache* cache) {
  const std::vector<ClipRecord> records = BuildClipRecords(entity, resolved, skeleton, cache);
  if (records.empty()) return {SkeletonPose(skeleton), std::string()};

  std::size_t i = 0;
  // The records are sorted, so the last match is the latest clip that has started. Before the
  // first start i stays 0, and the first clip is held at its in point.
  for (std::size_t k = 0; k < records.size(); ++k) {
    if (records[k].Start() <= t) i = k;
  }
  std::size_t first = i;
  // Stops at the first earlier clip that has ended, even if one before it still runs: with clips
  // over 0 to 10, 2 to 4 and 3 to 8, time 5 plays the third alone.
  while (first > 0 && records[first - 1].End() > t &&
         records[first - 1].End() > records[first].Start()) {
    --first;
  }
  if (first == i && !records[i].performance) {
    return {SkeletonPose(skeleton), records[i].clip->id};
  }

  SkeletonPose pose = ClipPoseAt(records[first], skeleton, t);
  const auto joints = static_cast<std::int32_t>(pose.JointCount());
  // Each clip is blended over the result so far, with a weight running from its own start to the
  // end of the clip before it.
  for (std::size_t k = first + 1; k <= i; ++k) {
    const double w = TransitionWeight(t, records[k].Start(), records[k - 1].End());
    const SkeletonPose next = ClipPoseAt(records[k], skeleton, t);
    SkeletonPose blended(skeleton);
    for (std::int32_t j = 0; j < joints && j < static_cast<std::int32_t>(next.JointCount()); ++j) {
      blended.SetLocal(j,
                       SlerpShortest(pose.LocalRotation(j), next.LocalRotation(j), w),
                       (1.0 - w) * pose.LocalTranslation(j) + w * next.LocalTranslation(j));
    }
    if (joints > 0 && records[k - 1].performance && records[k].performance) {
      // Blending joint by joint mixes the two roots directly, which is not the path the follower
      // took. Outside a transition the root comes back unchanged.
      SetRoot(blended, CorrectBlendRoot(records, k, skeleton, RootOf(blended), t, cache));
    }
    pose = std::move(blended);
  }

  const ClipRecord& current = records[i];
  // Foot locks come last, on the pose whose root is final, and go on for 1.2 s after the
  // transition: one ending at 4 is handled until just before 5.2.
  if (i > 0 && current.in_transition && current.Start() <= t && t < current.transition_end + 1.2) {
    ApplyFootLocks(records, i, skeleton, pose, t, cache);
  }
  return {std::move(pose), current.clip->id};
}

}  // namespace quorvel
