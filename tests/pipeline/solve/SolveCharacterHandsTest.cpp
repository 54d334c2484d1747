// The hand stage of the character solve on hands of known pose: fingers that reach the truth,
// arm twist noise smoothed while the arm bones keep their directions, and the frames the stage
// solves, holds or leaves alone.
#include "HandSolverScene.h"
#include "pipeline/solve/CharacterHands.h"
#include "pipeline/solve/JointLimitPass.h"
#include "pipeline/solve/RotationHelpers.h"
#include "skeleton/FindJoint.h"
#include "skeleton/LoadedRig.h"
#include "skeleton/SkeletonPose.h"
#include "skeleton/StoredPose.h"
#include "support/CaseLabel.h"
#include "support/RigFbxFile.h"
#include "support/SyntheticRig.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using testing::HandPoseSpec;
using testing::HandSolverScene;

// Builds short takes on a synthetic rig whose hands hold a known pose, puts the hand joints of the
// input back to rest, and checks that SolveCharacterHands recovers the pose from the keypoints.
// MakeTake returns truth, input and keypoints together. The solve writes into the result it is
// handed, so the tests copy take.input first and keep the original for comparison. Fingers are
// judged by segment direction against the truth, while low-pass effects are judged by solving the
// same take twice with different cutoffs.
constexpr double kDeg = std::numbers::pi / 180.0;

// The atan2 form needs no unit vectors and stays exact near zero. An acos of a dot product is off
// by about 1e-16 near 1, which reads as nearly 1e-6 degrees and would swamp the 1e-7 bounds used
// below. A zero vector gives 0, so a collapsed segment would pass as no error.
double AngleDeg(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
  return std::atan2(a.cross(b).norm(), a.dot(b)) / kDeg;
}

// A relaxed hand: fingers bent at every joint, the thumb opened, the elbow bent.
HandPoseSpec RelaxedHand(double twist_deg, double thumb_deg) {
  HandPoseSpec spec;
  spec.elbow_bend_rad = 50.0 * kDeg;
  spec.twist_rad = twist_deg * kDeg;
  spec.swing_rad = 15.0 * kDeg;
  // The bend grows with the finger index so that neighbouring fingers differ. Index 2, for
  // example, gets 25 + 20 = 45 degrees at the knuckle and 40 + 10 = 50 at the middle joint. A
  // solve that mixed up two fingers would miss by several degrees.
  for (std::size_t i = 0; i < spec.fingers.size(); ++i) {
    spec.fingers[i].knuckle = (25.0 + 10.0 * static_cast<double>(i)) * kDeg;
    spec.fingers[i].middle = (40.0 + 5.0 * static_cast<double>(i)) * kDeg;
    spec.fingers[i].end = 25.0 * kDeg;
  }
  spec.thumb_rad = thumb_deg * kDeg;
  return spec;
}

// A take of the scene's rig whose body is the truth with the hands at rest (as the body solve
// leaves them) and whose hand keypoints are the truth's joints.
struct HandTake {
  std::vector<SkeletonPose> truth;
  CharacterSolveResult input;
  Keypoints3D keypoints;
};

