/*
 * Checks the hand solver against hands whose true pose is known. A scene poses hands from chosen
 * angles and gives their keypoints; WithRestHands puts the wrists and fingers of that pose back to
 * rest, the solver gets both, and its result is compared with the truth. The cases cover rig
 * variants, noise, rigs without fingers, palms that are lost, narrow, flipped or unweighted, the
 * hand-over after joint limiting, and missing joints. The solver carries state from frame to
 * frame, so the order of Solve calls within a case is part of what is tested.
 */
#include "HandSolverScene.h"
#include "pipeline/solve/HandSolver.h"
#include "pipeline/solve/JointLimiter.h"
#include "skeleton/ImportedFbxScene.h"
#include "skeleton/JointMatching.h"
#include "skeleton/LoadedRig.h"
#include "skeleton/RigMapping.h"
#include "support/CaseLabel.h"
#include "support/FbxTestSupport.h"
#include "support/RigFbxFile.h"
#include "support/SyntheticRig.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using testing::HandPoseSpec;
using testing::HandSolverScene;
using testing::RigNaming;
using testing::RigSide;
using testing::SyntheticRig;

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

// The clamp keeps a dot product rounded past 1 from turning into NaN. Near zero acos is coarse: a
// dot product one rounding step below 1 already reads as about 8.5e-7 degrees, so direction bounds
// sit at 1e-6 or wider.
double AngleDeg(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
  return std::acos(std::clamp(a.normalized().dot(b.normalized()), -1.0, 1.0)) / kDeg;
}

// A quaternion and its negative are the same rotation and count as zero apart, so no sign has to
// be matched before comparing.
double RotationDistanceDeg(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b) {
  return a.angularDistance(b) / kDeg;
}

// The twist about `axis` of a rotation, radians.
double TwistAbout(const Eigen::Quaterniond& q, const Eigen::Vector3d& axis) {
  // Doubles the half angle held in the part of q along the axis. A quarter turn gives 2 *
  // atan2(0.707, 0.707) = pi / 2; its negated quaternion gives -3 pi / 2, which the remainder
  // brings back to pi / 2.
  return std::remainder(2.0 * std::atan2(axis.normalized().dot(q.vec()), q.w()), 2.0 * kPi);
}

Eigen::Quaterniond RestLocal(const Skeleton& skeleton, std::int32_t joint) {
  return QuaternionFromRotationBlock(
      skeleton.JointAt(static_cast<std::size_t>(joint)).rest.block<3, 3>(0, 0));
}

Eigen::Vector3d RestOffset(const Skeleton& skeleton, std::int32_t joint) {
  return skeleton.JointAt(static_cast<std::size_t>(joint)).rest.block<3, 1>(0, 3);
}

// The pose handed to the solver: the truth with the wrists and fingers back at rest, as the
// body solver leaves them.
SkeletonPose WithRestHands(const HandSolverScene& scene, SkeletonPose pose) {
  // `pose` is a copy, so the caller's truth stays as it was. The arms are left alone, and joints
  // the rig lacks are skipped, which lets the same loop serve rigs without fingers.
  for (int side = 0; side < 2; ++side) {
    std::vector<std::string> names = {scene.Wrist(side)};
    for (int digit = 0; digit < 5; ++digit) {
      for (const std::string& name : scene.Digit(side, digit)) names.push_back(name);
    }
    for (const std::string& name : names) {
      if (!scene.Has(name)) continue;
      const std::int32_t j = scene.Joint(name);
      pose.SetLocal(j, RestLocal(scene.skeleton(), j), RestOffset(scene.skeleton(), j));
    }
  }
  return pose;
}

Skeleton BlenderStandard(const std::string& file) {
  ImportedFbxScene scene(fbx::testing::FixturePath(file));
  return BuildRigMapping(scene.skeleton, GuessJointMap(scene.skeleton), &scene.mesh).standard;
}

// One rig variant. `build` runs inside the test body, not when the cases are listed, so a rig that
// fails to build fails its own case. With `left_fingers` off, SolveHeld leaves the left hand's
// segments out of the errors.
struct RigCase {
  std::string label;
  std::function<Skeleton()> build;
  bool left_fingers = true;
};

// GoogleTest finds this by argument-dependent lookup and prints the label instead of the object's
// bytes.
void PrintTo(const RigCase& c, std::ostream* os) { *os << c.label; }

const std::vector<RigCase>& RigCases() {
  static const std::vector<RigCase> kCases = {
      {"Base", [] { return SyntheticRig().Build(); }},
      {"BonesAlongX", [] { return SyntheticRig().BonesAlongX().Build(); }},
      {"MirroredAxes", [] { return SyntheticRig().MirroredAxes(RigSide::Left).Build(); }},
      {"MirroredBonesAlongX",
       [] { return SyntheticRig().BonesAlongX().MirroredAxes(RigSide::Right).Build(); }},
      // Written as an FBX file with Blender's joint names and read back through the import
      // and the rig mapping.
      {"BlenderNamedThroughFbx",
       [] {
         // The directory object lives until the lambda returns, so it outlasts the reading of the
         // file. The skeleton is copied out because the loaded rig is a temporary that ends with
         // the return statement.
         testing::TempDir dir;
         const Skeleton rig = SyntheticRig().Naming(RigNaming::Blender).BonesAlongX().Build();
         return Skeleton(*LoadCharacterRig(testing::WriteRigFbx(dir, "hand.fbx", rig)).skeleton);
       }},
  };
  return kCases;
}

