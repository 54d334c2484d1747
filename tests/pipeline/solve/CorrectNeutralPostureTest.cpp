// The posture correction on a rig posed as an actor who stands with raised clavicles and a
// tipped head: the measured habit, the head pitch it leaves, arms that keep their world
// orientation, and the cases that correct nothing.
#include "pipeline/solve/BodyKeypointFrame.h"
#include "pipeline/solve/CorrectNeutralPosture.h"
#include "pipeline/solve/HeadPitch.h"
#include "pipeline/solve/RigBodyFrame.h"
#include "pipeline/solve/RotationHelpers.h"
#include "skeleton/FindJoint.h"
#include "skeleton/SkeletonPose.h"
#include "skeleton/StoredPose.h"
#include "support/CaseLabel.h"
#include "support/SyntheticRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using Rotations = std::vector<std::vector<Eigen::Quaterniond>>;

constexpr double kDeg = std::numbers::pi / 180.0;
// Frames 0 to 59 hold the standing pose, and frames 60 to 89 the random movement.
constexpr std::size_t kStanding = 60;
constexpr std::size_t kFrames = 90;

// How the actor stands: clavicles raised and the head nodded, in degrees.
struct Habit {
  double left_deg = 0.0;
  double right_deg = 0.0;
  double head_deg = 0.0;
};

// Local rotations in joint order, the layout PoseFromRotations takes for a frame. Callers replace
// single entries and leave the other joints at rest.
std::vector<Eigen::Quaterniond> RestRotations(const Skeleton& rig) {
  const SkeletonPose rest(rig);
  std::vector<Eigen::Quaterniond> rotations;
  for (std::size_t j = 0; j < rig.JointCount(); ++j) {
    rotations.push_back(rest.LocalRotation(static_cast<std::int32_t>(j)));
  }
  return rotations;
}

// The rest clavicle of one side raised by `deg` towards world up, in its parent's space.
Eigen::Quaterniond RaisedShoulder(const Skeleton& rig, const std::string& side, double deg) {
  SkeletonPose rest(rig);
  const std::int32_t shoulder = FindJoint(rig, side + "Shoulder");
  const std::int32_t arm = FindJoint(rig, side + "Arm");
  // The arm's rest offset is given in the clavicle's space, so the clavicle's local rotation
  // carries it into the parent's space.
  const Eigen::Vector3d bone =
      rest.LocalRotation(shoulder) * rig.JointAt(arm).rest.topRightCorner<3, 1>();
  // World up goes into that same parent space, because the turn below is applied on the left of a
  // local rotation.
  const Eigen::Vector3d up =
      rest.GlobalRotation(rig.JointAt(shoulder).parent).conjugate() * Eigen::Vector3d::UnitZ();
  // Turning about bone x up by a positive angle swings the bone towards up, on either side of the
  // body and whatever the rig's axes are. The cross product is not of unit length, and it vanishes
  // for a bone that already points straight up, so the rest clavicle must not be vertical.
  return RotationAbout(bone.cross(up), deg * kDeg) * rest.LocalRotation(shoulder);
}

// The rest neck nodded by `deg` about the shoulder line, in the Neck's parent's space.
Eigen::Quaterniond NoddedNeck(const Skeleton& rig, double deg) {
  SkeletonPose rest(rig);
  const std::int32_t neck = FindJoint(rig, "Neck");
  // Runs from the left clavicle joint to the right one in world space. The conjugate below takes
  // it into the space in which the neck's local rotation is expressed.
  const Eigen::Vector3d across = rest.GlobalPosition(FindJoint(rig, "RightShoulder")) -
                                 rest.GlobalPosition(FindJoint(rig, "LeftShoulder"));
  const Eigen::Vector3d axis = rest.GlobalRotation(rig.JointAt(neck).parent).conjugate() * across;
  return RotationAbout(axis, deg * kDeg) * rest.LocalRotation(neck);
}

// The rig posed as the actor: standing frames hold the habit, the frames after them move
// shoulders, arms and neck at random.
struct Take {
  Rotations rotations;
  Keypoints3D keypoints;
};