// Calls twist_deg once per frame with the frame index, so a constant function gives a still take
// and a varying one gives wrist motion. Both sides get the same spec. The vectors in the result
// are filled in step and share one frame index.
HandTake MakeTake(const HandSolverScene& scene,
                  std::size_t frames,
                  const std::function<double(std::size_t)>& twist_deg,
                  double thumb_deg = 15.0) {
  const Skeleton& rig = scene.skeleton();
  const std::int32_t hips = FindJoint(rig, "Hips");
  const SkeletonPose rest(rig);
  std::vector<std::int32_t> hand_joints;
  for (int side = 0; side < 2; ++side) {
    hand_joints.push_back(scene.Joint(scene.Wrist(side)));
    for (int digit = 0; digit < 5; ++digit) {
      for (const std::string& name : scene.Digit(side, digit)) {
        // Digit can name joints that the rig at hand lacks, so the name is checked before its
        // index is looked up.
        if (scene.Has(name)) hand_joints.push_back(scene.Joint(name));
      }
    }
  }
  HandTake take;
  for (std::size_t f = 0; f < frames; ++f) {
    const HandPoseSpec spec = RelaxedHand(twist_deg(f), thumb_deg);
    SkeletonPose truth = scene.Pose({spec, spec});
    std::vector<Eigen::Quaterniond> rotations;
    for (std::size_t j = 0; j < rig.JointCount(); ++j) {
      rotations.push_back(truth.LocalRotation(static_cast<std::int32_t>(j)));
    }
    // Only the wrists and digits go back to rest; the other joints keep the truth's local
    // rotations. Without this reset the input would already hold the answer, and a stage that did
    // nothing would pass the finger checks.
    for (const std::int32_t j : hand_joints) {
      rotations[static_cast<std::size_t>(j)] = rest.LocalRotation(j);
    }
    const HandKeypointFrame hands = scene.Keypoints(truth);
    ReconstructedHands entry;
    // One entry carries both hands in a single slot array: the left hand fills the first
    // kHandKeypointCount slots and the right hand starts straight after them. Swapping the two
    // copies would feed each wrist the other side's points.
    std::copy(hands.left.begin(), hands.left.end(), entry.slots.begin());
    std::copy(hands.right.begin(), hands.right.end(), entry.slots.begin() + kHandKeypointCount);
    take.input.observed.push_back(true);
    take.input.root.push_back(truth.LocalTranslation(hips));
    take.input.rotations.push_back(std::move(rotations));
    // The body keypoints are default-made; they keep the list as long as the take without giving
    // any body positions.
    take.keypoints.body.emplace_back();
    // Whole milliseconds at about 30 frames per second: frame 30 lies at 990 ms. The times must
    // rise with the frame for a cutoff in hertz to make sense.
    take.keypoints.ts_ms.push_back(static_cast<std::int64_t>(f) * 33);
    take.keypoints.hands.push_back({entry});
    // The move comes last because the root translation and the keypoints above are still read from
    // this pose.
    take.truth.push_back(std::move(truth));
  }
  return take;
}

// The tests pass 0 to get the unfiltered solve and 6 to get the smoothed one; the other options
// stay at their defaults.
CharacterSolveOptions HandOptions(double cutoff_hz) {
  CharacterSolveOptions options;
  options.rotation_cutoff_hz = cutoff_hz;
  return options;
}

// The worst direction error of any finger or thumb segment of frame f against the truth.
double WorstSegmentDeg(const HandSolverScene& scene,
                       const CharacterSolveResult& result,
                       HandTake& take,
                       std::size_t f) {
  // The pose is rebuilt from the result's own root and local rotations, so errors in the arm or
  // wrist also show up in the finger directions.
  SkeletonPose pose = PoseFromRotations(scene.skeleton(), result.root[f], result.rotations[f]);
  SkeletonPose& truth = take.truth[f];
  double worst = 0.0;
  for (int side = 0; side < 2; ++side) {
    for (int digit = 0; digit < 5; ++digit) {
      const auto names = scene.Digit(side, digit);
      // Each pair of neighbouring names is one segment, so n names give n - 1 segments. Writing i
      // + 1 < size() avoids the unsigned wrap that size() - 1 would give on an empty list.
      for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        const std::int32_t a = scene.Joint(names[i]);
        const std::int32_t b = scene.Joint(names[i + 1]);
        // Differences of positions cancel any shared offset, which leaves direction alone to be
        // compared. Taking the maximum means one bad segment fails the check, where a mean could
        // hide it among the good ones.
        worst = std::max(worst,
                         AngleDeg(pose.GlobalPosition(b) - pose.GlobalPosition(a),
                                  truth.GlobalPosition(b) - truth.GlobalPosition(a)));
      }
    }
  }
  return worst;
}

// Compares local rotations joint by joint; conjugate(a) * b is the turn that leads from one to the
// other. The loop runs over a's size, so b must hold at least as many joints.
double LargestChangeDeg(const std::vector<Eigen::Quaterniond>& a,
                        const std::vector<Eigen::Quaterniond>& b) {
  double largest = 0.0;
  for (std::size_t j = 0; j < a.size(); ++j) {
    largest = std::max(largest, RotationAngleDeg(a[j].conjugate() * b[j]));
  }
  return largest;
}

// The case holds a function and not a finished Skeleton, so a rig is built inside the test that
// asks for it and not while the cases are being registered.
struct RigCase {
  std::string label;
  std::function<Skeleton()> build;
};

// GoogleTest finds this overload by argument lookup and prints the label in place of the raw bytes
// of the struct.
void PrintTo(const RigCase& c, std::ostream* os) { *os << c.label; }

