#include "BodySolverScene.h"
#include "pipeline/solve/BodySolver.h"
#include "pipeline/solve/RotationHelpers.h"
#include "pipeline/solve/StandingCalibrator.h"
#include "pipeline/solve/StandingPoseCollector.h"
#include "skeleton/ImportedFbxScene.h"
#include "skeleton/JointMatching.h"
#include "skeleton/RigFloor.h"
#include "skeleton/RigMapping.h"
#include "support/CaseLabel.h"
#include "support/FbxTestSupport.h"
#include "support/HangingRig.h"
#include "support/SkeletonFitScene.h"
#include "support/SyntheticRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {
namespace {

using testing::BodySolverScene;
using testing::RigSide;
using testing::SyntheticRig;
using testing::WorldPose;

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
constexpr double kFrameS = 1.0 / 30.0;

Eigen::Quaterniond About(const Eigen::Vector3d& axis, double angle_rad) {
  return Eigen::Quaterniond(Eigen::AngleAxisd(angle_rad, axis.normalized()));
}

double AngleDeg(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
  return testing::AngleBetweenDeg(a, b);
}

Eigen::Vector3d P(const BodyKeypointFrame& k, std::size_t slot) {
  return {k.keypoints[slot].x, k.keypoints[slot].y, k.keypoints[slot].z};
}

// ---- Rigs ----

Skeleton CmuSkeleton() {
  Skeleton skeleton = testing::LoadCmuClip(1).scene->skeleton();
  skeleton.SetStandardJointNames(BuildStandardJointNames(""));
  return skeleton;
}

// The standard skeleton of a rig made by Blender, read through the FBX import. (The motion
// capture rig of the FBX fixtures is left out: its thighs sit on the Hips, so hip keypoints
// placed on joints coincide and the Hips cannot be turned from them.)
std::function<Skeleton()> BlenderStandard(std::string file) {
  return [file] {
    ImportedFbxScene scene(fbx::testing::FixturePath(file));
    return BuildRigMapping(scene.skeleton, GuessJointMap(scene.skeleton), &scene.mesh).standard;
  };
}

struct RigCase {
  std::string label;
  std::function<Skeleton()> build;
  bool cmu = false;
};

void PrintTo(const RigCase& c, std::ostream* os) { *os << c.label; }

const std::vector<RigCase>& RigCases() {
  static const std::vector<RigCase> kCases = {
      {"Base", [] { return SyntheticRig().Build(); }},
      {"NoPrefix", [] { return SyntheticRig().Prefix("").Build(); }},
      {"BonesAlongX", [] { return SyntheticRig().BonesAlongX().Build(); }},
      {"MirroredAxes",
       [] { return SyntheticRig().BonesAlongX().MirroredAxes(RigSide::Right).Build(); }},
      {"APose", [] { return SyntheticRig().APose().Build(); }},
      {"Proportions", [] { return SyntheticRig().Proportions(1.2, 0.9, 1.1).Build(); }},
      {"Cmu", CmuSkeleton, true},
      {"BlenderZUpMetres", BlenderStandard("humanoid_zup_m.fbx")},
      {"BlenderYUpCentimetres", BlenderStandard("humanoid_yup_cm.fbx")},
      {"BlenderTwoMeshes", BlenderStandard("humanoid_two_meshes.fbx")},
  };
  return kCases;
}

// ---- Motions ----

// Arms swinging forward with the elbows bent 30 to 110 degrees and the upper arms twisting,
// the shoulders turning against the hips, the head nodding.
WorldPose Box(const BodySolverScene& scene, double t) {
  const Eigen::Vector3d forward = scene.Forward();
  const Eigen::Vector3d up = Eigen::Vector3d::UnitZ();
  WorldPose world;
  world.root = scene.RestPosition(0) + Eigen::Vector3d(0.0, 0.0, 0.01 * std::sin(3.0 * t));
  world.turns[0] = About(up, 10.0 * kDeg * std::sin(0.9 * t));
  world.turns[3] = world.turns[0] * About(up, 20.0 * kDeg * std::sin(1.3 * t));
  world.turns[5] = world.turns[3] * About(scene.Left(), 15.0 * kDeg * std::sin(2.0 * t));
  for (const int side : {0, 1}) {
    const int arm = side == 0 ? 7 : 11;
    const double phase = side == 0 ? 0.0 : 1.7;
    const Eigen::Vector3d upper =
        (scene.RestPosition(arm + 1) - scene.RestPosition(arm)).normalized();
    const Eigen::Vector3d lower =
        (scene.RestPosition(arm + 2) - scene.RestPosition(arm + 1)).normalized();
    const Eigen::Quaterniond upper_turn =
        world.turns[3] * About(upper.cross(forward), (50.0 + 20.0 * std::sin(t + phase)) * kDeg) *
        About(upper, 35.0 * kDeg * std::sin(0.7 * t + phase));
    world.turns[arm] = upper_turn;
    world.turns[arm + 1] =
        upper_turn * About(lower.cross(forward), (70.0 + 40.0 * std::sin(1.1 * t + phase)) * kDeg);
  }
  return world;
}

// Knees lifted in turn with the thighs turned in and out, the knees bending 5 to 100 degrees
// and the feet flexing.
WorldPose March(const BodySolverScene& scene, double t) {
  const Eigen::Vector3d forward = scene.Forward();
  const Eigen::Vector3d right = -scene.Left();
  WorldPose world;
  world.root = scene.RestPosition(0) + Eigen::Vector3d(0.0, 0.0, -0.03 * std::sin(t));
  world.turns[0] = About(Eigen::Vector3d::UnitZ(), 8.0 * kDeg * std::sin(0.6 * t));
  for (const int side : {0, 1}) {
    const int thigh = side == 0 ? 14 : 18;
    const double phase = side == 0 ? 0.0 : kPi;
    const double lift = 0.5 - 0.5 * std::cos(2.0 * t + phase);
    const Eigen::Vector3d upper =
        (scene.RestPosition(thigh + 1) - scene.RestPosition(thigh)).normalized();
    const Eigen::Vector3d lower =
        (scene.RestPosition(thigh + 2) - scene.RestPosition(thigh + 1)).normalized();
    const Eigen::Quaterniond thigh_turn = world.turns[0] *
                                          About(upper.cross(forward), 80.0 * kDeg * lift) *
                                          About(upper, 15.0 * kDeg * std::sin(0.8 * t + phase));
    world.turns[thigh] = thigh_turn;
    world.turns[thigh + 1] = thigh_turn * About(forward.cross(lower), (5.0 + 95.0 * lift) * kDeg);
    world.turns[thigh + 2] = world.turns[thigh + 1] * About(right, 15.0 * kDeg * std::sin(1.5 * t));
  }
  return world;
}

struct MotionClip {
  std::string name;
  std::vector<SkeletonPose> frames;
};

std::vector<MotionClip> Motions(const BodySolverScene& scene, bool cmu, std::size_t frames) {
  std::vector<MotionClip> clips;
  for (const auto& [name, motion] :
       {std::pair<std::string, std::function<WorldPose(const BodySolverScene&, double)>>{"Box",
                                                                                         Box},
        {"March", March}}) {
    MotionClip clip{name, {}};
    for (std::size_t f = 0; f < frames; ++f) {
      clip.frames.push_back(scene.Pose(motion(scene, static_cast<double>(f) * kFrameS)));
    }
    clips.push_back(std::move(clip));
  }
  if (cmu) {
    const testing::CmuScene clip = testing::LoadCmuClip(frames);
    MotionClip c{"CmuClip", {}};
    for (const State& state : clip.motion) {
      c.frames.push_back(scene.Pose(clip.scene->JointRotations(state), state.root));
    }
    clips.push_back(std::move(c));
    return clips;
  }
  // The fit scene's motions are rotations on top of its base rig's rest rotations; carried
  // over as world turns of the standard joints, they are the same movement on every rig.
  static const testing::SkeletonFitScene base;
  const BodySolverScene base_scene(base.skeleton());
  SkeletonPose base_rest(base.skeleton());
  const Eigen::Vector3d base_root = base_rest.GlobalPosition(base_scene.Joint(0));
  for (const testing::Motion motion : {testing::Motion::kRest,
                                       testing::Motion::kWalk,
                                       testing::Motion::kSquat,
                                       testing::Motion::kArmRaise}) {
    MotionClip c{testing::MotionName(motion), {}};
    for (const State& state : base.MakeMotion(motion, frames)) {
      SkeletonPose posed = base_scene.Pose(base.JointRotations(state), state.root);
      WorldPose world;
      for (int id = 0; id < 22; ++id) {
        const std::int32_t j = base_scene.Joint(id);
        world.turns[id] = posed.GlobalRotation(j) * base_rest.GlobalRotation(j).conjugate();
      }
      world.root = scene.RestPosition(0) + (state.root - base_root);
      c.frames.push_back(scene.Pose(world));
    }
    clips.push_back(std::move(c));
  }
  return clips;
}

// ---- Known truth ----

// Largest errors over a motion, degrees and metres.
struct Figures {
  double upper_arm = 0.0;
  double forearm = 0.0;
  double thigh = 0.0;
  double shin = 0.0;
  double trunk = 0.0;
  double bend_plane = 0.0;
  double knee_hinge = 0.0;
  double hips_m = 0.0;
  int bend_frames = 0;
  int knee_frames = 0;
  // Every limb bone's error of every frame, degrees.
  std::vector<double> limb_errors;

