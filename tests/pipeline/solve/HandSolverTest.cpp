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

double AngleDeg(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
  return std::acos(std::clamp(a.normalized().dot(b.normalized()), -1.0, 1.0)) / kDeg;
}

double RotationDistanceDeg(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b) {
  return a.angularDistance(b) / kDeg;
}

// The twist about `axis` of a rotation, radians.
double TwistAbout(const Eigen::Quaterniond& q, const Eigen::Vector3d& axis) {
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

struct RigCase {
  std::string label;
  std::function<Skeleton()> build;
  bool left_fingers = true;
};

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
          const double error = AngleDeg(pose.GlobalPosition(b) - pose.GlobalPosition(a),
                                        truth.GlobalPosition(b) - truth.GlobalPosition(a));
          e.segment_deg.push_back(error);
          e.finger_deg = std::max(e.finger_deg, error);
        }
      }
    }
    const HandArmChain& chain = solver.arm_chain(side);
    if (!chain.valid) continue;
    // Measured shares: the upper arm's and the forearm's world twists against the truth, the
    // wrist's twist from its rest rotation relative to the posed forearm.
    const double s = chain.twist_sign;
    const std::int32_t elbow = rig.JointAt(static_cast<std::size_t>(wrist)).parent;
    const std::int32_t shoulder = rig.JointAt(static_cast<std::size_t>(elbow)).parent;
    const Eigen::Vector3d upper_axis = pose.GlobalPosition(elbow) - pose.GlobalPosition(shoulder);
    const Eigen::Vector3d fore_axis = pose.GlobalPosition(wrist) - pose.GlobalPosition(elbow);
    const double upper =
        s * TwistAbout(pose.GlobalRotation(shoulder) * truth.GlobalRotation(shoulder).conjugate(),
                       upper_axis);
    const double fore_world =
        s *
        TwistAbout(pose.GlobalRotation(elbow) * truth.GlobalRotation(elbow).conjugate(), fore_axis);
    const Eigen::Quaterniond wrist_change =
        pose.LocalRotation(wrist) * RestLocal(rig, wrist).conjugate();
    const double own = s * TwistAbout(wrist_change, RestOffset(rig, wrist));

    std::array<TwistRange, 3> ranges;
    const double cosine = upper_axis.normalized().dot(fore_axis.normalized());
    const std::size_t count =
        TwistRanges(std::clamp((cosine - 0.766044443118978) / 0.233955556881022, 0.0, 1.0), ranges);
    const double tau = *solver.previous_twist(side);
    const auto x = SplitTwist(tau, ranges, count);
    e.share_rad = std::max({e.share_rad,
                            std::abs(upper - x[2]),
                            std::abs(fore_world - upper - x[0]),
                            std::abs(own - x[1])});
    e.sum_rad = std::max(e.sum_rad, std::abs(fore_world + own - tau));
  }
  return e;
}

class HandSolverKnownTruthTest : public ::testing::TestWithParam<RigCase> {};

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
  for (int trial = 0; trial < 20; ++trial) {
    const std::array<HandPoseSpec, 2> hands = {scene.RandomHand(rng, trial % 2 == 0),
                                               scene.RandomHand(rng, trial % 2 == 1)};
    const Settled e = SolveHeld(scene, hands, true, 0.003, rng);
    finger.insert(finger.end(), e.segment_deg.begin(), e.segment_deg.end());
    wrist.insert(wrist.end(), e.wrists_deg.begin(), e.wrists_deg.end());
  }
  std::sort(finger.begin(), finger.end());
  std::sort(wrist.begin(), wrist.end());
  std::printf(
      "3 mm noise: segments median %.2f p90 %.2f max %.2f deg; wrists median %.2f max %.2f deg\n",
      finger[finger.size() / 2],
      finger[finger.size() * 9 / 10],
      finger.back(),
      wrist[wrist.size() / 2],
      wrist.back());
  EXPECT_LT(wrist[wrist.size() / 2], 7.0);
  EXPECT_LT(wrist.back(), 12.0);
  EXPECT_LT(finger[finger.size() / 2], 12.0);
}

// Keypoints of a full hand on a rig whose left hand has no fingers: the left chains are
// invalid, so the left wrist alone takes the palm's rotation; the right hand is posed exactly
// as on the full rig.
TEST(HandSolverRigTest, LeftHandWithoutFingers) {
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
    const std::int32_t f = full.Joint(bare.skeleton().JointAt(j).name);
    bare_pose.SetLocal(b, full_pose.LocalRotation(f), full_pose.LocalTranslation(f));
  }
  const SkeletonPose bare_input = bare_pose;
  full_solver.Solve(keypoints, full_pose);
  bare_solver.Solve(keypoints, bare_pose);

  for (std::size_t j = 0; j < bare.skeleton().JointCount(); ++j) {
    const std::string& name = bare.skeleton().JointAt(j).name;
    const std::int32_t b = static_cast<std::int32_t>(j);
    const bool right = name.find("Right") != std::string::npos;
    const bool left_wrist = name == bare.Wrist(0);
    if (right) {
      EXPECT_LT(RotationDistanceDeg(bare_pose.LocalRotation(b),
                                    full_pose.LocalRotation(full.Joint(name))),
                1e-9)
          << name;
    } else if (!left_wrist) {
      EXPECT_EQ(bare_pose.LocalRotation(b).coeffs(), bare_input.LocalRotation(b).coeffs()) << name;
    }
  }
  // The left wrist: the palm frame written alone, in the rig's axes.
  const std::int32_t wrist = bare.Joint(bare.Wrist(0));
  const std::int32_t forearm = bare.skeleton().JointAt(static_cast<std::size_t>(wrist)).parent;
  const Eigen::Quaterniond expected =
      bare_solver.axes().RigLocalRotation(wrist, *bare_solver.last_wrist_local(0));
  EXPECT_LT(RotationDistanceDeg(bare_pose.LocalRotation(wrist), expected), 1e-9);
  EXPECT_FALSE(bare_solver.previous_twist(0).has_value());
  // Its +Y (the solver's forward) runs from the wrist to the middle knuckle keypoint.
  const Eigen::Vector3d knuckle(keypoints.left[9].x, keypoints.left[9].y, keypoints.left[9].z);
  const Eigen::Vector3d from(keypoints.left[0].x, keypoints.left[0].y, keypoints.left[0].z);
  const Eigen::Quaterniond solver_global =
      bare_pose.GlobalRotation(wrist) * bare_solver.axes().Change(wrist).conjugate();
  EXPECT_LT(AngleDeg(solver_global * Eigen::Vector3d::UnitY(), knuckle - from), 1e-6);
  (void)forearm;
}

// A humanoid made in Blender has hands without fingers: both arm chains are invalid, palm
// keypoints still orient the wrists and nothing else is written.
TEST(HandSolverRigTest, BlenderHumanoidWithoutFingers) {
  const HandSolverScene blender(BlenderStandard("humanoid_zup_m.fbx"));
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
