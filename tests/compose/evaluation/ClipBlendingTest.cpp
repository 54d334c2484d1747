/*
 * Checks how clips of captured motion become one skeleton pose at a composition time. The lower
 * layer samples a performance between its frames; the upper layer orders an entity's clips, maps
 * the time into each source, blends overlaps and lets a clip continue from where the one before it
 * stands. Tests build synthetic walks, add them to a small character builder and compare the
 * evaluated pose with one sampled directly from the walk. The last tests run the step-by-step root
 * follower with and without a cache, to its step limit and with extreme speeds, where results must
 * stay finite and the same.
 */
#include "compose/evaluation/ClipBlending.h"
#include "compose/evaluation/EvaluationCache.h"
#include "compose/evaluation/PerformanceSampling.h"
#include "skeleton/StoredPose.h"
#include "support/ComposeScenes.h"
#include "support/SyntheticRig.h"
#include "takes/HandShapeApplier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>

namespace quorvel {
namespace {

using testing::MakeClip;
using testing::SteadyPerformance;

// A function-local static is built on first use and lives until the program ends, so the tests
// share one skeleton object and the returned reference stays valid.
const Skeleton& Rig() {
  static const Skeleton rig = testing::SyntheticRig().Build();
  return rig;
}

std::shared_ptr<const CharacterPerformance> Shared(CharacterPerformance performance) {
  return std::make_shared<const CharacterPerformance>(std::move(performance));
}

// A character entity with clips and the performances resolving gave them.
struct Character {
  Entity entity;
  ResolvedEntity resolved;

