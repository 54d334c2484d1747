/*
 * Lays out a hand with known joint angles, derives keypoints from that pose, puts the right hand
 * back to rest and lets the solver rebuild it from the keypoints. The clamp tests lay out one set
 * of angles and expect another, the case table covers lost keypoints, a missing finger and a
 * degenerate palm normal, and the limit tests compare joint rotations on differently oriented
 * rigs. Solve changes the pose it is given in place, so the laid-out pose must be kept separately
 * as the reference.
 */
#include "HandSolverScene.h"
#include "pipeline/solve/HandSolver.h"
#include "pipeline/solve/JointLimiter.h"
#include "pipeline/solve/ThumbChain.h"
#include "skeleton/LoadedRig.h"
#include "support/CaseLabel.h"
#include "support/RigFbxFile.h"
#include "support/SyntheticRig.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using testing::FingerAngles;
using testing::HandPoseSpec;
using testing::HandSolverScene;
using testing::SyntheticRig;

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

// The atan2 form needs no unit vectors and stays accurate near 0 and 180 degrees. An acos of the
// dot product would be off by around 1e-6 degrees for nearly parallel vectors, as much as the
// tolerances used below.
double AngleDeg(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
  return std::atan2(a.cross(b).norm(), a.dot(b)) / kDeg;
}

Eigen::Quaterniond RestLocal(const Skeleton& skeleton, std::int32_t joint) {
  return QuaternionFromRotationBlock(
      skeleton.JointAt(static_cast<std::size_t>(joint)).rest.block<3, 3>(0, 0));
}

Eigen::Vector3d RestOffset(const Skeleton& skeleton, std::int32_t joint) {
  return skeleton.JointAt(static_cast<std::size_t>(joint)).rest.block<3, 1>(0, 3);
}

// The body pose of `truth` with the right wrist, thumb and fingers at rest.
SkeletonPose WithRestRightHand(const HandSolverScene& scene, SkeletonPose pose) {
  // Side 1 is the right hand. The pose comes in by value, so the caller's laid-out pose keeps its
  // bent fingers and can still serve as the reference.
  std::vector<std::string> names = {scene.Wrist(1)};
  for (int digit = 0; digit < 5; ++digit) {
    for (const std::string& name : scene.Digit(1, digit)) names.push_back(name);
  }
  for (const std::string& name : names) {
    // A trimmed rig may lack some of these joints, such as a removed ring finger.
    if (!scene.Has(name)) continue;
    const std::int32_t j = scene.Joint(name);
    pose.SetLocal(j, RestLocal(scene.skeleton(), j), RestOffset(scene.skeleton(), j));
  }
  return pose;
}

HandPoseSpec Hand(const FingerAngles& index, double thumb_deg = 10.0) {
  HandPoseSpec spec;
  spec.elbow_bend_rad = 70.0 * kDeg;
  spec.swing_axis = Eigen::Vector3d(0.3, 1.0, 0.2);
  spec.swing_rad = 20.0 * kDeg;
  spec.twist_rad = 15.0 * kDeg;
  // All fingers get the same mild bend first, and then the index finger is overwritten. In the
  // other order the loop would erase the caller's angles.
  for (FingerAngles& f : spec.fingers) f = {10.0 * kDeg, 0.0, 30.0 * kDeg, 20.0 * kDeg};
  spec.fingers[0] = index;
  spec.thumb_rad = thumb_deg * kDeg;
  return spec;
}

// The argument order is that of the FingerAngles members: knuckle, spread, middle, end.
FingerAngles Degrees(double knuckle, double spread, double middle, double end) {
  return {knuckle * kDeg, spread * kDeg, middle * kDeg, end * kDeg};
}

// Worst angle between the solved and expected segments of one digit of the right hand.
double DigitErrorDeg(const HandSolverScene& scene,
                     SkeletonPose& solved,
                     SkeletonPose& expected,
                     int digit) {
  // Digit 0 is the thumb and digit 1 the index finger. Four joint names give three segments.
  const auto names = scene.Digit(1, digit);
  double worst = 0.0;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::int32_t a = scene.Joint(names[i]);
    const std::int32_t b = scene.Joint(names[i + 1]);
    // Only directions are compared, so a rotation of a bone about its own length goes unnoticed
    // here; HandWithinLimitsTest compares joint rotations for that.
    worst = std::max(worst,
                     AngleDeg(solved.GlobalPosition(b) - solved.GlobalPosition(a),
                              expected.GlobalPosition(b) - expected.GlobalPosition(a)));
  }
  return worst;
}

