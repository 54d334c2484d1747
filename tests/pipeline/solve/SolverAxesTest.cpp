#include "BodySolverScene.h"
#include "pipeline/solve/BodySolver.h"
#include "pipeline/solve/RotationHelpers.h"
#include "pipeline/solve/SolverAxes.h"
#include "skeleton/ImportedFbxScene.h"
#include "skeleton/JointMatching.h"
#include "skeleton/RigMapping.h"
#include "support/CaseLabel.h"
#include "support/FbxTestSupport.h"
#include "support/SkeletonFitScene.h"
#include "support/SyntheticRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using testing::RigSide;
using testing::SyntheticRig;

struct AxesCase {
  std::string label;
  std::function<Skeleton()> build;
  // Largest turn from rest at rest keypoints, radians. Exact on rigs whose rest limbs lie in
  // the body's planes; where a rest limb leaves them (the CMU arms slope forward, its legs
  // splay) the shortest arc from the parent's bone onto the limb adds a small twist.
  double rest_tolerance = 1e-6;
};

void PrintTo(const AxesCase& c, std::ostream* os) { *os << c.label; }

Skeleton BlenderStandard(const std::string& file) {
  ImportedFbxScene scene(fbx::testing::FixturePath(file));
  return BuildRigMapping(scene.skeleton, GuessJointMap(scene.skeleton), &scene.mesh).standard;
}

Skeleton CmuSkeleton() {
  Skeleton skeleton = testing::LoadCmuClip(1).scene->skeleton();
  skeleton.SetStandardJointNames(BuildStandardJointNames(""));
  return skeleton;
}

class SolverAxesTest : public ::testing::TestWithParam<AxesCase> {};

// The solver skeleton already has the solvers' axes: built again from it, every change is
// exactly the identity.
TEST_P(SolverAxesTest, RigWithTheseAxesHasIdentityChanges) {
  const SolverAxes axes(GetParam().build());
  const SolverAxes again(axes.skeleton());
  for (std::size_t j = 0; j < again.skeleton().JointCount(); ++j) {
    const Eigen::Quaterniond& a = again.Change(static_cast<std::int32_t>(j));
    EXPECT_EQ(a.coeffs(), Eigen::Quaterniond::Identity().coeffs())
        << again.skeleton().JointAt(j).name;
  }
}

// At rest the solver skeleton has the stated axes: Hips [left | up | forward], every aimed
// joint's +Y on its bone, legs with +X to the right, arms with +Z on the forward-bend hinge.
TEST_P(SolverAxesTest, SolverSkeletonHasTheStatedAxes) {
  const SolverAxes axes(GetParam().build());
  const Skeleton& s = axes.skeleton();
  SkeletonPose rest(s);
  SkeletonPose rig_rest(axes.rig());
  const auto joint = [&](int id) { return s.JointIndex(s.StandardNames().at(id)); };
  const auto axis = [&](int id, int column) {
    return Eigen::Vector3d(rest.GlobalRotation(joint(id)).toRotationMatrix().col(column));
  };
  const auto bone = [&](int from, int to) {
    return Eigen::Vector3d(
        (rest.GlobalPosition(joint(to)) - rest.GlobalPosition(joint(from))).normalized());
  };
  const Eigen::Vector3d left = axes.left();
  const Eigen::Vector3d forward = axes.forward();
  EXPECT_TRUE(axis(0, 0).isApprox(left, 1e-9));
  EXPECT_TRUE(axis(0, 1).isApprox(Eigen::Vector3d::UnitZ(), 1e-9));
  EXPECT_TRUE(axis(0, 2).isApprox(forward, 1e-9));
  for (const auto& [from, to] : std::vector<std::pair<int, int>>{{1, 2},
                                                                 {2, 3},
                                                                 {3, 4},
                                                                 {4, 5},
                                                                 {6, 7},
                                                                 {7, 8},
                                                                 {8, 9},
                                                                 {10, 11},
                                                                 {11, 12},
                                                                 {12, 13},
                                                                 {14, 15},
                                                                 {15, 16},
                                                                 {16, 17},
                                                                 {18, 19},
                                                                 {19, 20},
                                                                 {20, 21}}) {
    if ((rest.GlobalPosition(joint(to)) - rest.GlobalPosition(joint(from))).norm() < 1e-6) {
      continue;  // a joint stacked on its next one keeps its own axes
    }
    EXPECT_GT(axis(from, 1).dot(bone(from, to)), 1.0 - 1e-9) << from;
    if (from >= 14) {
      EXPECT_GT(axis(from, 0).dot(-left), 0.0) << from;
    }
    if (from <= 4) {
      EXPECT_GT(axis(from, 0).dot(left), 0.0) << from;
    }
    if (from >= 6 && from <= 12) {
      const double sigma = from < 10 ? 1.0 : -1.0;
      EXPECT_TRUE(
          axis(from, 2).isApprox((sigma * bone(from, to).cross(forward)).normalized(), 1e-9))
          << from;
    }
  }
  // Same joints, rest positions and global rotations related by the changes.
  for (std::size_t j = 0; j < s.JointCount(); ++j) {
    const std::int32_t i = static_cast<std::int32_t>(j);
    EXPECT_LT((rest.GlobalPosition(i) - rig_rest.GlobalPosition(i)).norm(), 1e-9);
    EXPECT_LT((rest.GlobalRotation(i) * axes.Change(i)).angularDistance(rig_rest.GlobalRotation(i)),
              1e-9);
  }
}