  // Appends a clip in call order, without sorting, and creates the animation list with the first
  // one. A null performance leaves the clip's id out of the map, which is how a test makes an
  // unresolved clip. Returning the character allows chained calls.
  Character& Add(const ClipInstance& clip,
                 std::shared_ptr<const CharacterPerformance> performance) {
    if (!entity.animation) entity.animation.emplace();
    entity.animation->push_back(clip);
    if (performance) resolved.clip_performances[clip.id] = std::move(performance);
    return *this;
  }
  // Evaluates the clips alone, so the pose is not placed by the entity's transform. Without a
  // cache each call works from nothing, which makes it the reference for cached results.
  ClipPoseResult At(double t, EvaluationCache* cache = nullptr) const {
    return EvaluateClips(entity, resolved, Rig(), t, cache);
  }
};

Eigen::Vector3d Root(const SkeletonPose& pose) { return pose.LocalTranslation(0); }

double Heading(const SkeletonPose& pose) {
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  // The quaternion is normalized first because toRotationMatrix assumes unit length. The
  // translation stays zero, as only the direction is wanted.
  m.topLeftCorner<3, 3>() = pose.LocalRotation(0).normalized().toRotationMatrix();
  return RootHeading(m, Rig());
}

// Compares local joint values within a tolerance. A failed ASSERT here leaves only this helper,
// and the calling test goes on.
void ExpectSamePose(const SkeletonPose& a, const SkeletonPose& b, double tolerance) {
  ASSERT_EQ(a.JointCount(), b.JointCount());
  for (std::int32_t j = 0; j < static_cast<std::int32_t>(a.JointCount()); ++j) {
    EXPECT_LT((a.LocalTranslation(j) - b.LocalTranslation(j)).norm(), tolerance) << j;
    // q and -q are the same rotation, hence the absolute dot product. It equals cos(angle / 2), so
    // a tolerance of 1e-12 still admits an angle of about 2.8e-6 rad.
    EXPECT_NEAR(
        std::abs(a.LocalRotation(j).coeffs().dot(b.LocalRotation(j).coeffs())), 1.0, tolerance)
        << j;
  }
}

// Compares with ==, so a quaternion of opposite sign fails although it is the same rotation, and
// NaN fails against itself. Use it where two paths must run the same arithmetic, not merely agree
// closely.
void ExpectIdentical(const SkeletonPose& a, const SkeletonPose& b) {
  ASSERT_EQ(a.JointCount(), b.JointCount());
  for (std::int32_t j = 0; j < static_cast<std::int32_t>(a.JointCount()); ++j) {
    ASSERT_EQ(a.LocalTranslation(j), b.LocalTranslation(j)) << j;
    ASSERT_EQ(a.LocalRotation(j).coeffs(), b.LocalRotation(j).coeffs()) << j;
  }
}

bool Finite(const SkeletonPose& pose) {
  for (std::int32_t j = 0; j < static_cast<std::int32_t>(pose.JointCount()); ++j) {
    if (!pose.LocalTranslation(j).allFinite() || !pose.LocalRotation(j).coeffs().allFinite()) {
      return false;
    }
  }
  return true;
}

// ---- Sampling a performance ------------------------------------------------------------

TEST(PoseAtTimeTest, EqualsTheFramesAtFrameTimesAndSlerpsBetween) {
  const int arm = Rig().JointIndex("mixamorig:RightHand");
  const CharacterPerformance walk =
      SteadyPerformance(Rig(), 40, 30.0, {0.5, 0.2, 0.0}, 0.3, arm, 2.0);
  // The first frame, two inside and the last of 40. f / 30.0 is rounded for some of them, yet the
  // sampled pose must be the frame itself with no trace of a neighbour.
  for (std::uint64_t f : {0u, 1u, 17u, 39u}) {
    ExpectIdentical(PoseAtTime(walk, Rig(), static_cast<double>(f) / 30.0), walk.PoseAt(Rig(), f));
  }
  const SkeletonPose half = PoseAtTime(walk, Rig(), 10.5 / 30.0);
  const Eigen::Quaterniond expected = SlerpShortest(walk.rot[10][arm], walk.rot[11][arm], 0.5);
  // The coefficients are subtracted without allowing for a sign flip, so the sampled quaternion
  // must also have the sign that SlerpShortest gives.
  EXPECT_LT((half.LocalRotation(arm).coeffs() - expected.coeffs()).norm(), 1e-15);
  EXPECT_LT((Root(half) - (walk.root[10] + walk.root[11]) / 2.0).norm(), 1e-15);
  // Outside the frames: the first and the last frame.
  ExpectIdentical(PoseAtTime(walk, Rig(), -1.0), walk.PoseAt(Rig(), 0));
  // NaN compares false with every number, so range checks alone would not catch it. It is expected
  // to act like a time before the first frame.
  ExpectIdentical(PoseAtTime(walk, Rig(), std::nan("")), walk.PoseAt(Rig(), 0));
  ExpectIdentical(PoseAtTime(walk, Rig(), 99.0), walk.PoseAt(Rig(), 39));
  // Without frames: the rest pose and the identity.
  EXPECT_EQ(RootMatrixAt(CharacterPerformance(), 1.0), Eigen::Matrix4d::Identity());
}

TEST(PoseAtTimeTest, StampsGiveFrameTimesInMillisecondsWhenThereIsOnePerFrame) {
  CharacterPerformance walk = SteadyPerformance(Rig(), 10, 30.0, {1.0, 0.0, 0.0});
  walk.fps = 0.0;
  // 10 frames with three stamps: the frame rate (30 for 0) gives the times.
  walk.ts_ms = {0, 500, 1000};
  // Ten frames have nine intervals between them, so the duration is the time of the last frame,
  // 0.3 s, and not 10 / 30.
  EXPECT_DOUBLE_EQ(PerformanceDuration(walk), 9.0 / 30.0);
  ExpectIdentical(PoseAtTime(walk, Rig(), 4.0 / 30.0), walk.PoseAt(Rig(), 4));
  // One stamp per frame, 35 ms apart: times are stamp differences divided in double.
  walk.ts_ms.clear();
  // The stamps start at 1000, so only differences from the first count: frame 3 is at 1105 - 1000
  // = 105 ms and the last frame at 9 * 35 = 315 ms. The frame rate is still 0 here and must not
  // matter.
  for (int f = 0; f < 10; ++f) walk.ts_ms.push_back(1000 + 35 * f);
  EXPECT_DOUBLE_EQ(FrameTime(walk, 3), 0.105);
  EXPECT_DOUBLE_EQ(PerformanceDuration(walk), 0.315);
  ExpectIdentical(PoseAtTime(walk, Rig(), 0.105), walk.PoseAt(Rig(), 3));
}

TEST(PoseAtTimeTest, ASkeletonWithoutHipsStandsAtRest) {
  Skeleton bare;
  bare.AddJoint("root", -1, Eigen::Matrix4d::Identity());
  CharacterPerformance motion;
  // The root travels one unit between the two frames, so motion applied by mistake would show as a
  // shift of 0.5 at the halfway time below.
  motion.root = {Eigen::Vector3d::Zero(), Eigen::Vector3d::UnitX()};
  motion.rot = {{Eigen::Quaterniond::Identity()}, {Eigen::Quaterniond::Identity()}};
  ExpectIdentical(PoseAtTime(motion, bare, 0.5 / 30.0), SkeletonPose(bare));
  ExpectIdentical(PoseAtTime(motion, bare, 0.0), SkeletonPose(bare));
}

// ---- Clips ------------------------------------------------------------------------------

TEST(ClipTest, MapsCompositionTimeIntoTheSourceAndHoldsOutsideTheClip) {
  const auto walk = Shared(SteadyPerformance(Rig(), 100, 30.0, {1.0, 0.0, 0.0}));
  Character hero;
  // Starts at 2 s and plays source 1 to 3 s at double speed, so it lasts (3 - 1) / 2 = 1 s. At 2.5
  // s the source time is 1 + 0.5 * 2 = 2 s; before 2 s it holds source 1 s, from 3 s on it holds
  // source 3 s.
  hero.Add(MakeClip("k1", 2.0, 1.0, 3.0, 2.0), walk);
  ExpectSamePose(hero.At(2.5).pose, PoseAtTime(*walk, Rig(), 2.0), 1e-12);
  ExpectSamePose(hero.At(0.0).pose, PoseAtTime(*walk, Rig(), 1.0), 1e-12);
  ExpectSamePose(hero.At(3.0).pose, PoseAtTime(*walk, Rig(), 3.0), 1e-12);
  ExpectSamePose(hero.At(9.0).pose, PoseAtTime(*walk, Rig(), 3.0), 1e-12);
  // The clip is named even before it starts, since its first pose is what is shown.
  EXPECT_EQ(hero.At(0.0).clip, "k1");

  // A performance shorter than out: the clip holds its last frame.
  const auto short_walk = Shared(SteadyPerformance(Rig(), 61, 30.0, {1.0, 0.0, 0.0}));
  // 61 frames at 30 per second end at 2 s, while the clip asks for source 1 + 0.9 * 2 = 2.8 s, so
  // the last frame, 60, is held.
  Character brief;
  brief.Add(MakeClip("k1", 2.0, 1.0, 3.0, 2.0), short_walk);
  ExpectSamePose(brief.At(2.9).pose, short_walk->PoseAt(Rig(), 60), 1e-12);
}

TEST(ClipTest, ClipsPlayInStartOrderAndInvalidOnesTakeNoPart) {
  const auto walk = Shared(SteadyPerformance(Rig(), 100, 30.0, {1.0, 0.0, 0.0}));
  Character hero;
  // B is added before A to show that start times decide the order. The other three are invalid:
  // one has equal in and out, one has speed 0, and for the last 1 / 1e-310 overflows to an
  // infinite length.
  hero.Add(MakeClip("B", 5.0, 0.0, 1.0), walk)
      .Add(MakeClip("A", 0.0, 0.0, 1.0), walk)
      .Add(MakeClip("empty", 2.0, 1.0, 1.0), walk)
      .Add(MakeClip("still", 2.0, 0.0, 1.0, 0.0), walk)
      .Add(MakeClip("endless", 2.0, 0.0, 1.0, 1e-310), walk);
  EXPECT_EQ(hero.At(-1.0).clip, "A");
  EXPECT_EQ(hero.At(0.5).clip, "A");
  // Lies in the gap between A's end at 1 s and B's start at 5 s, and after the 2 s start of the
  // invalid clips. A must still hold, so none of them has taken over.
  EXPECT_EQ(hero.At(3.0).clip, "A");
  EXPECT_EQ(hero.At(5.0).clip, "B");
}

TEST(ClipTest, AnUnresolvedClipAloneGivesTheRestPose) {
  Character hero;
  hero.Add(MakeClip("k1", 0.0, 0.0, 1.0), nullptr);
  const ClipPoseResult result = hero.At(0.5);
  // The clip keeps its place and its name although it has no motion to show.
  EXPECT_EQ(result.clip, "k1");
  ExpectIdentical(result.pose, SkeletonPose(Rig()));
  // The animation list was never created here, unlike above, and the result names no clip.
  Character none;
  EXPECT_EQ(none.At(0.5).clip, "");
}

TEST(ClipTest, OverlappingWorldClipsBlendWithoutCorrection) {
  const int arm = Rig().JointIndex("mixamorig:LeftArm");
  const auto a = Shared(SteadyPerformance(Rig(), 200, 30.0, {1.0, 0.0, 0.0}, 0.0, arm, 0.5));
  const auto b = Shared(SteadyPerformance(Rig(), 200, 30.0, {0.0, -1.0, 0.0}, 0.0, arm, -0.5));
  Character hero;
  // A runs from 0 to 4 s and B from 3 to 7 s, so they overlap for one second. The walks go
  // different ways and turn the arm in opposite senses, so a wrong weight shows in both root and
  // arm.
  hero.Add(MakeClip("A", 0.0, 0.0, 4.0), a).Add(MakeClip("B", 3.0, 0.0, 4.0), b);
  const SkeletonPose pa = PoseAtTime(*a, Rig(), 3.5);
  const SkeletonPose pb = PoseAtTime(*b, Rig(), 0.5);
  const SkeletonPose mid = hero.At(3.5).pose;
  // Halfway through the overlap the weight is 0.5, so the root is the plain mean of both walks. No
  // clip is moved to meet the other.
  EXPECT_LT((Root(mid) - (Root(pa) + Root(pb)) / 2.0).norm(), 1e-12);
  const Eigen::Quaterniond expected =
      SlerpShortest(pa.LocalRotation(arm), pb.LocalRotation(arm), 0.5);
  EXPECT_NEAR(std::abs(mid.LocalRotation(arm).coeffs().dot(expected.coeffs())), 1.0, 1e-12);
  // smoothstep(0.25) = 0.15625.
  const SkeletonPose quarter = hero.At(3.25).pose;
  const Eigen::Vector3d ra = Root(PoseAtTime(*a, Rig(), 3.25));
  const Eigen::Vector3d rb = Root(PoseAtTime(*b, Rig(), 0.25));
  // The weight follows from (3.25 - 3) / 1 = 0.25 and 0.25² * (3 - 2 * 0.25) = 0.15625. A linear
  // blend would give 0.25 and fail here.
  EXPECT_LT((Root(quarter) - (ra + 0.15625 * (rb - ra))).norm(), 1e-12);
  EXPECT_EQ(hero.At(3.5).clip, "B");
  // A ended at 4 s, so B plays alone at source 4.5 - 3 = 1.5 s and nothing of the blend remains.
  ExpectSamePose(hero.At(4.5).pose, PoseAtTime(*b, Rig(), 1.5), 1e-12);
}

TEST(ContinueTest, AContinueClipAfterAnEndedClipStandsWhereItStoppedFacingTheSameWay) {
  const auto a = Shared(SteadyPerformance(Rig(), 200, 30.0, {1.0, 0.5, 0.0}, 0.4));
  const auto b = Shared(SteadyPerformance(Rig(), 200, 30.0, {0.0, 2.0, 0.1}, -0.2));
  Character hero;
  hero.Add(MakeClip("A", 0.0, 0.0, 4.0), a)
      .Add(MakeClip("B", 5.0, 1.0, 5.0, 1.0, RootMode::kContinue), b);
  // A ended at 4 s, so just before B starts the pose shown is A's held last frame. This is the
  // place B has to take up.
  const SkeletonPose held = hero.At(4.99).pose;
  const SkeletonPose started = hero.At(5.0).pose;
  EXPECT_LT((Root(started).head<2>() - Root(held).head<2>()).norm(), 1e-9);
  // std::remainder brings the difference into -π to π, so two headings on either side of the wrap
  // do not look a full turn apart.
  EXPECT_NEAR(std::remainder(Heading(started) - Heading(held), 2 * M_PI), 0.0, 1e-9);
  // Its height stays its own.
  EXPECT_NEAR(Root(started).z(), b->root[30].z(), 1e-12);
  // From there it walks its own way, turned: 1 s on it has gone 2.236 m (its speed, not A's).
  const SkeletonPose later = hero.At(6.0).pose;
  // Continuing only moves and turns B, which leaves distances alone. The distance walked can
  // therefore be compared with B's own frames 30 and 60, source 1 and 2 s, without undoing the
  // turn.
  EXPECT_NEAR((Root(later) - Root(started)).head<2>().norm(),
              (b->root[60] - b->root[30]).head<2>().norm(),
              1e-9);
}

TEST(ContinueTest, AnOffsetTurnsTheContinuedMotion) {
  const auto a = Shared(SteadyPerformance(Rig(), 200, 30.0, {1.0, 0.0, 0.0}));
  const auto b = Shared(SteadyPerformance(Rig(), 200, 30.0, {0.0, 1.0, 0.0}));
  Character plain;
  plain.Add(MakeClip("A", 0.0, 0.0, 2.0), a)
      .Add(MakeClip("B", 2.0, 0.0, 4.0, 1.0, RootMode::kContinue), b);
  // The copy has its own clip list but shares the performances by pointer, so the offset set below
  // reaches only this character.
  Character turned = plain;
  Transform offset;
  offset.r = Eigen::Quaterniond(Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ()));
  (*turned.entity.animation)[1].offset = offset;
  const Eigen::Vector3d plain_step = Root(plain.At(3.0).pose) - Root(plain.At(2.0).pose);
  const Eigen::Vector3d turned_step = Root(turned.At(3.0).pose) - Root(turned.At(2.0).pose);
  // Both steps cover B's first second. The offset must rotate the direction of travel, not just
  // the body, so the turned step equals the plain step after a quarter turn.
  EXPECT_LT(
      (turned_step - Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ()) * plain_step).norm(),
      1e-9);
  EXPECT_NEAR(std::remainder(Heading(turned.At(3.0).pose) - Heading(plain.At(3.0).pose), 2 * M_PI),
              M_PI / 2,
              1e-9);
}