class CharacterHandsOnRig : public ::testing::TestWithParam<RigCase> {};

TEST_P(CharacterHandsOnRig, FingersReachTheTruthWithTheLowPassOff) {
  const HandSolverScene scene(GetParam().build());
  HandTake take = MakeTake(scene, 20, [](std::size_t) { return 20.0; });
  CharacterSolveResult result = take.input;
  SolveCharacterHands(scene.skeleton(), HandOptions(0.0), take.keypoints, result);
  double worst = 0.0;
  // Only frames 10 to 19 are measured, so this test sets no bound on the error of the first ten.
  for (std::size_t f = 10; f < 20; ++f) {
    worst = std::max(worst, WorstSegmentDeg(scene, result, take, f));
  }
  RecordProperty("finger_deg", std::to_string(worst));
  EXPECT_LT(worst, 2.0);
}

// The hand joint-limit pass after the hand stage: a relaxed hand within every finger and thumb
// range (its thumb opened by only 1.5 degrees, within the base joint's range) comes through it
// all but unchanged.
TEST_P(CharacterHandsOnRig, HandLimitPassLeavesASolvedHandWithinLimitsAlone) {
  const HandSolverScene scene(GetParam().build());
  HandTake take = MakeTake(
      scene, 20, [](std::size_t) { return 20.0; }, 1.5);
  CharacterSolveResult result = take.input;
  const CharacterSolveOptions options = HandOptions(0.0);
  SolveCharacterHands(scene.skeleton(), options, take.keypoints, result);
  // One slot per frame, starting at zero, so a frame the pass never writes counts as unchanged.
  // The maximum below is taken over all 20 frames, including the early ones that the direction
  // check skips.
  std::vector<double> changes(result.rotations.size(), 0.0);
  ApplyJointLimitPass(
      scene.skeleton(), options, result.rotations.size(), result, take.keypoints, 2, changes);
  const double worst = *std::max_element(changes.begin(), changes.end());
  RecordProperty("hand_pass_change_deg", std::to_string(worst));
  EXPECT_LT(worst, 0.5);
  // A small change alone would also be seen on a badly solved hand, so the directions are checked
  // against the truth once more after the pass.
  for (std::size_t f = 10; f < 20; ++f) {
    EXPECT_LT(WorstSegmentDeg(scene, result, take, f), 2.0) << "frame " << f;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rigs,
    CharacterHandsOnRig,
    ::testing::ValuesIn(std::vector<RigCase>{
        {"Base", [] { return testing::SyntheticRig().Build(); }},
        {"BonesAlongX", [] { return testing::SyntheticRig().BonesAlongX().Build(); }},
        {"MirroredAxes",
         [] { return testing::SyntheticRig().MirroredAxes(testing::RigSide::Left).Build(); }},
        {"BlenderRigFromFbx",
         [] {
           // The directory has to outlive the load, since the rig is read back from a file inside
           // it. The skeleton is then copied out, because the loaded rig is a temporary that ends
           // with the return statement.
           const testing::TempDir dir;
           const Skeleton rig =
               testing::SyntheticRig().Naming(testing::RigNaming::Blender).BonesAlongX().Build();
           return Skeleton(*LoadCharacterRig(testing::WriteRigFbx(dir, "hands.fbx", rig)).skeleton);
         }},
    }),
    testing::CaseLabel());

// The wrist twists +-8 degrees at 10 Hz (30 frames per second). The 6 Hz low-pass calms the
// twist the solver spreads onto the forearms, and every upper arm's world direction and every
// forearm's direction in its parent stay those of the unfiltered solve.
TEST(SolveCharacterHands, ArmTwistNoiseIsCalmedAndTheArmBonesKeepTheirDirections) {
  const HandSolverScene scene(testing::SyntheticRig().Build());
  const Skeleton& rig = scene.skeleton();
  // At 10 Hz and 30 frames per second a cycle spans three frames: the twist runs 20, 26.9, 13.1
  // and then 20 again. That is steps of up to 13.9 degrees between neighbours, well above the 6 Hz
  // cutoff.
  HandTake take = MakeTake(scene, 90, [](std::size_t f) {
    return 20.0 + 8.0 * std::sin(2.0 * std::numbers::pi * 10.0 * static_cast<double>(f) / 30.0);
  });
  CharacterSolveResult raw = take.input;
  SolveCharacterHands(rig, HandOptions(0.0), take.keypoints, raw);
  CharacterSolveResult smoothed = take.input;
  SolveCharacterHands(rig, HandOptions(6.0), take.keypoints, smoothed);

  for (const char* side : {"Left", "Right"}) {
    const std::int32_t arm = FindJoint(rig, std::string(side) + "Arm");
    const std::int32_t forearm = FindJoint(rig, std::string(side) + "ForeArm");
    const std::int32_t hand = FindJoint(rig, std::string(side) + "Hand");
    double raw_steps = 0.0;
    double smoothed_steps = 0.0;
    for (std::size_t f = 0; f < raw.rotations.size(); ++f) {
      SkeletonPose a = PoseFromRotations(rig, raw.root[f], raw.rotations[f]);
      SkeletonPose b = PoseFromRotations(rig, smoothed.root[f], smoothed.rotations[f]);
      EXPECT_LT(AngleDeg(a.GlobalPosition(forearm) - a.GlobalPosition(arm),
                         b.GlobalPosition(forearm) - b.GlobalPosition(arm)),
                1e-7)
          << side << " upper arm, frame " << f;
      // The hand's rest offset is the forearm bone as seen from the forearm joint. Turning it by
      // the forearm's local rotation gives the bone's direction in the parent's frame. A twist
      // about the bone leaves that direction alone, so smoothing may change the twist but must not
      // swing the bone.
      const Eigen::Vector3d bone =
          rig.JointAt(static_cast<std::size_t>(hand)).rest.topRightCorner<3, 1>();
      EXPECT_LT(AngleDeg(raw.rotations[f][forearm] * bone, smoothed.rotations[f][forearm] * bone),
                1e-7)
          << side << " forearm, frame " << f;
      // Counts the steps into frames 10 to 79 of 90, leaving out both ends of the take. The test
      // is written f + 10 < size so that nothing is subtracted from an unsigned size, and f >= 10
      // keeps f - 1 valid.
      if (f >= 10 && f + 10 < raw.rotations.size()) {
        raw_steps +=
            RotationAngleDeg(raw.rotations[f - 1][forearm].conjugate() * raw.rotations[f][forearm]);
        smoothed_steps += RotationAngleDeg(smoothed.rotations[f - 1][forearm].conjugate() *
                                           smoothed.rotations[f][forearm]);
      }
    }
    RecordProperty(std::string(side) + "_forearm_steps_raw_deg", std::to_string(raw_steps));
    RecordProperty(std::string(side) + "_forearm_steps_smoothed_deg",
                   std::to_string(smoothed_steps));
    // The raw solve must show real forearm motion first; without any noise to calm, the halving
    // check on the next line would say nothing about the filter.
    EXPECT_GT(raw_steps, 1.0) << side;
    EXPECT_LT(smoothed_steps, 0.5 * raw_steps) << side;
  }
}

// Which frames the stage solves: a change to the take and, per frame, whether the hands come out
// as given (left alone), solved, or held where the last solved frame put them.
enum class Outcome { kAsGiven, kSolved, kHeld };

// The change is applied to a finished take, and frames lists just the frames worth checking. A
// kHeld entry must not name frame 0, because the check reads the frame before it.
struct FramesCase {
  std::string label;
  std::function<void(HandTake&)> change;
  std::vector<std::pair<std::size_t, Outcome>> frames;
};

void PrintTo(const FramesCase& c, std::ostream* os) { *os << c.label; }

class CharacterHandFramesTable : public ::testing::TestWithParam<FramesCase> {};

TEST_P(CharacterHandFramesTable, SolvesOnlyFramesWithHandEntries) {
  const FramesCase& c = GetParam();
  const HandSolverScene scene(testing::SyntheticRig().Build());
  const Skeleton& rig = scene.skeleton();
  HandTake take = MakeTake(scene, 16, [](std::size_t) { return 20.0; });
  // The change comes before the copy, so the kAsGiven check compares with the input the stage
  // really got. The truth stays as built, and solved frames are still measured against it.
  c.change(take);
  CharacterSolveResult result = take.input;
  SolveCharacterHands(rig, HandOptions(0.0), take.keypoints, result);
  const std::int32_t wrist = FindJoint(rig, "LeftHand");
  for (const auto& [f, outcome] : c.frames) {
    SkeletonPose pose = PoseFromRotations(rig, result.root[f], result.rotations[f]);
    switch (outcome) {
      case Outcome::kAsGiven:
        EXPECT_LT(LargestChangeDeg(result.rotations[f], take.input.rotations[f]), 1e-9)
            << "frame " << f;
        break;
      case Outcome::kSolved:
        EXPECT_LT(WorstSegmentDeg(scene, result, take, f), 2.0) << "frame " << f;
        break;
      case Outcome::kHeld: {
        // Held is measured on the left wrist's world rotation against the frame before, so kHeld
        // at frame 13 leans on frame 12, which is itself held from frame 11.
        SkeletonPose before = PoseFromRotations(rig, result.root[f - 1], result.rotations[f - 1]);
        EXPECT_LT(
            RotationAngleDeg(before.GlobalRotation(wrist).conjugate() * pose.GlobalRotation(wrist)),
            0.5)
            << "frame " << f;
        // Rules out a frame that was merely left at rest: two untouched neighbours would agree
        // with each other too, but they would not differ from the input.
        EXPECT_GT(LargestChangeDeg(result.rotations[f], take.input.rotations[f]), 1.0)
            << "frame " << f;
        break;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    CharacterHandFramesTable,
    ::testing::ValuesIn(std::vector<FramesCase>{
        {"NoHandLists",
         [](HandTake& t) { t.keypoints.hands.clear(); },
         {{0, Outcome::kAsGiven}, {15, Outcome::kAsGiven}}},
        {"ShortHandList",
         [](HandTake& t) { t.keypoints.hands.resize(10); },
         {{9, Outcome::kSolved}, {10, Outcome::kAsGiven}, {15, Outcome::kAsGiven}}},
        {"EmptyHandListOfAFrame",
         [](HandTake& t) { t.keypoints.hands[12].clear(); },
         {{11, Outcome::kSolved}, {12, Outcome::kAsGiven}, {13, Outcome::kSolved}}},
        {"AllInvalidEntryIsSolvedAndHeld",
         [](HandTake& t) {
           // The list still has one entry, only with default-made slots. That is what separates
           // this case from the cleared list above, where the frame is left as given.
           for (std::size_t f = 12; f < 16; ++f) t.keypoints.hands[f] = {ReconstructedHands{}};
         },
         {{11, Outcome::kSolved}, {12, Outcome::kHeld}, {13, Outcome::kHeld}}},
        {"OneFrameRunSolved",
         [](HandTake& t) {
           // With 11 and 13 unobserved, frame 12 is a run of one. The two neighbours still carry
           // hand entries, yet they are expected back as given, so the observed flag decides
           // before the keypoints do.
           t.input.observed[11] = false;
           t.input.observed[13] = false;
         },
         {{11, Outcome::kAsGiven}, {12, Outcome::kSolved}, {13, Outcome::kAsGiven}}},
    }),
    testing::CaseLabel());

// An observed frame alone between two unobserved ones is solved but not low-passed: it comes
// out as the unfiltered solve gives it.
TEST(SolveCharacterHands, OneFrameRunIsNotSmoothed) {
  const HandSolverScene scene(testing::SyntheticRig().Build());
  // The twist jumps between 10 and 30 degrees on alternate frames, so a filter reaching across
  // frame 12 would visibly change it.
  HandTake take = MakeTake(scene, 16, [](std::size_t f) { return f % 2 == 0 ? 10.0 : 30.0; });
  take.input.observed[11] = false;
  take.input.observed[13] = false;
  CharacterSolveResult raw = take.input;
  SolveCharacterHands(scene.skeleton(), HandOptions(0.0), take.keypoints, raw);
  CharacterSolveResult smoothed = take.input;
  SolveCharacterHands(scene.skeleton(), HandOptions(6.0), take.keypoints, smoothed);
  EXPECT_LT(LargestChangeDeg(raw.rotations[12], smoothed.rotations[12]), 1e-9);
  // Frame 9 lies in the long run from 0 to 10 and must differ between the two solves. This shows
  // that the 6 Hz cutoff was active, so the match at frame 12 is not just a filter that never ran.
  EXPECT_GT(RotationAngleDeg(raw.rotations[9][scene.Joint(scene.Wrist(0))].conjugate() *
                             smoothed.rotations[9][scene.Joint(scene.Wrist(0))]),
            0.1);
}

}  // namespace
}  // namespace quorvel
