#include "compose/evaluation/EvaluationCache.h"
#include "compose/evaluation/FootLocks.h"
#include "compose/evaluation/PerformanceSampling.h"
#include "core/PipelineConfig.h"
#include "pipeline/solve/FootContactSolver.h"
#include "support/CaseLabel.h"
#include "support/ComposeScenes.h"
#include "support/PlaybackResults.h"
#include "support/SyntheticRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <ostream>

namespace quorvel {
namespace {

using testing::MakeClip;

const Skeleton& Rig() {
  static const Skeleton rig = testing::SyntheticRig().Build();
  return rig;
}

// The rig without the standard id of LeftToeBase: no foot locks, the blend otherwise the same.
const Skeleton& RigWithoutToe() {
  static const Skeleton rig = [] {
    Skeleton copy = Rig();
    StandardJointNames names = copy.StandardNames();
    names.erase(17);
    copy.SetStandardJointNames(names);
    return copy;
  }();
  return rig;
}

std::int32_t Ankle(int leg) {
  return Rig().JointIndex(leg == 0 ? "mixamorig:LeftFoot" : "mixamorig:RightFoot");
}

// A standing animation at 60 fps whose root, at source time s, is its rest position plus
// (x(s), 0, h(s)); every joint at rest.
CharacterPerformance Standing(const std::function<double(double)>& x,
                              const std::function<double(double)>& h,
                              int frames = 600) {
  CharacterPerformance performance =
      testing::SteadyPerformance(Rig(), frames, 60.0, Eigen::Vector3d::Zero());
  for (int f = 0; f < frames; ++f) {
    performance.root[static_cast<std::size_t>(f)] += Eigen::Vector3d(x(f / 60.0), 0.0, h(f / 60.0));
  }
  return performance;
}

// A from 0 to 4 s, B continuing from 3 s (transition 3 to 4 s); the records and the entity
// they point into.
struct Transition {
  std::vector<ClipInstance> clips;
  std::vector<ClipRecord> records;

  Transition(std::shared_ptr<const CharacterPerformance> a,
             std::shared_ptr<const CharacterPerformance> b,
             const Skeleton& skeleton = Rig()) {
    Entity entity;
    entity.animation = std::vector<ClipInstance>{
        MakeClip("A", 0.0, 0.0, 4.0), MakeClip("B", 3.0, 0.0, 5.0, 1.0, RootMode::kContinue)};
    ResolvedEntity resolved;
    resolved.clip_performances["A"] = std::move(a);
    resolved.clip_performances["B"] = std::move(b);
    entity_ = std::move(entity);
    resolved_ = std::move(resolved);
    records = BuildClipRecords(entity_, resolved_, skeleton);
  }
  ClipPoseResult At(double t, const Skeleton& skeleton = Rig()) const {
    return EvaluateClips(entity_, resolved_, skeleton, t);
  }
  // The lock state simulated to t.
  FootLockState StateAt(double t) const {
    FootLockState state(records, 1, Rig(), *FootLockLegs(Rig()));
    state.Step(3.0, true);
    for (int n = 1; 3.0 + n / 60.0 <= t; ++n) state.Advance(3.0 + n / 60.0);
    return state;
  }