// Two walks with a continue transition from 3 to 4 s.
Character Transition(std::shared_ptr<const CharacterPerformance> a,
                     std::shared_ptr<const CharacterPerformance> b) {
  Character hero;
  // B plays source 0.5 to 6 s from 3 s on and so ends at 8.5 s. A ends at 4 s, which leaves the
  // overlap from 3 to 4 s.
  hero.Add(MakeClip("A", 0.0, 0.0, 4.0), std::move(a))
      .Add(MakeClip("B", 3.0, 0.5, 6.0, 1.0, RootMode::kContinue), std::move(b));
  return hero;
}

TEST(ContinueTest, TheRootMovesContinuouslyThroughATransition) {
  const auto a = Shared(SteadyPerformance(Rig(), 300, 30.0, {1.2, 0.3, 0.0}, 0.3));
  const auto b = Shared(SteadyPerformance(Rig(), 300, 30.0, {-0.4, 1.1, 0.0}, -0.5));
  const Character hero = Transition(a, b);
  // The records are in play order: index 0 is A and index 1 is B, the clip that continues.
  const std::vector<ClipRecord> records = BuildClipRecords(hero.entity, hero.resolved, Rig());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_TRUE(records[1].in_transition);
  EXPECT_EQ(records[1].transition_end, 4.0);
  // The two seams: B enters at 3 s and A leaves at 4 s. The samples on either side are only 0.0002
  // s apart, so walking adds little and a jump of the root would exceed the limit.
  for (const double t : {3.0, 4.0}) {
    const double h = 1e-4;
    EXPECT_LT((Root(hero.At(t + h).pose) - Root(hero.At(t - h).pose)).norm(), 1e-3) << t;
    EXPECT_LT(std::abs(std::remainder(Heading(hero.At(t + h).pose) - Heading(hero.At(t - h).pose),
                                      2 * M_PI)),
              1e-3)
        << t;
  }
  for (double t = 0.0; t < 7.0; t += 0.05) EXPECT_TRUE(Finite(hero.At(t).pose)) << t;
}