  double MedianLimbError() const {
    if (limb_errors.empty()) return 0.0;
    std::vector<double> sorted = limb_errors;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
  }

  void Add(const Figures& o) {
    upper_arm = std::max(upper_arm, o.upper_arm);
    forearm = std::max(forearm, o.forearm);
    thigh = std::max(thigh, o.thigh);
    shin = std::max(shin, o.shin);
    trunk = std::max(trunk, o.trunk);
    bend_plane = std::max(bend_plane, o.bend_plane);
    knee_hinge = std::max(knee_hinge, o.knee_hinge);
    hips_m = std::max(hips_m, o.hips_m);
    bend_frames += o.bend_frames;
    knee_frames += o.knee_frames;
  }
};

// An axis of a joint in the solver's axes, world coordinates, read from the rig pose.
Eigen::Vector3d SolverAxis(const BodySolver& solver,
                           SkeletonPose& pose,
                           std::int32_t joint,
                           const Eigen::Vector3d& axis) {
  return pose.GlobalRotation(joint) * (solver.axes().Change(joint).conjugate() * axis);
}

// Solves a motion frame by frame (root height "scaled") and measures the solved pose against
// the truth the keypoints came from; `noise_m` is added to every keypoint coordinate.
Figures SolveAndMeasure(const BodySolverScene& scene,
                        const RetargetingData& calibration,
                        const std::vector<SkeletonPose>& truth,
                        double noise_m,
                        std::uint32_t seed) {
  BodySolverConfig settings;
  settings.root_vertical = RootVerticalMode::scaled;
  BodySolver solver(scene.skeleton(), calibration, settings);
  SkeletonPose pose(scene.skeleton());
  std::mt19937 rng(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  const auto joint = [&](int id) { return scene.Joint(id); };
  const auto bone = [&](SkeletonPose& p, int from, int to) {
    return Eigen::Vector3d(p.GlobalPosition(joint(to)) - p.GlobalPosition(joint(from)));
  };
  Figures figures;
  std::array<int, 2> bent_arm{};
  std::array<int, 2> bent_knee{};
  for (std::size_t f = 0; f < truth.size(); ++f) {
    SkeletonPose truth_pose = truth[f];
    const BodyKeypointFrame exact = scene.Keypoints(truth_pose);
    BodyKeypointFrame noisy = exact;
    for (Keypoint3D& k : noisy.keypoints) {
      k.x += noise_m * normal(rng);
      k.y += noise_m * normal(rng);
      k.z += noise_m * normal(rng);
    }
    solver.Solve(noisy, pose, 1.0, 1.0, f == 0 ? 0.0 : kFrameS);
    for (const Eigen::Quaterniond& q : {pose.GlobalRotation(joint(7)), pose.GlobalRotation(16)}) {
      EXPECT_FALSE(q.coeffs().hasNaN()) << "frame " << f;
    }
    figures.trunk =
        std::max(figures.trunk, AngleDeg(bone(pose, 0, 4), P(exact, 18) - P(exact, 19)));
    figures.hips_m =
        std::max(figures.hips_m, (pose.GlobalPosition(joint(0)) - P(exact, 19)).norm());
    for (const int side : {0, 1}) {
      const int arm = side == 0 ? 7 : 11;
      const int leg = side == 0 ? 14 : 18;
      const Eigen::Vector3d a1 = bone(truth_pose, arm, arm + 1);
      const Eigen::Vector3d a2 = bone(truth_pose, arm + 1, arm + 2);
      const Eigen::Vector3d t1 = bone(truth_pose, leg, leg + 1);
      const Eigen::Vector3d t2 = bone(truth_pose, leg + 1, leg + 2);
      const double errors[4] = {AngleDeg(bone(pose, arm, arm + 1), a1),
                                AngleDeg(bone(pose, arm + 1, arm + 2), a2),
                                AngleDeg(bone(pose, leg, leg + 1), t1),
                                AngleDeg(bone(pose, leg + 1, leg + 2), t2)};
      figures.upper_arm = std::max(figures.upper_arm, errors[0]);
      figures.forearm = std::max(figures.forearm, errors[1]);
      figures.thigh = std::max(figures.thigh, errors[2]);
      figures.shin = std::max(figures.shin, errors[3]);
      figures.limb_errors.insert(figures.limb_errors.end(), errors, errors + 4);
      // The forearm's hinge (its +Z) on the truth's bend normal once the twist has had ten
      // frames with the elbow bent beyond 60 degrees.
      const double sigma = side == 0 ? 1.0 : -1.0;
      bent_arm[side] = AngleDeg(a1, a2) > 60.0 ? bent_arm[side] + 1 : 0;
      if (bent_arm[side] > 10) {
        const Eigen::Vector3d z =
            SolverAxis(solver, pose, joint(arm + 1), Eigen::Vector3d::UnitZ());
        figures.bend_plane = std::max(figures.bend_plane, AngleDeg(z, sigma * a1.cross(a2)));
        ++figures.bend_frames;
      }
      // The thigh's +X (the knee hinge) on the truth's, for a knee bent beyond 30 degrees.
      bent_knee[side] = AngleDeg(t1, t2) > 30.0 ? bent_knee[side] + 1 : 0;
      if (bent_knee[side] > 10) {
        const Eigen::Vector3d x = SolverAxis(solver, pose, joint(leg), Eigen::Vector3d::UnitX());
        figures.knee_hinge = std::max(figures.knee_hinge, AngleDeg(x, -t1.cross(t2)));
        ++figures.knee_frames;
      }
    }
  }
  return figures;
}

void Report(const std::string& what, const std::string& motion, const Figures& f) {
  std::printf(
      "[figures] %s %s: upper arm %.4f, forearm %.4f, thigh %.4f, shin %.4f, trunk %.4f deg; "
      "bend plane %.3f deg (%d frames), knee hinge %.3f deg (%d frames); hips %.2e m; "
      "median limb %.3f deg\n",
      what.c_str(),
      motion.c_str(),
      f.upper_arm,
      f.forearm,
      f.thigh,
      f.shin,
      f.trunk,
      f.bend_plane,
      f.bend_frames,
      f.knee_hinge,
      f.knee_frames,
      f.hips_m,
      f.MedianLimbError());
}

class BodySolverKnownTruthTest : public ::testing::TestWithParam<RigCase> {};

// Noise-free keypoints of every motion on the rig: each limb bone and the trunk along the
// truth, the elbow and knee hinges on the truth's once settled, the Hips at the hip centre.
TEST_P(BodySolverKnownTruthTest, NoiseFreeMotionsMatchTheTruth) {
  const BodySolverScene scene(GetParam().build());
  Figures all;
  for (const MotionClip& clip : Motions(scene, GetParam().cmu, 150)) {
    SCOPED_TRACE(clip.name);
    const Figures f = SolveAndMeasure(scene, scene.calibration(), clip.frames, 0.0, 1);
    Report(GetParam().label, clip.name, f);
    EXPECT_LE(f.upper_arm, 1.0);
    EXPECT_LE(f.forearm, 1.0);
    EXPECT_LE(f.thigh, 1.0);
    EXPECT_LE(f.shin, 1.0);
    EXPECT_LE(f.trunk, 2.0);
    EXPECT_LE(f.bend_plane, 3.0);
    EXPECT_LE(f.knee_hinge, 3.0);
    EXPECT_LE(f.hips_m, 1e-9);
    all.Add(f);
  }
  // The motions exercise both hinges.
  EXPECT_GT(all.bend_frames, 100);
  EXPECT_GT(all.knee_frames, 100);
}

// The same with 10 mm of noise per coordinate: the figures are reported; the bounds only
// catch a solver that loses the limbs.
TEST_P(BodySolverKnownTruthTest, NoisyMotionsStayNearTheTruth) {
  const BodySolverScene scene(GetParam().build());
  for (const MotionClip& clip : Motions(scene, GetParam().cmu, 150)) {
    SCOPED_TRACE(clip.name);
    const Figures f = SolveAndMeasure(scene, scene.calibration(), clip.frames, 0.01, 7);
    Report(GetParam().label + " noisy", clip.name, f);
    EXPECT_LE(std::max({f.upper_arm, f.forearm, f.thigh, f.shin}), 20.0);
    EXPECT_LE(f.trunk, 10.0);
    EXPECT_LE(f.hips_m, 0.05);
  }
}

// End to end: the calibration measured by the standing calibrator from a standing actor,
// then the motions posed with it.
TEST_P(BodySolverKnownTruthTest, StandingCalibrationThenMotions) {
  const BodySolverScene scene(GetParam().build());
  StandingPoseCollector collector{StandingPoseCollector::Options{}};
  SkeletonPose rest(scene.skeleton());
  const BodyKeypointFrame standing = scene.Keypoints(rest);
  ReconstructedBody body;
  body.slots = standing.keypoints;
  // The actor stands on the floor, where the rig's own floor is: the CMU rig hangs below its
  // origin (hips there, feet 0.9 m under); the others stand on it.
  const double rig_floor = RigFloorHeight(scene.skeleton());
  for (Keypoint3D& k : body.slots) k.z -= rig_floor;
  body.confidences.fill(1.0F);
  for (int f = 0; f < 200 && !collector.IsReady(); ++f) collector.AddFrame(body, {});
  ASSERT_TRUE(collector.IsReady()) << collector.Status();
  const ActorModel actor("a", "A", std::make_shared<const Skeleton>(scene.skeleton()));
  const std::optional<RetargetingData> calibration =
      StandingCalibrator::Calibrate(collector, actor, nullptr);
  ASSERT_TRUE(calibration);
  EXPECT_NEAR(calibration->uniform_scale, 1.0, 1e-9);
  for (const MotionClip& clip : Motions(scene, false, 150)) {
    SCOPED_TRACE(clip.name);
    const Figures f = SolveAndMeasure(scene, *calibration, clip.frames, 0.0, 1);
    Report(GetParam().label + " calibrated", clip.name, f);
    EXPECT_LE(std::max({f.upper_arm, f.forearm, f.thigh, f.shin}), 1.0);
    EXPECT_LE(f.trunk, 2.0);
    EXPECT_LE(f.bend_plane, 3.0);
    EXPECT_LE(f.knee_hinge, 3.0);
    EXPECT_LE(f.hips_m, 1e-9);
  }
}

INSTANTIATE_TEST_SUITE_P(Rigs,
                         BodySolverKnownTruthTest,
                         ::testing::ValuesIn(RigCases()),
                         testing::CaseLabel());

// ---- Invariance ----

// Keypoint frames of the Box and March motions on a rig.
std::vector<BodyKeypointFrame> MotionFrames(const BodySolverScene& scene) {
  std::vector<BodyKeypointFrame> frames;
  for (const auto& motion : {Box, March}) {
    for (int f = 0; f < 45; ++f) {
      SkeletonPose pose = scene.Pose(motion(scene, f * kFrameS));
      frames.push_back(scene.Keypoints(pose));
    }
  }
  return frames;
}

// Solves the frames, each moved by `transform`, with one solver; the poses after each frame.
std::vector<SkeletonPose> SolveAll(const BodySolverScene& scene,
                                   const std::vector<BodyKeypointFrame>& frames,
                                   const std::function<void(BodyKeypointFrame&)>& transform) {
  BodySolver solver(scene.skeleton(), scene.calibration(), BodySolverConfig());
  SkeletonPose pose(scene.skeleton());
  std::vector<SkeletonPose> poses;
  for (std::size_t f = 0; f < frames.size(); ++f) {
    BodyKeypointFrame k = frames[f];
    transform(k);
    solver.Solve(k, pose, 1.0, 1.0, f == 0 ? 0.0 : kFrameS);
    poses.push_back(pose);
  }
  return poses;
}

class BodySolverInvarianceTest : public ::testing::TestWithParam<RigCase> {};

// The whole motion yawed in 30 degree steps and moved gives the same local rotations below
// the Hips; the Hips turn and move with it.
TEST_P(BodySolverInvarianceTest, YawedAndMovedMotionGivesTheSameLocals) {
  const BodySolverScene scene(GetParam().build());
  const std::vector<BodyKeypointFrame> frames = MotionFrames(scene);
  const std::vector<SkeletonPose> reference = SolveAll(scene, frames, [](BodyKeypointFrame&) {});
  const std::int32_t hips = scene.Joint(0);
  const Eigen::Vector3d shift(0.8, -0.5, 0.0);
  for (int step = 1; step < 12; ++step) {
    SCOPED_TRACE(step * 30);
    const Eigen::Quaterniond yaw = About(Eigen::Vector3d::UnitZ(), step * 30.0 * kDeg);
    const std::vector<SkeletonPose> turned = SolveAll(scene, frames, [&](BodyKeypointFrame& k) {
      for (Keypoint3D& p : k.keypoints) {
        const Eigen::Vector3d v = yaw * Eigen::Vector3d(p.x, p.y, p.z) + shift;
        p = {v.x(), v.y(), v.z(), p.valid};
      }
    });
    double worst = 0.0;
    for (std::size_t f = 0; f < frames.size(); ++f) {
      SkeletonPose a = reference[f];
      SkeletonPose b = turned[f];
      for (std::size_t j = 0; j < a.JointCount(); ++j) {
        const std::int32_t i = static_cast<std::int32_t>(j);
        if (i == hips) continue;
        worst = std::max(worst, a.LocalRotation(i).angularDistance(b.LocalRotation(i)));
      }
      EXPECT_LT((yaw * a.GlobalRotation(hips)).angularDistance(b.GlobalRotation(hips)), 1e-7);
      EXPECT_LT((yaw * a.GlobalPosition(hips) + shift - b.GlobalPosition(hips)).norm(), 1e-9);
    }
    EXPECT_LT(worst, 1e-7);
  }
}

// A mirrored motion (left and right keypoints swapped, mirrored across the body's middle)
// gives mirrored world directions: bones mirror, the elbow hinges (+Z) mirror, the knee hinges
// (+X, to the actor's right on both legs) mirror and flip.
TEST_P(BodySolverInvarianceTest, MirroredMotionGivesMirroredDirections) {
  const BodySolverScene scene(GetParam().build());
  const std::vector<BodyKeypointFrame> frames = MotionFrames(scene);
  // Mirror across the rest body's middle plane.
  const Eigen::Vector3d left = scene.Left();
  const Eigen::Vector3d middle = scene.RestPosition(0);
  const Eigen::Matrix3d mirror = Eigen::Matrix3d::Identity() - 2.0 * left * left.transpose();
  const std::vector<std::pair<std::size_t, std::size_t>> pairs = {{1, 2},
                                                                  {3, 4},
                                                                  {5, 6},
                                                                  {7, 8},
                                                                  {9, 10},
                                                                  {11, 12},
                                                                  {13, 14},
                                                                  {15, 16},
                                                                  {20, 21},
                                                                  {22, 23},
                                                                  {24, 25}};
  BodySolver probe(scene.skeleton(), scene.calibration(), BodySolverConfig());
  const std::vector<SkeletonPose> plain = SolveAll(scene, frames, [](BodyKeypointFrame&) {});
  const std::vector<SkeletonPose> mirrored = SolveAll(scene, frames, [&](BodyKeypointFrame& k) {
    for (Keypoint3D& p : k.keypoints) {
      const Eigen::Vector3d v = mirror * (Eigen::Vector3d(p.x, p.y, p.z) - middle) + middle;
      p = {v.x(), v.y(), v.z(), p.valid};
    }
    for (const auto& [a, b] : pairs) std::swap(k.keypoints[a], k.keypoints[b]);
  });
  const auto joint = [&](int id) { return scene.Joint(id); };
  double worst_bone = 0.0;
  double worst_hinge = 0.0;
  for (std::size_t f = 0; f < frames.size(); ++f) {
    SkeletonPose a = plain[f];
    SkeletonPose b = mirrored[f];
    const auto bone = [&](SkeletonPose& p, int from, int to) {
      return Eigen::Vector3d(p.GlobalPosition(joint(to)) - p.GlobalPosition(joint(from)));
    };
    for (const auto& [from, to, other_from, other_to] : std::vector<std::array<int, 4>>{
             {7, 8, 11, 12}, {8, 9, 12, 13}, {14, 15, 18, 19}, {15, 16, 19, 20}, {0, 4, 0, 4}}) {
      worst_bone =
          std::max(worst_bone, AngleDeg(bone(b, from, to), mirror * bone(a, other_from, other_to)));
      worst_bone =
          std::max(worst_bone, AngleDeg(bone(a, from, to), mirror * bone(b, other_from, other_to)));
    }
    const Eigen::Vector3d z = Eigen::Vector3d::UnitZ();
    const Eigen::Vector3d x = Eigen::Vector3d::UnitX();
    for (const auto& [mine, other] : std::vector<std::pair<int, int>>{{8, 12}, {12, 8}}) {
      worst_hinge = std::max(worst_hinge,
                             AngleDeg(SolverAxis(probe, b, joint(mine), z),
                                      mirror * SolverAxis(probe, a, joint(other), z)));
    }
    for (const auto& [mine, other] : std::vector<std::pair<int, int>>{{14, 18}, {18, 14}}) {
      worst_hinge = std::max(worst_hinge,
                             AngleDeg(SolverAxis(probe, b, joint(mine), x),
                                      -(mirror * SolverAxis(probe, a, joint(other), x))));
    }
  }
  // Degrees; acos near 1 shows rounding at about 1e-6.
  EXPECT_LT(worst_bone, 1e-4);
  EXPECT_LT(worst_hinge, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Rigs,
                         BodySolverInvarianceTest,
                         ::testing::Values(RigCases()[0], RigCases()[3], RigCases()[4]),
                         testing::CaseLabel());

// ---- A rig hanging below its origin ----

// The standing calibration of an actor standing on the floor: the rig hanging below its
// origin gets the scale of the same rig standing on it.
TEST(BodySolverHangingRigTest, StandingCalibrationMeasuresTheHipsOverTheRigsFloor) {
  const BodySolverScene scene(SyntheticRig().Build());
  StandingPoseCollector collector{StandingPoseCollector::Options{}};
  SkeletonPose rest(scene.skeleton());
  ReconstructedBody body;
  body.slots = scene.Keypoints(rest).keypoints;
  body.confidences.fill(1.0F);
  for (int f = 0; f < 200 && !collector.IsReady(); ++f) collector.AddFrame(body, {});
  ASSERT_TRUE(collector.IsReady()) << collector.Status();
  const auto standing = std::make_shared<const Skeleton>(scene.skeleton());
  const auto hanging = std::make_shared<const Skeleton>(testing::HangingBelowItsOrigin(*standing));
  const std::optional<RetargetingData> on_origin =
      StandingCalibrator::Calibrate(collector, ActorModel("a", "A", standing), nullptr);
  const std::optional<RetargetingData> below =
      StandingCalibrator::Calibrate(collector, ActorModel("a", "A", hanging), nullptr);
  ASSERT_TRUE(on_origin);
  ASSERT_TRUE(below) << "the hanging rig's hips are at its origin, 0.9 m over its feet";
  EXPECT_NEAR(on_origin->uniform_scale, 1.0, 1e-9);
  EXPECT_NEAR(below->uniform_scale, on_origin->uniform_scale, 1e-12);
}

// Live, with the root anchored on the feet: the hanging rig's hips go where the standing rig's
// do, frame after frame, so its feet are on the world floor and not 0.9 m under it.
TEST(BodySolverHangingRigTest, FeetAnchoredRootStandsOnTheWorldFloor) {
  const BodySolverScene standing(SyntheticRig().Build());
  const BodySolverScene hanging(testing::HangingBelowItsOrigin(standing.skeleton()));
  ASSERT_LT(RigFloorHeight(hanging.skeleton()), -0.8);
  BodySolverConfig settings;
  settings.root_vertical = RootVerticalMode::foot_anchored;
  BodySolver on_origin(standing.skeleton(), standing.calibration(), settings);
  BodySolver below(hanging.skeleton(), standing.calibration(), settings);
  SkeletonPose pose_on_origin(standing.skeleton());
  SkeletonPose pose_below(hanging.skeleton());
  const std::vector<BodyKeypointFrame> frames = MotionFrames(standing);
  for (std::size_t f = 0; f < frames.size(); ++f) {
    SCOPED_TRACE(f);
    const double dt = f == 0 ? 0.0 : kFrameS;
    on_origin.Solve(frames[f], pose_on_origin, 1.0, 1.0, dt);
    below.Solve(frames[f], pose_below, 1.0, 1.0, dt);
    const Eigen::Vector3d hips_on_origin = pose_on_origin.GlobalPosition(standing.Joint(0));
    const Eigen::Vector3d hips_below = pose_below.GlobalPosition(hanging.Joint(0));
    ASSERT_LE((hips_below - hips_on_origin).norm(), 1e-9);
    EXPECT_GT(hips_below.z(), 0.5);
  }
}

}  // namespace
}  // namespace quorvel