  Entity entity_;
  ResolvedEntity resolved_;
};

std::shared_ptr<const CharacterPerformance> Shared(CharacterPerformance performance) {
  return std::make_shared<const CharacterPerformance>(std::move(performance));
}

TEST(FootLocksTest, ARigWithoutAStandardLegJointGetsNoLocks) {
  EXPECT_FALSE(FootLockLegs(RigWithoutToe()));
  ASSERT_TRUE(FootLockLegs(Rig()));
  const auto still = Shared(Standing([](double) { return 0.0; }, [](double) { return 0.0; }));
  const Transition transition(still, still, RigWithoutToe());
  SkeletonPose pose(RigWithoutToe());
  pose.SetLocal(0, pose.LocalRotation(0), pose.LocalTranslation(0) + Eigen::Vector3d(0.1, 0, 0));
  SkeletonPose untouched = pose;
  ApplyFootLocks(transition.records, 1, RigWithoutToe(), pose, 3.5);
  for (std::int32_t j = 0; j < static_cast<std::int32_t>(pose.JointCount()); ++j) {
    EXPECT_EQ(pose.LocalRotation(j).coeffs(), untouched.LocalRotation(j).coeffs());
  }
}

// Locks asked for two hours into their transition stop stepping at the step limit, an hour in,
// and keep that state for every later time.
TEST(FootLocksTest, ARunStopsAtTheStepLimit) {
  const auto still = Shared(Standing([](double) { return 0.0; }, [](double) { return 0.0; }));
  const Transition transition(still, still);
  const double start = transition.records[1].Start();
  const double limit = start + kMaxTransitionSteps / 60.0;
  ASSERT_EQ(limit, start + 3600.0);
  const std::array<FootLockLeg, 2> legs = *FootLockLegs(Rig());
  const auto expect_same_legs = [](const FootLockState& a, const FootLockState& b) {
    for (std::size_t l = 0; l < 2; ++l) {
      SCOPED_TRACE(l);
      EXPECT_EQ(a.legs()[l].locked, b.legs()[l].locked);
      EXPECT_EQ(a.legs()[l].lock_position, b.legs()[l].lock_position);
      EXPECT_EQ(a.legs()[l].release_offset, b.legs()[l].release_offset);
      EXPECT_EQ(a.legs()[l].release_time, b.legs()[l].release_time);
    }
  };
  // A step before the limit, the run holds nothing yet.
  EvaluationCache before;
  SkeletonPose pose(Rig());
  ApplyFootLocks(transition.records, 1, Rig(), pose, limit - 1.0 / 60.0, &before);
  EXPECT_FALSE(before.Locks(transition.records, 1, Rig(), legs).held.has_value());
  // Two hours in, the run holds the state at the limit.
  EvaluationCache cache;
  SkeletonPose two_hours(Rig());
  ApplyFootLocks(transition.records, 1, Rig(), two_hours, start + 7200.0, &cache);
  const LockRun& run = cache.Locks(transition.records, 1, Rig(), legs);
  ASSERT_TRUE(run.held.has_value());
  expect_same_legs(*run.held, transition.StateAt(limit));
  // Three hours in, that state again and the same pose.
  const FootLockState held = *run.held;
  SkeletonPose three_hours(Rig());
  ApplyFootLocks(transition.records, 1, Rig(), three_hours, start + 10800.0, &cache);
  ASSERT_TRUE(run.held.has_value());
  expect_same_legs(*run.held, held);
  for (std::int32_t j = 0; j < static_cast<std::int32_t>(two_hours.JointCount()); ++j) {
    EXPECT_EQ(three_hours.LocalRotation(j).coeffs(), two_hours.LocalRotation(j).coeffs()) << j;
    EXPECT_EQ(three_hours.LocalTranslation(j), two_hours.LocalTranslation(j)) << j;
  }
}

struct PullCase {
  const char* label;
  double shift_m;
  double weight;
};

void PrintTo(const PullCase& c, std::ostream* os) { *os << c.label; }

class FootPullTest : public ::testing::TestWithParam<PullCase> {};

// Both clips stand still, so both feet lock where they stand at the transition's start; the
// pose handed in is moved sideways with its knees bent (so that the legs can reach), and the
// locks pull each ankle back by the shift times the weight.
TEST_P(FootPullTest, AHoldPullsTheAnkleByItsWeight) {
  const PullCase& c = GetParam();
  const auto still = Shared(Standing([](double) { return 0.0; }, [](double) { return 0.0; }));
  const Transition transition(still, still);
  ASSERT_TRUE(transition.StateAt(3.5).legs()[0].locked);

  SkeletonPose pose(Rig());
  const Eigen::Vector3d left = pose.GlobalPosition(Ankle(0));
  const Eigen::Vector3d right = pose.GlobalPosition(Ankle(1));
  pose.SetLocal(0, pose.LocalRotation(0), pose.LocalTranslation(0) - Eigen::Vector3d(0, 0, 0.2));
  const FootContactSolver solver(Rig(), LegIkConfig{});
  solver.SolveLeg(0, left, pose);
  solver.SolveLeg(1, right, pose);
  pose.SetLocal(
      0, pose.LocalRotation(0), pose.LocalTranslation(0) + Eigen::Vector3d(c.shift_m, 0, 0));
  const Eigen::Vector3d before = pose.GlobalPosition(Ankle(0));

  ApplyFootLocks(transition.records, 1, Rig(), pose, 3.5);
  const Eigen::Vector3d after = pose.GlobalPosition(Ankle(0));
  EXPECT_NEAR(after.x(), before.x() - c.shift_m * c.weight, 1e-6);
  EXPECT_NEAR(after.y(), before.y(), 1e-6);
  EXPECT_NEAR(after.z(), before.z(), 1e-6);
}

const PullCase kPullCases[] = {
    {"Small", 0.1, 1.0},
    {"QuarterMetre", 0.25, 1.0 - 0.05 / 0.12},
    {"BeyondTheFade", 0.4, 0.0},
};

INSTANTIATE_TEST_SUITE_P(Holds,
                         FootPullTest,
                         ::testing::ValuesIn(kPullCases),
                         testing::CaseLabel());

struct TrackerCase {
  const char* label;
  // Root offsets along x and up, by source time; the change comes at 0.2 s.
  std::function<double(double)> x;
  std::function<double(double)> h;
  bool contact;
};

void PrintTo(const TrackerCase& c, std::ostream* os) { *os << c.label; }

class FootTrackerTest : public ::testing::TestWithParam<TrackerCase> {};

TEST_P(FootTrackerTest, ContactHasHysteresis) {
  const TrackerCase& c = GetParam();
  const auto motion = Shared(Standing(c.x, c.h));
  const Transition transition(motion, motion);
  // B's source time 0.5 at composition time 3.5.
  EXPECT_EQ(transition.StateAt(3.5).legs()[0].later.contact, c.contact);
}

const auto kZero = [](double) { return 0.0; };
const auto Step = [](double value) { return [value](double s) { return s < 0.2 ? 0.0 : value; }; };
const auto Move = [](double speed) {
  return [speed](double s) { return s < 0.2 ? 0.0 : (s - 0.2) * speed; };
};

const TrackerCase kTrackerCases[] = {
    {"StillOnTheFloor", kZero, kZero, true},
    {"StillFiveCentimetresUp", kZero, [](double) { return 0.05; }, false},
    {"RisesToSixCentimetres", kZero, Step(0.06), true},
    {"RisesToEightCentimetres", kZero, Step(0.08), false},
    {"SlidesAtHalfAMetreASecond", Move(0.5), kZero, true},
    {"SlidesFasterThanSixTenths", Move(0.7), kZero, false},
};

INSTANTIATE_TEST_SUITE_P(Trackers,
                         FootTrackerTest,
                         ::testing::ValuesIn(kTrackerCases),
                         testing::CaseLabel());

// The walk lowered so that its lowest ankle stands at its rest height: the synthetic rig's
// legs differ from the recorded actor's, and the feet would otherwise never touch the floor.
CharacterPerformance OnTheFloor(CharacterPerformance walk) {
  SkeletonPose rest(Rig());
  const double reference = rest.GlobalPosition(Ankle(0)).z();
  double lowest = 1e9;
  for (std::size_t f = 0; f < walk.FrameCount(); ++f) {
    SkeletonPose pose = walk.PoseAt(Rig(), f);
    lowest =
        std::min({lowest, pose.GlobalPosition(Ankle(0)).z(), pose.GlobalPosition(Ankle(1)).z()});
  }
  for (Eigen::Vector3d& root : walk.root) root.z() -= lowest - reference;
  return walk;
}

// Two overlapping continue clips of the CMU walk: whenever a foot is locked (and the hold
// needs no more than 0.2 m) its ankle stands on the lock within 1e-6 m at its own height; after
// a release it is back on the blend's ankle within 0.2 s.
class WalkLocksTest : public ::testing::TestWithParam<bool> {};

TEST_P(WalkLocksTest, LockedAnklesHoldThenEaseBack) {
  CharacterPerformance a = OnTheFloor(testing::CmuPerformance(Rig(), 300, 60.0, 0, 0));
  CharacterPerformance b = OnTheFloor(testing::CmuPerformance(Rig(), 300, 60.0, 0, 180));
  if (!GetParam()) {
    a.ts_ms.clear();
    b.ts_ms.clear();
  }
  const Transition transition(Shared(std::move(a)), Shared(std::move(b)));
  int held = 0;
  int eased = 0;
  for (int leg = 0; leg < 2; ++leg) {
    double released_at = -1e9;
    for (int n = 1; 3.0 + n / 60.0 < 5.2; ++n) {
      const double x = 3.0 + n / 60.0;
      const FootLockState state = transition.StateAt(x);
      const FootLockLeg& lock = state.legs()[static_cast<std::size_t>(leg)];
      SkeletonPose locked = transition.At(x).pose;
      SkeletonPose blend = transition.At(x, RigWithoutToe()).pose;
      const Eigen::Vector3d ankle = locked.GlobalPosition(Ankle(leg));
      const Eigen::Vector3d free = blend.GlobalPosition(Ankle(leg));
      EXPECT_NEAR(ankle.z(), free.z(), 1e-6) << x;
      if (lock.locked) {
        if ((lock.lock_position - free.head<2>()).norm() <= 0.2) {
          EXPECT_LT((ankle.head<2>() - lock.lock_position).norm(), 1e-6)
              << "leg " << leg << " " << x;
          ++held;
        }
        released_at = -1e9;
      } else {
        if (lock.release_time > -1e8) released_at = lock.release_time;
        if (x >= released_at + 0.2) {
          EXPECT_LT((ankle - free).norm(), 1e-9) << "leg " << leg << " " << x;
          if (released_at > -1e8) ++eased;
        }
      }
    }
  }
  EXPECT_GT(held, 10);
  EXPECT_GT(eased, 0);
}

INSTANTIATE_TEST_SUITE_P(Stamps,
                         WalkLocksTest,
                         ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("WithStamps")
                                             : std::string("ByFrameRate");
                         });

}  // namespace
}  // namespace quorvel