TEST(ContinueTest, AThirdClipContinuesFromTheCorrectedBlend) {
  const auto a = Shared(SteadyPerformance(Rig(), 300, 30.0, {1.2, 0.3, 0.0}, 0.3));
  const auto b = Shared(SteadyPerformance(Rig(), 300, 30.0, {-0.4, 1.1, 0.0}, -0.5));
  const auto c = Shared(SteadyPerformance(Rig(), 300, 30.0, {0.0, 0.8, 0.0}));
  const Character two = Transition(a, b);
  Character three = two;
  // C starts while A and B are still blending, so the place it continues from belongs to neither
  // walk alone.
  three.Add(MakeClip("C", 3.5, 0.0, 3.0, 1.0, RootMode::kContinue), c);
  const std::vector<ClipRecord> records = BuildClipRecords(three.entity, three.resolved, Rig());
  ASSERT_EQ(records.size(), 3u);
  // Taken from the character without C, so the expected anchor does not depend on the clip under
  // test.
  const SkeletonPose blended = two.At(3.5).pose;
  EXPECT_LT((records[2].anchor - Root(blended).head<2>()).norm(), 1e-9);
  EXPECT_NEAR(std::remainder(records[2].anchor_heading - Heading(blended), 2 * M_PI), 0.0, 1e-9);
  EXPECT_TRUE(records[2].in_transition);
  EXPECT_EQ(records[2].transition_end, 8.5);  // B's end
}