// Rotations and keypoints come from the same pose in every frame, so what the correction measures
// on the keypoints agrees with the rotations it changes. Turns start from the rig's own rest pose,
// which lets one habit mean the same angles on differently built rigs.
Take MakeTake(const Skeleton& rig, const Habit& habit) {
  const std::vector<Eigen::Quaterniond> rest = RestRotations(rig);
  const auto left_shoulder = static_cast<std::size_t>(FindJoint(rig, "LeftShoulder"));
  const auto right_shoulder = static_cast<std::size_t>(FindJoint(rig, "RightShoulder"));
  const auto neck = static_cast<std::size_t>(FindJoint(rig, "Neck"));
  // Clavicles and neck move too, so frames after the standing ones do not show the habit and would
  // spoil a measurement that included them.
  const std::size_t moving[] = {left_shoulder,
                                right_shoulder,
                                static_cast<std::size_t>(FindJoint(rig, "LeftArm")),
                                static_cast<std::size_t>(FindJoint(rig, "RightArm")),
                                static_cast<std::size_t>(FindJoint(rig, "LeftForeArm")),
                                neck};
  const SlotTable attachments = RigBodyFrame(rig, RigFrameOffsets());
  // A fixed seed repeats the same draws for each rig, so a difference between rig cases does not
  // come from the movement.
  std::mt19937 random(7);
  std::normal_distribution<double> component(0.0, 1.0);
  std::uniform_real_distribution<double> angle(-40.0, 40.0);
  Take take;
  for (std::size_t f = 0; f < kFrames; ++f) {
    std::vector<Eigen::Quaterniond> frame = rest;
    if (f < kStanding) {
      frame[left_shoulder] = RaisedShoulder(rig, "Left", habit.left_deg);
      frame[right_shoulder] = RaisedShoulder(rig, "Right", habit.right_deg);
      frame[neck] = NoddedNeck(rig, habit.head_deg);
    } else {
      for (const std::size_t j : moving) {
        const Eigen::Vector3d axis(component(random), component(random), component(random));
        frame[j] = RotationAbout(axis, angle(random) * kDeg) * rest[j];
      }
    }
    SkeletonPose pose = PoseFromRotations(rig, Eigen::Vector3d(0.0, 0.0, 1.0), frame);
    const BodyKeypoints body = AttachedKeypoints(attachments, pose);
    take.keypoints.body.emplace_back(body.begin(), body.end());
    take.keypoints.ts_ms.push_back(static_cast<std::int64_t>(f) * 33);
    // The move has to come last, since the pose above is built from this frame.
    take.rotations.push_back(std::move(frame));
  }
  return take;
}

// Gives the indices 0 to count - 1, the form in which standing frames are passed in.
std::vector<std::uint64_t> Frames(std::size_t count) {
  std::vector<std::uint64_t> frames(count);
  for (std::size_t i = 0; i < count; ++i) frames[i] = i;
  return frames;
}

// A turn by a about x has x = sin(a/2) and w = cos(a/2), so doubling the atan2 gives the angle: x
// = 0.0872 and w = 0.9962 read as 10 degrees. The y and z parts are ignored, so the input must be
// a pure turn about x, with w not negative.
double PitchDeg(const Eigen::Quaterniond& pitch) {
  return 2.0 * std::atan2(pitch.x(), pitch.w()) / kDeg;
}

// Measures the pitch through keypoints attached to the posed rig, with full weight on every slot.
// If no pitch can be found, value() throws and the test fails instead of comparing a made-up
// number.
double KeypointHeadPitchDeg(const Skeleton& rig, const std::vector<Eigen::Quaterniond>& frame) {
  SkeletonPose pose = PoseFromRotations(rig, Eigen::Vector3d(0.0, 0.0, 1.0), frame);
  BodyKeypointFrame keypoints;
  keypoints.keypoints = AttachedKeypoints(RigBodyFrame(rig, RigFrameOffsets()), pose);
  keypoints.weights.fill(1.0);
  return PitchDeg(HeadPitchFromKeypoints(keypoints).value());
}

// Global rotation of one joint in every frame, for the arms' world orientation.
std::vector<Eigen::Quaterniond> GlobalRotations(const Skeleton& rig,
                                                const Rotations& rotations,
                                                std::int32_t joint) {
  std::vector<Eigen::Quaterniond> globals;
  for (const std::vector<Eigen::Quaterniond>& frame : rotations) {
    // The root position does not affect global rotations, so zero will do.
    SkeletonPose pose = PoseFromRotations(rig, Eigen::Vector3d::Zero(), frame);
    globals.push_back(pose.GlobalRotation(joint));
  }
  return globals;
}