// A random rig pose converted into the solver's axes has the same joint positions and the
// global rotations turned by the changes, and converts back to itself.
TEST_P(SolverAxesTest, PosesConvertBothWays) {
  const SolverAxes axes(GetParam().build());
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  SkeletonPose rig_pose(axes.rig());
  for (std::size_t j = 0; j < axes.rig().JointCount(); ++j) {
    const std::int32_t i = static_cast<std::int32_t>(j);
    const Eigen::Vector3d v(unit(rng), unit(rng), unit(rng));
    rig_pose.SetLocal(
        i,
        rig_pose.LocalRotation(i) * Eigen::Quaterniond(Eigen::AngleAxisd(v.norm(), v.normalized())),
        rig_pose.LocalTranslation(i) + 0.01 * v);
  }
  SkeletonPose solver_pose(axes.skeleton());
  axes.ToSolver(rig_pose, solver_pose);
  for (std::size_t j = 0; j < axes.rig().JointCount(); ++j) {
    const std::int32_t i = static_cast<std::int32_t>(j);
    EXPECT_LT((solver_pose.GlobalPosition(i) - rig_pose.GlobalPosition(i)).norm(), 1e-9);
    EXPECT_LT((solver_pose.GlobalRotation(i) * axes.Change(i))
                  .angularDistance(rig_pose.GlobalRotation(i)),
              1e-9);
    EXPECT_LT(axes.RigLocalRotation(i, solver_pose.LocalRotation(i))
                  .angularDistance(rig_pose.LocalRotation(i)),
              1e-9);
    EXPECT_LT((axes.RigLocalTranslation(i, solver_pose.LocalTranslation(i)) -
               rig_pose.LocalTranslation(i))
                  .norm(),
              1e-12);
  }
}

// The rest keypoints give every limb its rest twist: clavicles, arms, forearms, thighs, shins
// and feet turn from rest only about axes across their bones.
TEST_P(SolverAxesTest, RestKeypointsGiveEveryLimbItsRestTwist) {
  const testing::BodySolverScene scene(GetParam().build());
  BodySolver solver(scene.skeleton(), scene.calibration(), BodySolverConfig());
  SkeletonPose pose(scene.skeleton());
  SkeletonPose rest(scene.skeleton());
  solver.Solve(scene.Keypoints(rest), pose, 1.0, 1.0, 0.0);
  const SolverAxes& axes = solver.axes();
  for (const int id : {6, 7, 8, 10, 11, 12, 14, 15, 16, 18, 19, 20}) {
    const std::int32_t j = scene.Joint(id);
    // The deviation from rest in the joint's solver frame, whose +Y is the bone.
    const Eigen::Quaterniond a = axes.Change(j);
    const Eigen::Quaterniond deviation = (rest.LocalRotation(j) * a.conjugate()).conjugate() *
                                         (pose.LocalRotation(j) * a.conjugate());
    const auto [swing, twist] = SwingTwist(deviation.normalized(), Eigen::Vector3d::UnitY());
    const double tolerance = GetParam().rest_tolerance;
    EXPECT_LT(std::abs(2.0 * std::atan2(twist.vec().norm(), std::abs(twist.w()))), tolerance)
        << scene.skeleton().JointAt(static_cast<std::size_t>(j)).name;
    if (id != 16 && id != 20) {
      // Arms and legs come back exactly to rest; the feet may flex to the foot keypoints.
      EXPECT_LT(deviation.angularDistance(Eigen::Quaterniond::Identity()), tolerance)
          << scene.skeleton().JointAt(static_cast<std::size_t>(j)).name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rigs,
    SolverAxesTest,
    ::testing::Values(
        AxesCase{"Base", [] { return SyntheticRig().Build(); }},
        AxesCase{"NoPrefix", [] { return SyntheticRig().Prefix("").Build(); }},
        AxesCase{"BonesAlongX", [] { return SyntheticRig().BonesAlongX().Build(); }},
        AxesCase{"MirroredAxes",
                 [] { return SyntheticRig().BonesAlongX().MirroredAxes(RigSide::Right).Build(); }},
        AxesCase{"APose", [] { return SyntheticRig().APose().Build(); }},
        AxesCase{"Proportions", [] { return SyntheticRig().Proportions(1.2, 0.9, 1.1).Build(); }},
        AxesCase{"Cmu", CmuSkeleton, 0.05},
        AxesCase{"BlenderZUpMetres", [] { return BlenderStandard("humanoid_zup_m.fbx"); }, 0.01},
        AxesCase{
            "BlenderYUpCentimetres", [] { return BlenderStandard("humanoid_yup_cm.fbx"); }, 0.01},
        AxesCase{
            "BlenderMotionCapture", [] { return BlenderStandard("mocap_cmu_120fps.fbx"); }, 0.05}),
    testing::CaseLabel());

}  // namespace
}  // namespace quorvel