TEST(ContinueTest, CachedEqualsUncachedBitForBitInAnyOrder) {
  const auto a = Shared(SteadyPerformance(Rig(), 300, 30.0, {1.2, 0.3, 0.0}, 0.3));
  const auto b = Shared(SteadyPerformance(Rig(), 300, 30.0, {-0.4, 1.1, 0.0}, -0.5));
  Character hero = Transition(a, b);
  hero.Add(MakeClip("C", 3.5, 0.0, 3.0, 1.0, RootMode::kContinue),
           Shared(SteadyPerformance(Rig(), 300, 30.0, {0.0, 0.8, 0.0})));
  std::vector<double> times;
  // Runs from before the first overlap past C's end at 6.5 s, so a cache entry is asked for in
  // each phase.
  for (double t = 2.9; t < 8.0; t += 0.037) times.push_back(t);
  // The fixed seed repeats the order in each run. Shuffled times ask for moments before the one
  // the cached state last reached, and going back must give the same result as going forward.
  std::shuffle(times.begin(), times.end(), std::mt19937(3));
  EvaluationCache cache;
  for (const double t : times) {
    const ClipPoseResult cached = hero.At(t, &cache);
    const ClipPoseResult plain = hero.At(t);
    EXPECT_EQ(cached.clip, plain.clip);
    ExpectIdentical(cached.pose, plain.pose);
  }
}