// Errors after 15 frames of one held pose.
struct Settled {
  double finger_deg = 0.0;          // worst finger or thumb segment direction
  double wrist_deg = 0.0;           // worst wrist world orientation
  double share_rad = 0.0;           // worst gap between the measured shares and the split
  double sum_rad = 0.0;             // worst gap between the shares' sum and the settled twist
  std::vector<double> segment_deg;  // every finger and thumb segment's error
  std::vector<double> wrists_deg;   // both wrists' errors
};

// Feeds one solver the same held pose for 15 frames and measures the last result, since smoothing
// over frames means that a single one would not show where it settles. Directions and wrist
// orientations are measured against the truth; the way the twist is shared between upper arm,
// forearm and wrist is measured against SplitTwist.
Settled SolveHeld(const HandSolverScene& scene,
                  const std::array<HandPoseSpec, 2>& hands,
                  bool left_fingers,
                  double noise_m,
                  std::mt19937& rng) {
  const Skeleton& rig = scene.skeleton();
  HandSolver solver(rig);
  SkeletonPose truth = scene.Pose(hands);
  SkeletonPose pose = WithRestHands(scene, truth);
  for (int frame = 0; frame < 15; ++frame) {
    // Started afresh for each frame, as the previous result would otherwise come in with its hands
    // already solved. Noise is drawn anew as well.
    pose = WithRestHands(scene, truth);
    solver.Solve(scene.Keypoints(truth, noise_m, &rng), pose);
  }
  Settled e;
  for (int side = 0; side < 2; ++side) {
    const std::int32_t wrist = scene.Joint(scene.Wrist(side));
    e.wrists_deg.push_back(
        RotationDistanceDeg(pose.GlobalRotation(wrist), truth.GlobalRotation(wrist)));
    e.wrist_deg = std::max(e.wrist_deg, e.wrists_deg.back());
    if (side == 1 || left_fingers) {
      for (int digit = 0; digit < 5; ++digit) {
        const auto names = scene.Digit(side, digit);
        for (std::size_t i = 0; i < 3; ++i) {
          const std::int32_t a = scene.Joint(names[i]);
          const std::int32_t b = scene.Joint(names[i + 1]);
          // Directions are compared, not positions, so a mere offset of the joints does not count
          // as an error.
          const double error = AngleDeg(pose.GlobalPosition(b) - pose.GlobalPosition(a),
                                        truth.GlobalPosition(b) - truth.GlobalPosition(a));
          e.segment_deg.push_back(error);
          e.finger_deg = std::max(e.finger_deg, error);
        }
      }
    }
    const HandArmChain& chain = solver.arm_chain(side);
    // Without a valid chain there is no split to measure, and previous_twist, read below, may be
    // empty.
    if (!chain.valid) continue;
    // Measured shares: the upper arm's and the forearm's world twists against the truth, the
    // wrist's twist from its rest rotation relative to the posed forearm.
    const double s = chain.twist_sign;
    const std::int32_t elbow = rig.JointAt(static_cast<std::size_t>(wrist)).parent;
    const std::int32_t shoulder = rig.JointAt(static_cast<std::size_t>(elbow)).parent;
    const Eigen::Vector3d upper_axis = pose.GlobalPosition(elbow) - pose.GlobalPosition(shoulder);
    const Eigen::Vector3d fore_axis = pose.GlobalPosition(wrist) - pose.GlobalPosition(elbow);
    // The arms went in as the truth's arms, so what differs now is what the solver added. The sign
    // puts the measured angle into the chain's convention.
    const double upper =
        s * TwistAbout(pose.GlobalRotation(shoulder) * truth.GlobalRotation(shoulder).conjugate(),
                       upper_axis);
    // The forearm hangs from the upper arm, so this world twist includes what the upper arm passes
    // on; the forearm's own share is the difference taken below.
    const double fore_world =
        s *
        TwistAbout(pose.GlobalRotation(elbow) * truth.GlobalRotation(elbow).conjugate(), fore_axis);
    // Taken in the forearm's frame, where the wrist's rest offset gives the direction of the
    // forearm bone.
    const Eigen::Quaterniond wrist_change =
        pose.LocalRotation(wrist) * RestLocal(rig, wrist).conjugate();
    const double own = s * TwistAbout(wrist_change, RestOffset(rig, wrist));

    std::array<TwistRange, 3> ranges;
    const double cosine = upper_axis.normalized().dot(fore_axis.normalized());
    // Maps the cosine between the arm's bones to a weight from 0 to 1: a straight arm gives 1, a
    // cosine of about 0.766 or less gives 0. With 60 degrees between the bones the cosine is 0.5,
    // the quotient is negative and the clamp gives 0.
    const std::size_t count =
        TwistRanges(std::clamp((cosine - 0.766044443118978) / 0.233955556881022, 0.0, 1.0), ranges);
    const double tau = *solver.previous_twist(side);
    const auto x = SplitTwist(tau, ranges, count);
    // x holds the forearm's share first, then the wrist's, then the upper arm's.
    e.share_rad = std::max({e.share_rad,
                            std::abs(upper - x[2]),
                            std::abs(fore_world - upper - x[0]),
                            std::abs(own - x[1])});
    // fore_world already contains the upper arm's and the forearm's parts, so adding the wrist's
    // own twist gives the whole.
    e.sum_rad = std::max(e.sum_rad, std::abs(fore_world + own - tau));
  }
  return e;
}

