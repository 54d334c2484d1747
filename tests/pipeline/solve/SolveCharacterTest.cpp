// The character solve as a whole: its input check, the stages it runs or skips, and
// cancellation of the refit.
#include "core/OfflineCancelled.h"
#include "pipeline/solve/PlaceRoot.h"
#include "pipeline/solve/RetargetToRig.h"
#include "pipeline/solve/SolveCharacter.h"
#include "support/ActorTakes.h"
#include "support/CaseLabel.h"
#include "support/SyntheticRig.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <ostream>
#include <string>

namespace quorvel {
namespace {

using testing::Motion;
using testing::SkeletonFitScene;
using testing::SyntheticRig;

// Runs SolveCharacter on a generated walk and a rig of other proportions, and checks the behaviour
// around the fit more than its accuracy. MakeWalk gives a matching performance and keypoints; the
// tests then spoil the input, switch the refit off, clear the observed flags or answer the
// progress callback. The expected error texts spell out 30 frames and 29 entries, so changing this
// count means changing them too.
constexpr std::size_t kFrames = 30;

struct Walk {
  ActorPerformance performance;
  Keypoints3D keypoints;
};

Walk MakeWalk(std::size_t frames = kFrames) {
  // The scene is static, so it is built on the first call and shared by later ones. The Walk is
  // made anew each time, which lets a test spoil its copy without touching the next.
  static const SkeletonFitScene scene;
  const std::vector<State> motion = scene.MakeMotion(Motion::kWalk, frames);
  return {testing::TruthPerformance(scene, motion),
          testing::MakeActorTake(scene, motion, 0.0, 0.0, 1).keypoints};
}

CharacterSolveOptions TestOptions(std::uint64_t threads = 2) {
  CharacterSolveOptions options;
  options.fit.window = {20, 5};
  options.fit.threads = threads;
  return options;
}

// The spoil function breaks one thing in a good walk, and error is the full text expected, not a
// part of it.
struct BadInputCase {
  std::string label;
  std::function<void(Walk&)> spoil;
  std::string error;
};

void PrintTo(const BadInputCase& c, std::ostream* os) { *os << c.label; }

// The numbers in the texts follow from the edits: popping one of 30 entries leaves 29, and popping
// one rotation of frame 7 leaves 64 of 65. Slot 26 is the first one past the allowed 0 to 25, so
// that case tests the very edge of the range.
const BadInputCase kBadInputCases[] = {
    {"OneBodyFrameFewer",
     [](Walk& w) { w.keypoints.body.pop_back(); },
     "the actor's performance and the keypoints differ in length"},
    {"ShortFrameTimes",
     [](Walk& w) { w.keypoints.ts_ms.pop_back(); },
     "keypoints ts_ms holds 29 entries for 30 frames"},
    {"ShortContactTrack",
     [](Walk& w) { w.keypoints.contacts[2].probabilities.resize(12); },
     "keypoints contacts entry 2 holds 12 values for 30 frames"},
    {"TrackMissingForASite",
     [](Walk& w) { w.keypoints.contacts.pop_back(); },
     "keypoints hold 3 contact tracks for 4 contact sites"},
    {"ContactSlotOutsideTheBody",
     [](Walk& w) { w.keypoints.contact_sites[1].keypoints.push_back(26); },
     "keypoints contact_sites entry 1 names slot 26 outside 0..25"},
    {"ShortObservedFlags",
     [](Walk& w) { w.performance.observed.pop_back(); },
     "performance observed holds 29 entries for 30 frames"},
    {"ShortRotationList",
     [](Walk& w) { w.performance.rot.pop_back(); },
     "performance rot holds 29 entries for 30 frames"},
    {"FrameWithTooFewRotations",
     [](Walk& w) { w.performance.rot[7].pop_back(); },
     "performance rot entry 7 holds 64 rotations for 65 joints"},
};

class SolveCharacterBadInput : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(SolveCharacterBadInput, IsRefusedBeforeAnyWork) {
  const BadInputCase& c = GetParam();
  Walk walk = MakeWalk();
  c.spoil(walk);
  const Skeleton rig = SyntheticRig().Proportions(1.1).Build();
  bool reported = false;
  // The assignment is also the return value, so the callback records the call and answers true,
  // which asks the solve to go on.
  const SolveProgress progress = [&](std::string_view, double) { return reported = true; };
  EXPECT_THROW(SolveCharacter(walk.performance, walk.keypoints, rig, TestOptions(), progress),
               std::invalid_argument);
  // The solve runs a second time because EXPECT_THROW checks only the type, while Thrown hands
  // back the text. The reported flag spans both runs, so a progress call from either one fails the
  // test.
  EXPECT_EQ(testing::Thrown([&] {
              SolveCharacter(walk.performance, walk.keypoints, rig, TestOptions(), progress);
            }),
            c.error);
  EXPECT_FALSE(reported);
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         SolveCharacterBadInput,
                         ::testing::ValuesIn(kBadInputCases),
                         testing::CaseLabel());

TEST(SolveCharacter, WithoutRefitReportsNothingAndKeepsThePlacedMotion) {
  const Walk walk = MakeWalk();
  const Skeleton rig = SyntheticRig().Proportions(1.2).Build();
  CharacterSolveOptions options = TestOptions();
  options.refit = false;
  bool reported = false;
  const CharacterSolveResult result =
      SolveCharacter(walk.performance, walk.keypoints, rig, options, [&](std::string_view, double) {
        return reported = true;
      });
  EXPECT_FALSE(reported);
  EXPECT_TRUE(result.retarget_report.is_null());
  EXPECT_TRUE(result.posture_report.is_null());
  EXPECT_TRUE(result.joint_limits_report.is_null());
  EXPECT_EQ(result.observed, walk.performance.observed);
  // The expected motion comes from running the two earlier stages directly. Roots and rotations
  // are then compared for exact equality, so any later step that touched them, even by rounding,
  // would fail here.
  const RigMotion retargeted = RetargetToRig(walk.performance, rig);
  const PlacedRoot placed =
      PlaceRoot(rig, walk.performance.skeleton, retargeted, result.observed, walk.keypoints);
  EXPECT_EQ(result.root, placed.root);
  EXPECT_EQ(result.rotations, retargeted.rotations);
  EXPECT_DOUBLE_EQ(result.root_scale, placed.root_scale);
  // Ties the scale to the rig's known 1.2 proportions. The comparison above takes both values from
  // PlaceRoot and could not notice if that stage were wrong.
  EXPECT_NEAR(result.root_scale, 1.2, 1e-9);
}

TEST(SolveCharacter, NoObservedFrameStillGivesEveryFrame) {
  Walk walk = MakeWalk();
  // The flags keep their full length and only turn false, so the input check still passes and the
  // solve itself has to cope with having no observed frame.
  walk.performance.observed.assign(kFrames, false);
  const Skeleton rig = SyntheticRig().Proportions(2.0).Build();
  const CharacterSolveResult result =
      SolveCharacter(walk.performance, walk.keypoints, rig, TestOptions(), nullptr);
  ASSERT_EQ(result.root.size(), kFrames);
  ASSERT_EQ(result.rotations.size(), kFrames);
  // The refit is still on here, so its report exists, but with nothing observed there is no
  // contact segment to count.
  EXPECT_EQ(result.retarget_report["contact_segments"], 0);
  EXPECT_EQ(result.observed, std::vector<bool>(kFrames, false));
}

TEST(SolveCharacter, RefitReportsProgressAsRetarget) {
  const Walk walk = MakeWalk();
  const Skeleton rig = SyntheticRig().Proportions(1.1).Build();
  // Both are atomic because the fit runs with four threads and the callback may be entered from
  // more than one at a time.
  std::atomic<int> calls{0};
  std::atomic<bool> other_stage{false};
  SolveCharacter(
      walk.performance, walk.keypoints, rig, TestOptions(4), [&](std::string_view stage, double) {
        if (stage != "retarget") other_stage = true;
        ++calls;
        return true;
      });
  // At least one call is required, since without any the stage check below would hold trivially.
  EXPECT_GT(calls.load(), 0);
  EXPECT_FALSE(other_stage.load());
}

TEST(SolveCharacter, FalseAnswerCancelsWithoutResult) {
  const Walk walk = MakeWalk(90);
  const Skeleton rig = SyntheticRig().Proportions(1.1).Build();
  std::atomic<int> calls{0};
  // The exception leaves before the assignment happens, so an optional that is still empty shows
  // that no partial result got out.
  std::optional<CharacterSolveResult> result;
  EXPECT_THROW(result = SolveCharacter(walk.performance,
                                       walk.keypoints,
                                       rig,
                                       TestOptions(4),
                                       [&](std::string_view, double) {
                                         ++calls;
                                         return false;
                                       }),
               OfflineCancelled);
  EXPECT_FALSE(result.has_value());
  // Only a lower bound is checked: with four threads, others may still ask after the first false
  // answer, so the exact count can vary between runs.
  EXPECT_GE(calls.load(), 1);
}

}  // namespace
}  // namespace quorvel