// The index finger posed from keypoints laid out with `measured` comes out as laid out with
// `posed`: the clamps of the knuckle, the spread and the end bend.
struct ClampCase {
  std::string label;
  FingerAngles measured;
  FingerAngles posed;
};

void PrintTo(const ClampCase& c, std::ostream* os) { *os << c.label; }

class FingerClampTest : public ::testing::TestWithParam<ClampCase> {};

TEST_P(FingerClampTest, PosesTheClampedAngles) {
  const HandSolverScene scene(SyntheticRig().Build());
  HandSolver solver(scene.skeleton());
  // The left hand is the same in both poses. The right hands differ in the index finger only, so
  // any change in another finger comes from the solver.
  SkeletonPose measured = scene.Pose({Hand({}), Hand(GetParam().measured)});
  SkeletonPose expected = scene.Pose({Hand({}), Hand(GetParam().posed)});
  // Starting from rest means the bends found afterwards must come from the keypoints and not from
  // the input pose.
  SkeletonPose pose = WithRestRightHand(scene, measured);
  solver.Solve(scene.Keypoints(measured), pose);
  EXPECT_LT(DigitErrorDeg(scene, pose, expected, 1), 1e-6);
  // The other fingers as measured.
  EXPECT_LT(DigitErrorDeg(scene, pose, measured, 2), 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    Clamps,
    FingerClampTest,
    ::testing::Values(
        // The knuckle's bend is an elevation above the palm plane, so 90 degrees is its top.
        ClampCase{"KnuckleAt90", Degrees(90, 6, 20, 13.2), Degrees(90, 0, 20, 13.2)},
        ClampCase{"KnuckleBackPast5", Degrees(-15, 0, 20, 13.2), Degrees(-5, 0, 20, 13.2)},
        ClampCase{"SpreadOfAStraightKnuckle", Degrees(0, 5, 20, 13.2), Degrees(0, 5, 20, 13.2)},
        ClampCase{"EndBendRaised", Degrees(10, 0, 90, 10), Degrees(10, 0, 90, 34.4)},
        ClampCase{"EndBendLowered", Degrees(10, 0, 90, 85), Degrees(10, 0, 90, 80)},
        ClampCase{"MiddleBendPast110", Degrees(0, 0, 120, 79.2), Degrees(0, 0, 110, 79.2)}),
    testing::CaseLabel());

// The right hand's skeleton without its ring finger.
Skeleton WithoutRightRing(const Skeleton& full) {
  const std::string ring = full.StandardNames().at(13) + "Ring";
  Skeleton trimmed;
  std::map<std::int32_t, std::int32_t> index;
  for (std::size_t j = 0; j < full.JointCount(); ++j) {
    const SkeletonJoint& joint = full.JointAt(j);
    // True when the name starts with the prefix, which removes the whole finger at once.
    if (joint.name.rfind(ring, 0) == 0) continue;
    // The lookup throws if the parent was dropped or comes later in the order. Since the finger
    // goes with all its joints, no kept joint hangs from a removed one, and no rest matrix has to
    // be recombined.
    const std::int32_t parent = joint.parent >= 0 ? index.at(joint.parent) : -1;
    index[static_cast<std::int32_t>(j)] = static_cast<std::int32_t>(trimmed.JointCount());
    trimmed.AddJoint(joint.name, parent, joint.rest);
  }
  trimmed.SetStandardJointNames(full.StandardNames());
  return trimmed;
}

// One labelled check per row, which lets scenarios with quite different steps share a single
// parameterized test.
struct FingerCase {
  std::string label;
  std::function<void()> check;
};

void PrintTo(const FingerCase& c, std::ostream* os) { *os << c.label; }

const std::vector<FingerCase>& FingerCases() {
  // Built on the first call, because the suite instantiation below asks for the list during static
  // initialization, when a namespace-level vector in another source might not be ready.
  static const std::vector<FingerCase> kCases = {
      {"OnlyJointOneWithTwoKeypoints",
       [] {
         const HandSolverScene scene(SyntheticRig().Build());
         HandSolver solver(scene.skeleton());
         SkeletonPose truth = scene.Pose({Hand({}), Hand(Degrees(30, 0, 40, 26.4))});
         HandKeypointFrame k = scene.Keypoints(truth);
         // Leaves only the first two keypoints of the index finger, which give one segment and
         // therefore a direction for joint 1 alone.
         k.right[7].valid = false;
         k.right[8].valid = false;
         SkeletonPose pose = WithRestRightHand(scene, truth);
         const auto names = scene.Digit(1, 1);
         // Joints 2 and 3 handed over bent, so that any write shows.
         for (const std::size_t i : {1u, 2u}) {
           const std::int32_t j = scene.Joint(names[i]);
           pose.SetLocal(j,
                         Eigen::Quaterniond(Eigen::AngleAxisd(0.4, Eigen::Vector3d::UnitZ())),
                         RestOffset(scene.skeleton(), j));
         }
         // Taken after the bends are written and before solving, so it holds exactly what the
         // solver was given.
         const SkeletonPose input = pose;
         solver.Solve(k, pose);
         const std::int32_t j1 = scene.Joint(names[0]);
         const std::int32_t j2 = scene.Joint(names[1]);
         EXPECT_LT(AngleDeg(pose.GlobalPosition(j2) - pose.GlobalPosition(j1),
                            truth.GlobalPosition(j2) - truth.GlobalPosition(j1)),
                   1e-6);
         for (const std::size_t i : {1u, 2u}) {
           const std::int32_t j = scene.Joint(names[i]);
           // Compares coefficients exactly: the joints must be left untouched, not rewritten with
           // nearly the same rotation.
           EXPECT_EQ(pose.LocalRotation(j).coeffs(), input.LocalRotation(j).coeffs()) << names[i];
         }
       }},
      {"ThumbFallsBackToKeypointsOneToTwo",
       [] {
         const HandSolverScene scene(SyntheticRig().Build());
         const ThumbChain chain = BuildThumbChain(scene.skeleton(), scene.Wrist(1));
         ASSERT_TRUE(chain.valid);
         SkeletonPose truth = scene.Pose({Hand({}), Hand({}, 40.0)});
         HandKeypointFrame k = scene.Keypoints(truth);
         Keypoint3D missing = k.right[3];
         missing.valid = false;
         // Keypoint 3 continuing the 1-2 segment measures what the fallback measures.
         Keypoint3D along = k.right[2];
         // Adds the step from keypoint 1 to keypoint 2 once more. The copy also brings along
         // keypoint 2's valid flag.
         along.x += k.right[2].x - k.right[1].x;
         along.y += k.right[2].y - k.right[1].y;
         along.z += k.right[2].z - k.right[1].z;
         const auto fallback = chain.BendVector(k.right[0], k.right[1], k.right[2], missing);
         const auto continued = chain.BendVector(k.right[0], k.right[1], k.right[2], along);
         ASSERT_TRUE(fallback && continued);
         EXPECT_LT((*fallback - *continued).norm(), 1e-12);
         // Two zero vectors would also agree, so the bend has to be a real one for the comparison
         // to mean anything.
         EXPECT_GT(fallback->norm(), 0.0);
         // The fallback itself needs keypoint 2; without it there is no bend at all, which is
         // reported as an empty optional and not as zero.
         Keypoint3D no_two = k.right[2];
         no_two.valid = false;
         EXPECT_FALSE(chain.BendVector(k.right[0], k.right[1], no_two, missing).has_value());
       }},
      {"ThumbSixtyDegreesAboveRest",
       [] {
         // Half of 60 degrees: the three bones turn by 30, 60 and 90 degrees.
         const HandSolverScene scene(SyntheticRig().Build());
         HandSolver solver(scene.skeleton());
         SkeletonPose truth = scene.Pose({Hand({}), Hand({}, 30.0)});
         SkeletonPose pose = WithRestRightHand(scene, truth);
         solver.Solve(scene.Keypoints(truth), pose);
         const auto names = scene.Digit(1, 0);
         // Copied after solving, so it shares the solved wrist. Only the thumb is reset, and the
         // angles below therefore measure the thumb's bend without the wrist's rotation.
         SkeletonPose rest_thumb = pose;
         for (const std::string& name : names) {
           const std::int32_t j = scene.Joint(name);
           rest_thumb.SetLocal(j, RestLocal(scene.skeleton(), j), RestOffset(scene.skeleton(), j));
         }
         // Each joint adds its own 30 degrees to the turn it inherits from the joints before it,
         // hence the factor i + 1.
         for (std::size_t i = 0; i < 3; ++i) {
           const std::int32_t a = scene.Joint(names[i]);
           const std::int32_t b = scene.Joint(names[i + 1]);
           EXPECT_NEAR(AngleDeg(pose.GlobalPosition(b) - pose.GlobalPosition(a),
                                rest_thumb.GlobalPosition(b) - rest_thumb.GlobalPosition(a)),
                       30.0 * static_cast<double>(i + 1),
                       1e-6)
               << names[i];
         }
       }},
      {"ThumbClosedPastRestTakesRest",
       [] {
         // Opened less than at rest: the bend is 0 and the bones take their rest directions
         // under the posed wrist.
         const HandSolverScene scene(SyntheticRig().Build());
         HandSolver solver(scene.skeleton());
         // A negative thumb angle lays the thumb out on the far side of rest, a direction the
         // solver does not follow.
         SkeletonPose truth = scene.Pose({Hand({}), Hand({}, -10.0)});
         SkeletonPose pose = WithRestRightHand(scene, truth);
         solver.Solve(scene.Keypoints(truth), pose);
         const auto names = scene.Digit(1, 0);
         // The reference takes the solved wrist and rest thumb joints, so the check does not
         // depend on how the wrist was solved.
         SkeletonPose rest_thumb = pose;
         for (const std::string& name : names) {
           const std::int32_t j = scene.Joint(name);
           rest_thumb.SetLocal(j, RestLocal(scene.skeleton(), j), RestOffset(scene.skeleton(), j));
         }
         for (std::size_t i = 0; i < 3; ++i) {
           const std::int32_t a = scene.Joint(names[i]);
           const std::int32_t b = scene.Joint(names[i + 1]);
           EXPECT_LT(AngleDeg(pose.GlobalPosition(b) - pose.GlobalPosition(a),
                              rest_thumb.GlobalPosition(b) - rest_thumb.GlobalPosition(a)),
                     1e-6)
               << names[i];
         }
       }},
      {"NoRingOneTakesEachFingersOwnForward",
       [] {
         // Keypoints of a whole hand; the rig lacks the right ring finger. A knuckle bent
         // slightly back carries no spread, so the finger is reproduced whatever forward is.
         const HandSolverScene full(SyntheticRig().Build());
         // The two scenes number their joints differently once a finger is gone, so an index from
         // one must not be used with the other.
         const HandSolverScene trimmed(WithoutRightRing(full.skeleton()));
         HandSolver solver(trimmed.skeleton());
         SkeletonPose truth = full.Pose({Hand({}), Hand(Degrees(-3, 0, 40, 26.4))});
         const HandKeypointFrame k = full.Keypoints(truth);
         SkeletonPose pose(trimmed.skeleton());
         for (std::size_t j = 0; j < trimmed.skeleton().JointCount(); ++j) {
           // Goes by joint name to find the matching joint of the full rig, then copies its local
           // rotation and translation.
           const std::int32_t f = full.Joint(trimmed.skeleton().JointAt(j).name);
           pose.SetLocal(
               static_cast<std::int32_t>(j), truth.LocalRotation(f), truth.LocalTranslation(f));
         }
         // Has to follow the copy, which brought the laid-out right hand along with the body.
         pose = WithRestRightHand(trimmed, pose);
         solver.Solve(k, pose);
         const auto names = full.Digit(1, 1);
         for (std::size_t i = 0; i < 3; ++i) {
           // The names come from the full scene, and each scene resolves them to its own indices.
           const Eigen::Vector3d solved = pose.GlobalPosition(trimmed.Joint(names[i + 1])) -
                                          pose.GlobalPosition(trimmed.Joint(names[i]));
           const Eigen::Vector3d wanted = truth.GlobalPosition(full.Joint(names[i + 1])) -
                                          truth.GlobalPosition(full.Joint(names[i]));
           EXPECT_LT(AngleDeg(solved, wanted), 1e-6) << names[i];
         }
       }},
      {"PalmNormalAlongForward",
       [] {
         // The fingers are left as they are; the thumb is still posed.
         const HandSolverScene scene(SyntheticRig().Build());
         HandSolver solver(scene.skeleton());
         SkeletonPose truth = scene.Pose({Hand({}), Hand(Degrees(30, 0, 40, 26.4), 20.0)});
         const HandKeypointFrame k = scene.Keypoints(truth);
         SkeletonPose pose = WithRestRightHand(scene, truth);
         solver.Solve(k, pose);
         // SolveFingers works on the solver's own skeleton axes, so a pose has to be converted
         // with ToSolver before it is handed over directly.
         SkeletonPose solver_pose(solver.axes().skeleton());
         solver.axes().ToSolver(WithRestRightHand(scene, pose), solver_pose);
         // Snapshot in solver axes; comparing with the original pose would mix two sets of local
         // axes.
         const SkeletonPose input = solver_pose;
         const Eigen::Vector3d forward =
             HandForwardDirection(solver.axes().skeleton(), solver_pose, solver.wrist_name(1));
         // Passes the hand's forward direction where the palm normal is expected. With the two
         // parallel, they no longer span a plane in which to set up the finger directions.
         solver.SolveFingers(solver_pose, k.right, 1, forward);
         for (int digit = 0; digit < 5; ++digit) {
           for (const std::string& name : scene.Digit(1, digit)) {
             const std::int32_t j = scene.Joint(name);
             const bool same =
                 solver_pose.LocalRotation(j).coeffs() == input.LocalRotation(j).coeffs();
             // The thumb's first three joints must change. Its fourth is only the end of the last
             // segment and carries no rotation of its own to solve, so it has to match the input
             // like the fingers do.
             if (digit == 0 && name.back() != '4') {
               EXPECT_FALSE(same) << name;
             } else {
               EXPECT_TRUE(same) << name;
             }
           }
         }
       }},
  };
  return kCases;
}

class FingerCaseTest : public ::testing::TestWithParam<FingerCase> {};

TEST_P(FingerCaseTest, Behaves) { GetParam().check(); }

INSTANTIATE_TEST_SUITE_P(Cases,
                         FingerCaseTest,
                         ::testing::ValuesIn(FingerCases()),
                         testing::CaseLabel());

// Hands laid out within every finger and thumb range, on rigs whose hands have other rest axes:
// the solver gives back the laid-out joint rotations (fingers bend and swing but never twist
// about their bones), so the hand joint limiter leaves both the truth and the solved hand as
// they are.
struct WithinLimitsCase {
  std::string label;
  // A factory and not a finished skeleton: the rig is built when the test runs, so registering the
  // cases writes and loads no FBX file.
  std::function<Skeleton()> rig;
  HandPoseSpec hand;
};

void PrintTo(const WithinLimitsCase& c, std::ostream* os) { *os << c.label; }

// Gives all fingers the same angles, replacing the mild bend that Hand leaves on those beyond the
// index finger.
HandPoseSpec AllFingers(const FingerAngles& angles, double thumb_deg, double twist_deg = 15.0) {
  HandPoseSpec spec = Hand(angles, thumb_deg);
  for (FingerAngles& f : spec.fingers) f = angles;
  spec.twist_rad = twist_deg * kDeg;
  return spec;
}

// Writes a rig to FBX and reads it back, so the joint axes are those the loader produces. The
// skeleton is returned as a copy, because the loaded rig and the temporary directory end with this
// function.
Skeleton BlenderRigFromFbx() {
  const testing::TempDir dir;
  const Skeleton rig = SyntheticRig().Naming(testing::RigNaming::Blender).BonesAlongX().Build();
  return Skeleton(*LoadCharacterRig(testing::WriteRigFbx(dir, "hands.fbx", rig)).skeleton);
}

// The largest angle, in degrees, by which the hand limiter turns any joint of `pose`.
double HandLimiterChangeDeg(const Skeleton& rig, const SkeletonPose& pose) {
  JointLimiter limiter(rig, JointLimiterConfig{}, kHandJoints);
  // The limiter works in place, so it gets a copy and the caller's pose stays comparable.
  SkeletonPose limited = pose;
  limiter.Apply(0.0, limited);
  double worst = 0.0;
  // Goes over the joints the limiter holds limits for. The angular distance is in radians and is
  // converted to degrees.
  for (const JointLimit& limit : limiter.Limits()) {
    worst = std::max(
        worst,
        pose.LocalRotation(limit.joint).angularDistance(limited.LocalRotation(limit.joint)) / kDeg);
  }
  return worst;
}

class HandWithinLimitsTest : public ::testing::TestWithParam<WithinLimitsCase> {};

TEST_P(HandWithinLimitsTest, SolvedHandPassesTheLimiterUnchanged) {
  const HandSolverScene scene(GetParam().rig());
  const Skeleton& rig = scene.skeleton();
  SkeletonPose truth = scene.Pose({GetParam().hand, GetParam().hand});
  // Checks the test data first. If the laid-out hand already broke a limit, the limiter would
  // change a perfect solution too, and the last expectation would blame the solver.
  ASSERT_LT(HandLimiterChangeDeg(rig, truth), 0.01) << "the laid-out hand must be within limits";

  HandSolver solver(rig);
  SkeletonPose pose = WithRestRightHand(scene, truth);
  solver.Solve(scene.Keypoints(truth), pose);
  double worst = 0.0;
  for (int side = 0; side < 2; ++side) {
    for (int digit = 0; digit < 5; ++digit) {
      const auto names = scene.Digit(side, digit);
      for (std::size_t i = 0; i < 3; ++i) {
        const std::int32_t j = scene.Joint(names[i]);
        // Compares local rotations and not bone directions, so a twist about the bone shows up
        // even though the finger points the right way.
        const double deg = pose.LocalRotation(j).angularDistance(truth.LocalRotation(j)) / kDeg;
        worst = std::max(worst, deg);
        EXPECT_LT(deg, 0.5) << names[i];
      }
    }
  }
  const double change = HandLimiterChangeDeg(rig, pose);
  // Stores the worst angles in the test report, where they can be read even when the test passes.
  RecordProperty("joint_deg", std::to_string(worst));
  RecordProperty("limiter_change_deg", std::to_string(change));
  EXPECT_LT(change, 0.5);
}

// The angles keep clear of the clamps in FingerClampTest: knuckles stay between -3 and 80 degrees,
// spread is at most 5 to either side and used with a nearly straight knuckle, and end bends are
// about 0.65 times the middle bend, such as 62 for 95. A row outside those ranges would come back
// clamped and fail the rotation check.
INSTANTIATE_TEST_SUITE_P(
    Rigs,
    HandWithinLimitsTest,
    ::testing::ValuesIn(std::vector<WithinLimitsCase>{
        {"OpenHand", [] { return SyntheticRig().Build(); }, AllFingers({}, 0.0)},
        {"CurledHand",
         [] { return SyntheticRig().Build(); },
         AllFingers(Degrees(30, 0, 40, 26), 1.5)},
        {"NearFist",
         [] { return SyntheticRig().Build(); },
         AllFingers(Degrees(80, 0, 95, 62), 0.0, -30.0)},
        {"SpreadFingers",
         [] { return SyntheticRig().Build(); },
         AllFingers(Degrees(-3, 5, 10, 6.6), 1.0)},
        {"CurledHandBonesAlongX",
         [] { return SyntheticRig().BonesAlongX().Build(); },
         AllFingers(Degrees(30, 0, 40, 26), 1.5)},
        {"NearFistBonesAlongX",
         [] { return SyntheticRig().BonesAlongX().Build(); },
         AllFingers(Degrees(80, 0, 95, 62), 0.0, 40.0)},
        {"CurledHandMirroredLeftAxes",
         [] { return SyntheticRig().MirroredAxes(testing::RigSide::Left).Build(); },
         AllFingers(Degrees(30, 0, 40, 26), 1.5)},
        {"CurledHandBlenderRigFromFbx", BlenderRigFromFbx, AllFingers(Degrees(30, 0, 40, 26), 1.5)},
        {"SpreadFingersBlenderRigFromFbx",
         BlenderRigFromFbx,
         AllFingers(Degrees(-3, -5, 20, 13), 0.0)},
    }),
    testing::CaseLabel());

}  // namespace
}  // namespace quorvel