class HandSolverKnownTruthTest : public ::testing::TestWithParam<RigCase> {};

// Keeps the worst errors over eight random pairs of hands. The modulo tests mix the arms: trial 0
// has both straight, trial 1 both bent, trial 2 just the left straight and trial 3 just the right.
// The seed is fixed and a noise of 0 draws nothing in Keypoints, so every rig is tried with the
// same specs.
TEST_P(HandSolverKnownTruthTest, HeldPosesSettleOnTheTruth) {
  const HandSolverScene scene(GetParam().build());
  std::mt19937 rng(23);
  Settled worst;
  for (int trial = 0; trial < 8; ++trial) {
    const std::array<HandPoseSpec, 2> hands = {scene.RandomHand(rng, trial % 2 == 0),
                                               scene.RandomHand(rng, trial % 3 == 0)};
    const Settled e = SolveHeld(scene, hands, GetParam().left_fingers, 0.0, rng);
    worst.finger_deg = std::max(worst.finger_deg, e.finger_deg);
    worst.wrist_deg = std::max(worst.wrist_deg, e.wrist_deg);
    worst.share_rad = std::max(worst.share_rad, e.share_rad);
    worst.sum_rad = std::max(worst.sum_rad, e.sum_rad);
  }
  RecordProperty("finger_deg", std::to_string(worst.finger_deg));
  RecordProperty("wrist_deg", std::to_string(worst.wrist_deg));
  std::printf("[%s] finger %.2e deg, wrist %.2e deg, shares %.2e rad, sum %.2e rad\n",
              GetParam().label.c_str(),
              worst.finger_deg,
              worst.wrist_deg,
              worst.share_rad,
              worst.sum_rad);
  // The angles are compared with the truth and get 2 degrees of room. The shares are compared with
  // the split of the solver's own settled twist, so little more than rounding may separate them.
  EXPECT_LT(worst.finger_deg, 2.0);
  EXPECT_LT(worst.wrist_deg, 2.0);
  EXPECT_LT(worst.share_rad, 1e-6);
  EXPECT_LT(worst.sum_rad, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Rigs,
                         HandSolverKnownTruthTest,
                         ::testing::ValuesIn(RigCases()),
                         testing::CaseLabel());

// 3 mm of keypoint noise: finger segments are 1.6 to 4.5 cm long and the palm 5 cm wide, so
// several degrees per segment and wrist are what the keypoints themselves allow.
TEST(HandSolverNoiseTest, HeldPosesWithNoisyKeypoints) {
  const HandSolverScene scene(SyntheticRig().Build());
  std::mt19937 rng(7);
  std::vector<double> finger;
  std::vector<double> wrist;
  // One arm of the pair is straight and the other bent, swapping from trial to trial. Twenty
  // trials give 600 segment errors, 30 per trial, and 40 wrist errors.
  for (int trial = 0; trial < 20; ++trial) {
    const std::array<HandPoseSpec, 2> hands = {scene.RandomHand(rng, trial % 2 == 0),
                                               scene.RandomHand(rng, trial % 2 == 1)};
    const Settled e = SolveHeld(scene, hands, true, 0.003, rng);
    finger.insert(finger.end(), e.segment_deg.begin(), e.segment_deg.end());
    wrist.insert(wrist.end(), e.wrists_deg.begin(), e.wrists_deg.end());
  }
  // Sorted so that the statistics can be read off by index: with 600 segments the median is entry
  // 300 and the ninth tenth entry 540; with 40 wrists the median is entry 20.
  std::sort(finger.begin(), finger.end());
  std::sort(wrist.begin(), wrist.end());
  std::printf(
      "3 mm noise: segments median %.2f p90 %.2f max %.2f deg; wrists median %.2f max %.2f deg\n",
      finger[finger.size() / 2],
      finger[finger.size() * 9 / 10],
      finger.back(),
      wrist[wrist.size() / 2],
      wrist.back());
  // The worst segment is printed but not bounded. Noise of 3 mm at both ends shifts a 1.6 cm
  // segment sideways by about 4.2 mm per axis, which is already some 15 degrees, and larger draws
  // are bound to occur among 600.
  EXPECT_LT(wrist[wrist.size() / 2], 7.0);
  EXPECT_LT(wrist.back(), 12.0);
  EXPECT_LT(finger[finger.size() / 2], 12.0);
}

// Keypoints of a full hand on a rig whose left hand has no fingers: the left chains are
// invalid, so the left wrist alone takes the palm's rotation; the right hand is posed exactly
// as on the full rig.
TEST(HandSolverRigTest, LeftHandWithoutFingers) {
  // Two rigs from the same builder that differ in the left fingers. The keypoints come from the
  // full one, so the bare rig is shown a hand it cannot fully follow.
  const HandSolverScene full(SyntheticRig().Build());
  const HandSolverScene bare(SyntheticRig().WithoutFingers(RigSide::Left).Build());
  std::mt19937 rng(11);
  const std::array<HandPoseSpec, 2> hands = {full.RandomHand(rng, false),
                                             full.RandomHand(rng, true)};
  SkeletonPose truth = full.Pose(hands);
  const HandKeypointFrame keypoints = full.Keypoints(truth);

  HandSolver full_solver(full.skeleton());
  HandSolver bare_solver(bare.skeleton());
  EXPECT_FALSE(bare_solver.arm_chain(0).valid);
  EXPECT_FALSE(bare_solver.thumb_chain(0).valid);
  EXPECT_TRUE(bare_solver.arm_chain(1).valid);
  SkeletonPose full_pose = WithRestHands(full, truth);
  SkeletonPose bare_pose(bare.skeleton());
  // The same arms on the bare rig, joint by joint name.
  for (std::size_t j = 0; j < bare.skeleton().JointCount(); ++j) {
    const std::int32_t b = static_cast<std::int32_t>(j);
    // Joint indices may differ between the rigs because one lacks joints, so they are matched by
    // name. This relies on the full rig having each joint of the bare one.
    const std::int32_t f = full.Joint(bare.skeleton().JointAt(j).name);
    bare_pose.SetLocal(b, full_pose.LocalRotation(f), full_pose.LocalTranslation(f));
  }
  // Kept from before the solve, to tell untouched joints from written ones.
  const SkeletonPose bare_input = bare_pose;
  full_solver.Solve(keypoints, full_pose);
  bare_solver.Solve(keypoints, bare_pose);

  for (std::size_t j = 0; j < bare.skeleton().JointCount(); ++j) {
    const std::string& name = bare.skeleton().JointAt(j).name;
    const std::int32_t b = static_cast<std::int32_t>(j);
    // The name test takes in the right arm as well as the hand. That matters because the solver
    // also turns arm joints to share out the twist, and these too must come out as on the full
    // rig.
    const bool right = name.find("Right") != std::string::npos;
    const bool left_wrist = name == bare.Wrist(0);
    if (right) {
      EXPECT_LT(RotationDistanceDeg(bare_pose.LocalRotation(b),
                                    full_pose.LocalRotation(full.Joint(name))),
                1e-9)
          << name;
    } else if (!left_wrist) {
      // Exact equality holds for a joint the solver does not write, whereas a rotation written
      // back after a computation could differ in its last digits.
      EXPECT_EQ(bare_pose.LocalRotation(b).coeffs(), bare_input.LocalRotation(b).coeffs()) << name;
    }
  }
  // The left wrist: the palm frame written alone, in the rig's axes.
  const std::int32_t wrist = bare.Joint(bare.Wrist(0));
  const std::int32_t forearm = bare.skeleton().JointAt(static_cast<std::size_t>(wrist)).parent;
  // The solver records the wrist in its own axes; RigLocalRotation brings that into the rig's
  // axes, which is what the pose must hold.
  const Eigen::Quaterniond expected =
      bare_solver.axes().RigLocalRotation(wrist, *bare_solver.last_wrist_local(0));
  EXPECT_LT(RotationDistanceDeg(bare_pose.LocalRotation(wrist), expected), 1e-9);
  // With no valid chain there is no twist to share, so none is remembered for the next frame.
  EXPECT_FALSE(bare_solver.previous_twist(0).has_value());
  // Its +Y (the solver's forward) runs from the wrist to the middle knuckle keypoint.
  const Eigen::Vector3d knuckle(keypoints.left[9].x, keypoints.left[9].y, keypoints.left[9].z);
  const Eigen::Vector3d from(keypoints.left[0].x, keypoints.left[0].y, keypoints.left[0].z);
  // Undoing the axis change on the right leaves the wrist's world orientation as the solver sees
  // it, free of how this rig's wrist axes happen to lie.
  const Eigen::Quaterniond solver_global =
      bare_pose.GlobalRotation(wrist) * bare_solver.axes().Change(wrist).conjugate();
  EXPECT_LT(AngleDeg(solver_global * Eigen::Vector3d::UnitY(), knuckle - from), 1e-6);
  (void)forearm;
}

// A humanoid made in Blender has hands without fingers: both arm chains are invalid, palm
// keypoints still orient the wrists and nothing else is written.
TEST(HandSolverRigTest, BlenderHumanoidWithoutFingers) {
  const HandSolverScene blender(BlenderStandard("humanoid_zup_m.fbx"));
  // A rig without knuckles cannot supply palm keypoints, so a synthetic one lends its own. The two
  // bodies need not match: the checks compare the pose with what the solver recorded, not with the
  // donor's truth.
  const HandSolverScene hand_donor(SyntheticRig().Build());
  HandSolver solver(blender.skeleton());
  ASSERT_FALSE(solver.arm_chain(0).valid);
  ASSERT_FALSE(solver.arm_chain(1).valid);
  std::mt19937 rng(5);
  SkeletonPose truth =
      hand_donor.Pose({hand_donor.RandomHand(rng, true), hand_donor.RandomHand(rng, false)});
  const HandKeypointFrame keypoints = hand_donor.Keypoints(truth);
  SkeletonPose pose(blender.skeleton());
  const SkeletonPose input = pose;
  solver.Solve(keypoints, pose);
  for (std::size_t j = 0; j < blender.skeleton().JointCount(); ++j) {
    const std::int32_t index = static_cast<std::int32_t>(j);
    const std::string& name = blender.skeleton().JointAt(j).name;
    if (name == blender.Wrist(0) || name == blender.Wrist(1)) {
      const int side = name == blender.Wrist(0) ? 0 : 1;
      EXPECT_LT(RotationDistanceDeg(
                    pose.LocalRotation(index),
                    solver.axes().RigLocalRotation(index, *solver.last_wrist_local(side))),
                1e-9);
    } else {
      EXPECT_EQ(pose.LocalRotation(index).coeffs(), input.LocalRotation(index).coeffs()) << name;
    }
  }
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

using testing::HandPoseSpec;
using testing::HandSolverScene;
using testing::SyntheticRig;

constexpr double kTurn = 3.14159265358979323846 / 180.0;

Eigen::Vector3d At(const Keypoint3D& k) { return {k.x, k.y, k.z}; }

// Returns a reference into `frame`, so edits made through it change that frame.
HandKeypoints& Side(HandKeypointFrame& frame, int side) {
  return side == 0 ? frame.left : frame.right;
}

// The palm's knuckles swapped: the palm normal flips.
HandKeypointFrame Flipped(HandKeypointFrame frame, int side) {
  // The index-to-pinky vector turns round and the cross product with it, while the wrist and the
  // middle knuckle stay put. The palm faces the other way but its forward direction is the same.
  std::swap(Side(frame, side)[5], Side(frame, side)[17]);
  return frame;
}

// Knuckles 5 and 17 pulled towards their middle until the palm is `ratio` times as wide as
// it is long.
HandKeypointFrame Narrowed(HandKeypointFrame frame, int side, double ratio) {
  // Length is the distance from slot 0 to 9, width that from 5 to 17. With a length of 8 cm and a
  // ratio of 0.25, h is 1 cm long and the knuckles end up 2 cm apart. Their midpoint and the line
  // through them are kept, so the palm's normal keeps its direction.
  HandKeypoints& k = Side(frame, side);
  const Eigen::Vector3d mid = 0.5 * (At(k[5]) + At(k[17]));
  const Eigen::Vector3d half = 0.5 * (At(k[17]) - At(k[5]));
  const double length = (At(k[9]) - At(k[0])).norm();
  const Eigen::Vector3d h = half.normalized() * 0.5 * ratio * length;
  const Eigen::Vector3d a = mid - h;
  const Eigen::Vector3d b = mid + h;
  k[5] = {a.x(), a.y(), a.z(), true};
  k[17] = {b.x(), b.y(), b.z(), true};
  return frame;
}

// The weights are 1 but no position is set, so a hand counts as lost through its slots and not
// through its weights. ZeroWeightLeavesTheFilter covers the opposite case.
HandKeypointFrame Invalid() {
  HandKeypointFrame frame;
  frame.left_weights.fill(1.0);
  frame.right_weights.fill(1.0);
  return frame;
}

// A hand with no swing off the forearm, so that moving the forearm about a hinge across it
// leaves the wrist's twist as it is.
HandPoseSpec PlainHand(double twist_deg, double elbow_deg) {
  HandPoseSpec spec;
  spec.twist_rad = twist_deg * kTurn;
  spec.elbow_bend_rad = elbow_deg * kTurn;
  for (auto& f : spec.fingers) {
    f.knuckle = 20.0 * kTurn;
    f.middle = 30.0 * kTurn;
    f.end = 20.0 * kTurn;
  }
  spec.thumb_rad = 10.0 * kTurn;
  return spec;
}

// One scene and one solver, kept through a whole case so that the filter and the failure count
// carry over between Solve calls. `scene` has to be declared before `solver`: members are
// initialised in that order, and the solver is built from the scene's skeleton.
struct PalmFixture {
  HandSolverScene scene{SyntheticRig().Build()};
  HandSolver solver{scene.skeleton()};
  // Solves one frame on the body pose of `truth` with the hands at rest, as the body solver
  // hands it over every frame.
  SkeletonPose Solve(const HandKeypointFrame& k, const SkeletonPose& truth) {
    SkeletonPose pose = WithRestHands(scene, truth);
    solver.Solve(k, pose);
    return pose;
  }
  Eigen::Quaterniond WristWorld(SkeletonPose& pose, int side) const {
    return pose.GlobalRotation(scene.Joint(scene.Wrist(side)));
  }
};

struct PalmCase {
  std::string label;
  std::function<void(PalmFixture&)> check;
};

void PrintTo(const PalmCase& c, std::ostream* os) { *os << c.label; }

// The test body below makes a new fixture per case, so no solver state passes from one to another
// and the cases do not depend on their order.
const std::vector<PalmCase>& PalmCases() {
  static const std::vector<PalmCase> kCases = {
      {"FirstPalmAdoptedUnblended",
       [](PalmFixture& f) {
         SkeletonPose truth = f.scene.Pose({PlainHand(10, 0), PlainHand(-20, 70)});
         SkeletonPose pose = WithRestHands(f.scene, truth);
         const SkeletonPose before = pose;
         // Nothing has been seen, so there is nothing to hold: the pose keeps its exact values and
         // the filter stays empty. The palm in the next call is therefore still the first one.
         f.solver.Solve(Invalid(), pose);
         for (std::size_t j = 0; j < pose.JointCount(); ++j) {
           const auto index = static_cast<std::int32_t>(j);
           EXPECT_EQ(pose.LocalRotation(index).coeffs(), before.LocalRotation(index).coeffs());
         }
         EXPECT_FALSE(f.solver.palm_filter(1).has_value());
         const HandKeypointFrame k = f.scene.Keypoints(truth);
         f.solver.Solve(k, pose);
         for (int side = 0; side < 2; ++side) {
           const HandKeypoints& h = side == 0 ? k.left : k.right;
           // The same signed cross product as in LayOutFingers: wrist to middle knuckle with index
           // to pinky, reversed on the left.
           const Eigen::Vector3d n =
               (side == 0 ? -1.0 : 1.0) * (At(h[9]) - At(h[0])).cross(At(h[17]) - At(h[5]));
           EXPECT_LT(AngleDeg(f.solver.palm_normal(side), n), 1e-5);
           // One frame brings the wrist to the truth, which a blend with an earlier value would
           // not do.
           EXPECT_LT(RotationDistanceDeg(f.WristWorld(pose, side), f.WristWorld(truth, side)),
                     1e-9);
         }
       }},
      {"LostForSevenFrames",
       [](PalmFixture& f) {
         // Seen once, then lost while the elbow bends from 0 to 70 degrees.
         SkeletonPose truth = f.scene.Pose({PlainHand(10, 0), PlainHand(30, 0)});
         SkeletonPose pose = WithRestHands(f.scene, truth);
         f.solver.Solve(f.scene.Keypoints(truth), pose);
         const Eigen::Quaterniond seen = f.WristWorld(pose, 1);
         const std::int32_t forearm =
             f.scene.skeleton()
                 .JointAt(static_cast<std::size_t>(f.scene.Joint(f.scene.Wrist(1))))
                 .parent;
         Eigen::Quaterniond relative_at_five = Eigen::Quaterniond::Identity();
         for (int lost = 1; lost <= 7; ++lost) {
           // The elbows bend 10 degrees further per lost frame, so a wrist held in the world and
           // one held to the forearm drift apart and can be told from each other.
           SkeletonPose moved =
               f.scene.Pose({PlainHand(10, 10.0 * lost), PlainHand(30, 10.0 * lost)});
           pose = WithRestHands(f.scene, moved);
           // Read before Solve, so that the comparison uses the forearm as the body pose has it,
           // whatever twist the solver may add.
           const Eigen::Quaterniond elbow = pose.GlobalRotation(forearm);
           f.solver.Solve(Invalid(), pose);
           EXPECT_EQ(f.solver.failure_count(1), lost);
           const Eigen::Quaterniond relative = elbow.conjugate() * f.WristWorld(pose, 1);
           // For five lost frames the wrist keeps the world orientation last seen. After that it
           // keeps its orientation to the forearm as of frame 5 and moves along with it: the elbow
           // has gone 10 degrees further at frame 6 and 20 at frame 7, so the wrist is more than 5
           // degrees away from `seen`.
           if (lost <= 5) {
             EXPECT_LT(RotationDistanceDeg(f.WristWorld(pose, 1), seen), 1e-7) << lost;
             relative_at_five = relative;
           } else {
             EXPECT_GT(RotationDistanceDeg(f.WristWorld(pose, 1), seen), 5.0) << lost;
             EXPECT_LT(RotationDistanceDeg(relative, relative_at_five), 1e-7) << lost;
           }
         }
       }},
      {"NarrowPalmLeavesTheFilter",
       [](PalmFixture& f) {
         SkeletonPose truth = f.scene.Pose({PlainHand(0, 0), PlainHand(0, 0)});
         SkeletonPose pose = WithRestHands(f.scene, truth);
         f.solver.Solve(f.scene.Keypoints(truth), pose);
         const Eigen::Vector3d value = f.solver.palm_filter(1).value();
         // Bent 40 degrees, a quarter as wide as long: not counted, yet the wrist follows the
         // new middle knuckle (up to the share of twist the smoothing holds back).
         HandPoseSpec bent = PlainHand(0, 0);
         bent.swing_axis = Eigen::Vector3d::UnitY();  // turns the palm normal
         bent.swing_rad = 40.0 * kTurn;
         SkeletonPose turned = f.scene.Pose({PlainHand(0, 0), bent});
         const HandKeypointFrame k = Narrowed(f.scene.Keypoints(turned), 1, 0.25);
         pose = WithRestHands(f.scene, turned);
         f.solver.Solve(k, pose);
         // Exactly equal, since even a slight blend of the turned palm would change the stored
         // value.
         EXPECT_EQ(f.solver.palm_filter(1).value(), value);
         const std::int32_t wrist = f.scene.Joint(f.scene.Wrist(1));
         const Eigen::Quaterniond solver_global =
             pose.GlobalRotation(wrist) * f.solver.axes().Change(wrist).conjugate();
         EXPECT_LT(
             AngleDeg(solver_global * Eigen::Vector3d::UnitY(), At(k.right[9]) - At(k.right[0])),
             2.0);
         // At least 30 of the 40 degrees of swing must show in the wrist: leaving the filter alone
         // must not freeze the hand.
         EXPECT_GT(RotationDistanceDeg(f.WristWorld(pose, 1), f.WristWorld(truth, 1)), 30.0);
         // Slightly wider than a quarter: counted.
         f.Solve(Narrowed(f.scene.Keypoints(turned), 1, 0.3), turned);
         EXPECT_NE(f.solver.palm_filter(1).value(), value);
       }},
      {"FlipAdoptedOnTheThirdSighting",
       [](PalmFixture& f) {
         SkeletonPose truth = f.scene.Pose({PlainHand(0, 0), PlainHand(20, 0)});
         const HandKeypointFrame k = f.scene.Keypoints(truth);
         f.Solve(k, truth);
         const Eigen::Vector3d value = f.solver.palm_filter(1).value();
         // Two flips, a good frame that clears the count, then two more flips. That makes four
         // flipped frames but not three in a row, so the normal stays where it was after each of
         // them.
         const std::vector<bool> flips = {true, true, false, true, true};
         for (const bool flip : flips) {
           f.Solve(flip ? Flipped(k, 1) : k, truth);
           EXPECT_LT(AngleDeg(f.solver.palm_filter(1).value(), value), 1e-5);
         }
         // The third flip in a row. The filter takes the reversed normal at once, without passing
         // through directions in between, and the count is back at 0.
         f.Solve(Flipped(k, 1), truth);
         EXPECT_LT(AngleDeg(f.solver.palm_filter(1).value(), -value), 1e-5);
         EXPECT_EQ(f.solver.palm_filter(1).pending(), 0);
       }},
      {"ZeroWeightLeavesTheFilter",
       [](PalmFixture& f) {
         SkeletonPose truth = f.scene.Pose({PlainHand(0, 0), PlainHand(0, 0)});
         SkeletonPose pose = WithRestHands(f.scene, truth);
         f.solver.Solve(f.scene.Keypoints(truth), pose);
         const Eigen::Vector3d value = f.solver.palm_filter(1).value();
         SkeletonPose turned = f.scene.Pose({PlainHand(0, 0), PlainHand(30, 0)});
         // The four slots that define the palm: wrist, Index1, Middle1 and Pinky1. Keypoints are
         // taken anew for each, so one slot at a time is without weight. The hand is twisted by 30
         // degrees meanwhile, so a palm that got through would change the filter.
         for (const std::size_t slot : {0u, 5u, 9u, 17u}) {
           HandKeypointFrame k = f.scene.Keypoints(turned);
           k.right_weights[slot] = 0.0;
           f.Solve(k, turned);
           EXPECT_EQ(f.solver.palm_filter(1).value(), value) << slot;
         }
       }},
      {"MirroredPalmsGiveMirroredNormals",
       [](PalmFixture& f) {
         // The rig is symmetric about x = 0: the right hand's keypoints mirrored are a left hand.
         std::mt19937 rng(3);
         // The left keypoints are overwritten below, so the left spec has no effect on the result.
         SkeletonPose truth = f.scene.Pose({PlainHand(0, 0), f.scene.RandomHand(rng, false)});
         HandKeypointFrame k = f.scene.Keypoints(truth);
         for (std::size_t slot = 0; slot < k.right.size(); ++slot) {
           // The copy brings the validity flag along with the position; then x is negated. The
           // weights are already 1 on both sides.
           k.left[slot] = k.right[slot];
           k.left[slot].x = -k.right[slot].x;
         }
         // Both arms go in straight and untwisted, whatever the random hand's arm did, so the body
         // pose is as symmetric as the keypoints.
         SkeletonPose pose =
             WithRestHands(f.scene, f.scene.Pose({PlainHand(0, 0), PlainHand(0, 0)}));
         f.solver.Solve(k, pose);
         const Eigen::Vector3d mirror(-1.0, 1.0, 1.0);
         EXPECT_LT(AngleDeg(f.solver.palm_normal(0), f.solver.palm_normal(1).cwiseProduct(mirror)),
                   1e-5);
         // A reflection has determinant -1, but applied on both sides it gives a rotation again:
         // 30 degrees about z becomes -30, while a turn about x stays as it is.
         const Eigen::Matrix3d m = mirror.asDiagonal();
         const Eigen::Matrix3d left = f.WristWorld(pose, 0).toRotationMatrix();
         const Eigen::Matrix3d right = f.WristWorld(pose, 1).toRotationMatrix();
         // Mirrored rotations: M R M, as a rotation of the mirrored world.
         EXPECT_LT((left - m * right * m).norm(), 1e-6);
       }},
  };
  return kCases;
}

class HandSolverPalmTest : public ::testing::TestWithParam<PalmCase> {};

TEST_P(HandSolverPalmTest, Behaves) {
  PalmFixture fixture;
  GetParam().check(fixture);
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         HandSolverPalmTest,
                         ::testing::ValuesIn(PalmCases()),
                         testing::CaseLabel());

// In the live order a hand limited by the hand joint limiter and then lost is held at its
// limited rotation, not at the solver's own.
TEST(HandSolverCaptureTest, LostHandHeldAtTheLimitedRotation) {
  const HandSolverScene scene(SyntheticRig().Build());
  HandSolver solver(scene.skeleton());
  JointLimiterConfig limits;
  limits.limit_scale = 0.5;  // the wrist bends at most 45 degrees
  JointLimiter limiter(scene.skeleton(), limits, kHandJoints);
  HandPoseSpec bent = PlainHand(0, 0);
  bent.swing_axis = Eigen::Vector3d::UnitZ();
  bent.swing_rad = 80.0 * kTurn;
  SkeletonPose truth = scene.Pose({bent, bent});
  SkeletonPose pose = WithRestHands(scene, truth);
  // Solve, limit, capture is the order needed: CaptureWrists has to read the pose after the
  // limiter, because what it reads is what a lost hand is held at.
  solver.Solve(scene.Keypoints(truth), pose);
  const std::int32_t wrist = scene.Joint(scene.Wrist(1));
  const Eigen::Quaterniond solved = pose.GlobalRotation(wrist);
  limiter.Apply(0.0, pose);
  const Eigen::Quaterniond limited = pose.GlobalRotation(wrist);
  // Stops the test if the limiter hardly moved the wrist, as the last check could then not tell
  // which of the two rotations was held.
  ASSERT_GT(RotationDistanceDeg(solved, limited), 5.0);
  solver.CaptureWrists(pose);

  // The first lost frame, on the same arm pose, falls within the frames for which the wrist keeps
  // its world orientation.
  SkeletonPose next = WithRestHands(scene, truth);
  solver.Solve(Invalid(), next);
  EXPECT_LT(RotationDistanceDeg(next.GlobalRotation(wrist), limited), 1e-7);
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// A skeleton whose standard names lack the hands cannot be built on; one whose hands are
// named but missing reports the missing wrist once its palm is seen.
TEST(HandSolverErrorsTest, MissingHandsAreReported) {
  // An empty name table makes the constructor itself fail, before there is a pose to solve.
  Skeleton unnamed = testing::SyntheticRig().Build();
  unnamed.SetStandardJointNames({});
  EXPECT_THROW(HandSolver{unnamed}, std::out_of_range);

  // Here the table is filled but carries a prefix the rig's joints do not have, so the constructor
  // succeeds and the failure moves to Solve.
  Skeleton misnamed = testing::SyntheticRig().Build();
  misnamed.SetStandardJointNames(BuildStandardJointNames("other:"));
  HandSolver solver(misnamed);
  // A correctly named rig supplies the keypoints, since a scene on the misnamed one would not find
  // its joints.
  const testing::HandSolverScene scene(testing::SyntheticRig().Build());
  SkeletonPose truth = scene.Pose({testing::HandPoseSpec{}, testing::HandPoseSpec{}});
  SkeletonPose pose(misnamed);
  // Without palm keypoints nothing is looked up.
  HandKeypointFrame none;
  EXPECT_NO_THROW(solver.Solve(none, pose));
  try {
    solver.Solve(scene.Keypoints(truth), pose);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    // Both palms are given, yet the message names the left hand, so the test also pins the left
    // side as the one looked up first.
    EXPECT_STREQ(e.what(), "Joint not found: other:LeftHand");
  }
}

}  // namespace
}  // namespace quorvel