// A follower asked for two hours into its transition stops at the step limit, an hour in, and
// every later time holds where it stopped.
TEST(ContinueTest, AFollowerRunStopsAtTheStepLimit) {
  const auto a = Shared(SteadyPerformance(Rig(), 300, 30.0, {1.2, 0.3, 0.0}, 0.3));
  const auto b = Shared(SteadyPerformance(Rig(), 300, 30.0, {-0.4, 1.1, 0.0}, -0.5));
  const Character hero = Transition(a, b);
  const std::vector<ClipRecord> records = BuildClipRecords(hero.entity, hero.resolved, Rig());
  // The follower moves in steps of 1/60 s from the transition's start at 3 s. Its time is compared
  // exactly, and adding 1/60 again and again could gather rounding error and miss this value.
  const double limit = 3.0 + static_cast<double>(kMaxTransitionSteps) / 60.0;
  const RootFollower plain = RunFollower(records, 1, Rig(), 3.0 + 7200.0, nullptr);
  EXPECT_EQ(plain.time(), limit);

  EvaluationCache cache;
  const RootFollower cached = RunFollower(records, 1, Rig(), 3.0 + 7200.0, &cache);
  // Without the limit the run below would not end.
  ASSERT_TRUE(cache.Follower(records[0], records[1], Rig()).held.has_value());
  // Asks the same cache for a far later time. The follower held by the cache is at its limit
  // already, so it must come back unchanged.
  const RootFollower later = RunFollower(records, 1, Rig(), 1e9, &cache);
  for (const RootFollower* follower : {&cached, &later}) {
    EXPECT_EQ(follower->time(), limit);
    EXPECT_EQ(follower->position(), plain.position());
    EXPECT_EQ(follower->heading(), plain.heading());
  }
}

// Speeds that make a clip end at infinity, after 10³⁰⁰ s or after 10⁷ s, and times far away:
// evaluation returns (its runs stop at the step limit) with finite poses.
TEST(HostileClipTest, TinySpeedsAndOddTimesStayBoundedAndFinite) {
  const auto a = Shared(SteadyPerformance(Rig(), 300, 30.0, {1.2, 0.3, 0.0}, 0.3));
  const auto b = Shared(SteadyPerformance(Rig(), 300, 30.0, {-0.4, 1.1, 0.0}, -0.5));
  for (const double speed : {1e-310, 1e-300, 1e-6}) {
    // Slowing A pushes its end, and with it the end of the transition, far away. Slowing B
    // stretches the clip that continues while the transition still ends at 4 s.
    for (const bool earlier_slow : {true, false}) {
      Character hero;
      hero.Add(MakeClip("A", 0.0, 0.0, 4.0, earlier_slow ? speed : 1.0), a)
          .Add(MakeClip("B", 3.0, 0.5, 6.0, earlier_slow ? 1.0 : speed, RootMode::kContinue), b);
      // Returning at all is the point: every run stops at the step limit.
      for (const double t : {3.5, 5.0, 1e9, -1e9}) {
        EXPECT_TRUE(Finite(hero.At(t).pose)) << speed << " " << t;
      }
    }
  }
}

}  // namespace
}  // namespace quorvel