struct RigCase {
  std::string label;
  std::function<Skeleton()> build;
};

void PrintTo(const RigCase& c, std::ostream* os) { *os << c.label; }

class PostureOnRig : public ::testing::TestWithParam<RigCase> {};

TEST_P(PostureOnRig, TakesTheHabitOutAndKeepsTheArmsInTheWorld) {
  const Skeleton rig = GetParam().build();
  // Three different angles, so mixing up left, right and head would fail the checks below.
  const Take take = MakeTake(rig, {8.0, 12.0, 10.0});
  // The correction works in place on this copy; the take keeps the originals for the comparison of
  // the arms.
  Rotations rotations = take.rotations;
  const std::vector<bool> observed(kFrames, true);
  const nlohmann::json report =
      CorrectNeutralPosture(rig, take.keypoints, Frames(kStanding), true, observed, rotations);

  EXPECT_EQ(report["actor_neutral"], true);
  EXPECT_EQ(report["frames"], kStanding);
  EXPECT_NEAR(report["left_deg"].get<double>(), 8.0, 0.5);
  EXPECT_NEAR(report["right_deg"].get<double>(), 12.0, 0.5);
  // Must stop the test here, because reading a missing key from a const json object is undefined.
  ASSERT_TRUE(report.contains("head_pitch_deg"));
  // Only the size of the pitch is compared, as its sign depends on the direction of the nod axis.
  EXPECT_NEAR(std::abs(report["head_pitch_deg"].get<double>()), 10.0, 2.0);

  // The target is the rig's own head pitch, not zero: after the correction a standing actor must
  // hold the head as the rig does at rest.
  const double rig_pitch_deg = PitchDeg(RigHeadPitch(rig).value());
  for (std::size_t f = 0; f < kStanding; f += 7) {
    EXPECT_NEAR(KeypointHeadPitchDeg(rig, rotations[f]), rig_pitch_deg, 1.0) << "frame " << f;
  }
  for (const char* arm : {"LeftArm", "RightArm"}) {
    const std::int32_t joint = FindJoint(rig, arm);
    const std::vector<Eigen::Quaterniond> before = GlobalRotations(rig, take.rotations, joint);
    const std::vector<Eigen::Quaterniond> after = GlobalRotations(rig, rotations, joint);
    // Covers the moving frames as well. The clavicle above the arm is turned back in the
    // correction, so the arm's local rotation has to take up the difference for its world rotation
    // to stay the same.
    for (std::size_t f = 0; f < kFrames; ++f) {
      // Multiplying by kDeg turns the degrees into radians, so the bound is 1e-9 radians.
      EXPECT_LT(RotationAngleDeg(before[f].conjugate() * after[f]) * kDeg, 1e-9)
          << arm << " frame " << f;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rigs,
    PostureOnRig,
    ::testing::ValuesIn(std::vector<RigCase>{
        {"Base", [] { return testing::SyntheticRig().Build(); }},
        {"APose", [] { return testing::SyntheticRig().APose().Build(); }},
        {"MirroredAxes", [] { return testing::SyntheticRig().MirroredAxes().Build(); }},
        {"BonesAlongX", [] { return testing::SyntheticRig().BonesAlongX().Build(); }},
        {"Prefixed", [] { return testing::SyntheticRig().Prefix("rig_").Build(); }},
    }),
    testing::CaseLabel());

// Cases that correct less: what the report holds and whether the rotations moved.
struct QuietCase {
  std::string label;
  Habit habit;
  bool correct = true;
  // Frame indices handed to the correction; they may lie past the end of the take.
  std::vector<std::uint64_t> standing;
  std::size_t observed_standing = kStanding;  // standing frames observed, from the first
  std::vector<std::string> keys;              // report keys beyond actor_neutral and frames
  bool unchanged = true;                      // rotations as given, up to normalisation
};

void PrintTo(const QuietCase& c, std::ostream* os) { *os << c.label; }

class PostureQuiet : public ::testing::TestWithParam<QuietCase> {};

TEST_P(PostureQuiet, ReportsAndChangesOnlyWhatItMeasured) {
  const QuietCase& c = GetParam();
  const Skeleton rig = testing::SyntheticRig().Build();
  const Take take = MakeTake(rig, c.habit);
  std::vector<bool> observed(kFrames, true);
  // With observed_standing at 4, frames 0 to 3 stay observed and 4 to 59 do not; the moving frames
  // stay observed. At kStanding the loop does nothing.
  for (std::size_t f = c.observed_standing; f < kStanding; ++f) observed[f] = false;
  Rotations rotations = take.rotations;
  const nlohmann::json report =
      CorrectNeutralPosture(rig, take.keypoints, c.standing, c.correct, observed, rotations);

  // A json object iterates its keys in alphabetical order, so the keys in a case must be listed
  // that way for the arrays to match.
  nlohmann::json keys = nlohmann::json::array();
  for (const auto& [key, value] : report.items()) {
    if (key != "actor_neutral" && key != "frames") keys.push_back(key);
  }
  EXPECT_EQ(keys, nlohmann::json(c.keys));
  EXPECT_EQ(report["actor_neutral"], c.correct);
  // Counts the frames that were passed in, not those that could be used: six in FourUsableFrames.
  EXPECT_EQ(report["frames"], c.standing.size());
  for (const std::string& key : c.keys) {
    // The head pitch is left out because it need not be zero even when nothing is corrected.
    if (key != "head_pitch_deg" && c.unchanged) {
      EXPECT_NEAR(report[key].get<double>(), 0.0, 1e-6);
    }
  }
  // Taking the maximum makes the unchanged cases strict for every joint and frame, while a changed
  // case needs just one joint in one frame to move by more than a degree.
  double largest_change_deg = 0.0;
  for (std::size_t f = 0; f < kFrames; ++f) {
    for (std::size_t j = 0; j < rig.JointCount(); ++j) {
      largest_change_deg = std::max(
          largest_change_deg, RotationAngleDeg(take.rotations[f][j].conjugate() * rotations[f][j]));
    }
  }
  if (c.unchanged) {
    EXPECT_LT(largest_change_deg, 1e-9);
  } else {
    EXPECT_GT(largest_change_deg, 1.0);
  }
}

// Indices 500 and 9000 lie beyond the 90 frames, which leaves four usable ones, too few for any
// measurement. In the last case four observed frames are again too few for the clavicles, but the
// head pitch comes from the keypoints, which exist for all 60, so it is still reported and
// corrected.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    PostureQuiet,
    ::testing::ValuesIn(std::vector<QuietCase>{
        {"CorrectionOff", {8, 12, 10}, false, Frames(40), kStanding, {}, true},
        {"FourUsableFrames", {8, 12, 10}, true, {0, 1, 2, 3, 500, 9000}, kStanding, {}, true},
        {"HabitOfTheRig",
         {0, 0, 0},
         true,
         Frames(kStanding),
         kStanding,
         {"head_pitch_deg", "left_deg", "right_deg"},
         true},
        {"UnobservedFramesCountForTheHeadOnly",
         {8, 12, 10},
         true,
         Frames(kStanding),
         4,
         {"head_pitch_deg"},
         false},
    }),
    testing::CaseLabel());

TEST(CorrectNeutralPosture, RigWithoutNeckIsReportedByName) {
  const Skeleton actor = testing::SyntheticRig().Build();
  // The take is made on the complete rig, because MakeTake itself has to find the neck.
  const Take take = MakeTake(actor, {8, 12, 10});
  Skeleton rig;
  // Copies the joints in their order, so parent indices and the take's rotations still fit; only
  // the neck's name changes, and the lookup for it fails.
  for (std::size_t j = 0; j < actor.JointCount(); ++j) {
    const SkeletonJoint& joint = actor.JointAt(j);
    rig.AddJoint(
        joint.name == "mixamorig:Neck" ? "mixamorig:Collar" : joint.name, joint.parent, joint.rest);
  }
  Rotations rotations = take.rotations;
  EXPECT_THROW(CorrectNeutralPosture(rig,
                                     take.keypoints,
                                     Frames(kStanding),
                                     true,
                                     std::vector<bool>(kFrames, true),
                                     rotations),
               std::runtime_error);
}

}  // namespace
}  // namespace quorvel
