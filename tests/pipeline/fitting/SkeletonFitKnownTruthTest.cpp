// Keypoints generated from known poses of the rig fixtures, with noise and dropouts, fitted
// back by SkeletonFitter::Fit from scratch. Twist of a straight limb and the share of a bend
// among the spine joints are decided by the priors, so they are not compared; the keypoints,
// the bone directions and the observable angles (knee and elbow flexion, limb swing) are.
#include "pipeline/fitting/SkeletonFitter.h"
#include "skeleton/FindJoint.h"
#include "skeleton/SkeletonPose.h"
#include "support/CaseLabel.h"
#include "support/SkeletonFitScene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

namespace quorvel {
namespace {

using testing::AngleBetweenDeg;
using testing::Motion;
using testing::SkeletonFitScene;

// The world positions of every joint and the keypoints of a fitted frame, posed through
// SkeletonPose with the fitted joint scales and slot offsets.
struct PosedFrame {
  std::vector<Eigen::Vector3d> joints;
  std::vector<Eigen::Vector3d> keypoints;
};

PosedFrame Pose(const Skeleton& skeleton,
                const SlotTable& slots,
                const Eigen::Vector3d& root,
                const std::vector<Eigen::Quaterniond>& rotations,
                const std::vector<double>& joint_scales) {
  SkeletonPose pose(skeleton);
  const std::int32_t hips = FindJoint(skeleton, "Hips");
  for (std::size_t i = 0; i < skeleton.JointCount(); ++i) {
    const auto joint = static_cast<std::int32_t>(i);
    const Eigen::Vector3d rest = skeleton.JointAt(i).rest.topRightCorner<3, 1>();
    pose.SetLocal(
        joint, rotations[i], joint == hips ? root : Eigen::Vector3d(joint_scales[i] * rest));
  }
  PosedFrame posed;
  for (std::size_t i = 0; i < skeleton.JointCount(); ++i) {
    posed.joints.push_back(pose.GlobalPosition(static_cast<std::int32_t>(i)));
  }
  for (const KeypointSlot& s : slots) {
    posed.keypoints.push_back(pose.GlobalPosition(s.anchor_joint) +
                              pose.GlobalRotation(s.frame_joint) * s.offset);
  }
  return posed;
}

PosedFrame FittedFrame(const SkeletonFitScene& scene,
                       const SkeletonFitter::Result& result,
                       std::size_t f) {
  return Pose(scene.skeleton(),
              result.slots,
              result.root_positions[f],
              result.joint_rotations[f],
              result.joint_scales);
}

PosedFrame TrueFrame(const SkeletonFitScene& scene, const State& state) {
  return Pose(scene.skeleton(),
              scene.slots(),
              state.root,
              scene.JointRotations(state),
              std::vector<double>(scene.skeleton().JointCount(), 1.0));
}

// Mean and largest value of a list of errors.
struct Spread {
  double sum = 0.0;
  double worst = 0.0;
  std::size_t count = 0;

  void Add(double value) {
    sum += value;
    worst = std::max(worst, value);
    ++count;
  }
  double Mean() const { return count > 0 ? sum / static_cast<double>(count) : 0.0; }
};

struct Comparison {
  Spread keypoint_m;
  Spread bone_deg;
  Spread flexion_deg;
  Spread swing_deg;
};

// The angle at the middle joint between the two bones (0 when straight).
double FlexionDeg(const PosedFrame& p, std::int32_t a, std::int32_t b, std::int32_t c) {
  const auto at = [&](std::int32_t j) { return p.joints[static_cast<std::size_t>(j)]; };
  return AngleBetweenDeg(at(b) - at(a), at(c) - at(b));
}

Comparison Compare(const SkeletonFitScene& scene,
                   const SkeletonFitter::Result& result,
                   const std::vector<State>& truth) {
  const Skeleton& skeleton = scene.skeleton();
  const auto joint = [&](const char* name) { return FindJoint(skeleton, name); };
  struct Limb {
    std::int32_t upper, middle, lower;
  };
  std::vector<Limb> limbs;
  for (const std::string side : {"Left", "Right"}) {
    limbs.push_back({joint((side + "UpLeg").c_str()),
                     joint((side + "Leg").c_str()),
                     joint((side + "Foot").c_str())});
    limbs.push_back({joint((side + "Arm").c_str()),
                     joint((side + "ForeArm").c_str()),
                     joint((side + "Hand").c_str())});
  }
  const std::int32_t hips = joint("Hips");
  const std::int32_t neck = joint("Neck");

  Comparison c;
  for (std::size_t f = 0; f < truth.size(); ++f) {
    const PosedFrame fit = FittedFrame(scene, result, f);
    const PosedFrame want = TrueFrame(scene, truth[f]);
    for (std::size_t k = 0; k < want.keypoints.size(); ++k) {
      c.keypoint_m.Add((fit.keypoints[k] - want.keypoints[k]).norm());
    }
    const auto bone = [](const PosedFrame& p, std::int32_t a, std::int32_t b) {
      return Eigen::Vector3d(p.joints[static_cast<std::size_t>(b)] -
                             p.joints[static_cast<std::size_t>(a)]);
    };
    c.bone_deg.Add(AngleBetweenDeg(bone(fit, hips, neck), bone(want, hips, neck)));
    for (const Limb& limb : limbs) {
      c.bone_deg.Add(
          AngleBetweenDeg(bone(fit, limb.upper, limb.middle), bone(want, limb.upper, limb.middle)));
      c.bone_deg.Add(
          AngleBetweenDeg(bone(fit, limb.middle, limb.lower), bone(want, limb.middle, limb.lower)));
      c.flexion_deg.Add(std::abs(FlexionDeg(fit, limb.upper, limb.middle, limb.lower) -
                                 FlexionDeg(want, limb.upper, limb.middle, limb.lower)));
      // Swing: how far the upper bone turns away from hanging straight down.
      const auto swing = [&](const PosedFrame& p) {
        return AngleBetweenDeg(bone(p, limb.upper, limb.middle), -Eigen::Vector3d::UnitZ());
      };
      c.swing_deg.Add(std::abs(swing(fit) - swing(want)));
    }
  }
  return c;
}

SkeletonFitter::Options TestOptions() {
  SkeletonFitter::Options options;
  // Short windows, so that the parallel passes, the averaged body and the merge all take part.
  options.window = {40, 10};
  options.threads = 2;
  return options;
}

struct TruthCase {
  std::string label;
  Motion motion;
  bool cmu = false;
};

void PrintTo(const TruthCase& c, std::ostream* os) { *os << c.label; }

class SkeletonFitKnownTruth : public ::testing::TestWithParam<TruthCase> {};

TEST_P(SkeletonFitKnownTruth, RecoversTheMotion) {
  const TruthCase& c = GetParam();
  constexpr std::size_t kFrames = 90;
  testing::CmuScene cmu;
  const SkeletonFitScene* scene = nullptr;
  std::vector<State> truth;
  static const SkeletonFitScene synthetic;
  if (c.cmu) {
    cmu = testing::LoadCmuClip(kFrames);
    scene = cmu.scene.get();
    truth = cmu.motion;
  } else {
    scene = &synthetic;
    truth = synthetic.MakeMotion(c.motion, kFrames);
  }
  // 1 cm of noise per coordinate and one keypoint in ten missing. The worst frames are those
  // where a wrist or an ankle is missing and the fit has only the motion priors to go on.
  const SkeletonFitter::Problem problem = scene->MakeProblem(truth, 0.01, 0.1, 42);
  const SkeletonFitter::Result result = SkeletonFitter(TestOptions()).Fit(problem, nullptr);
  ASSERT_EQ(result.root_positions.size(), kFrames);
  EXPECT_FALSE(result.cancelled);
  EXPECT_EQ(result.observed, std::vector<bool>(kFrames, true));
  for (const auto& [name, scale] : result.segment_scales) EXPECT_NEAR(scale, 1.0, 0.04) << name;

  const Comparison got = Compare(*scene, result, truth);
  RecordProperty("keypoint_mean_mm", std::to_string(1000.0 * got.keypoint_m.Mean()));
  EXPECT_LT(got.keypoint_m.Mean(), 0.01);
  EXPECT_LT(got.keypoint_m.worst, 0.06);
  EXPECT_LT(got.bone_deg.Mean(), 2.5);
  EXPECT_LT(got.bone_deg.worst, 10.0);
  EXPECT_LT(got.flexion_deg.Mean(), 2.5);
  EXPECT_LT(got.flexion_deg.worst, 10.0);
  EXPECT_LT(got.swing_deg.Mean(), 2.0);
  EXPECT_LT(got.swing_deg.worst, 6.0);
}

INSTANTIATE_TEST_SUITE_P(Motions,
                         SkeletonFitKnownTruth,
                         ::testing::Values(TruthCase{"Rest", Motion::kRest},
                                           TruthCase{"Walk", Motion::kWalk},
                                           TruthCase{"Squat", Motion::kSquat},
                                           TruthCase{"ArmRaise", Motion::kArmRaise},
                                           TruthCase{"CmuClip", Motion::kRest, true}),
                         testing::CaseLabel());

TEST(SkeletonFitKnownTruth, TurningTheMotionAboutTheVerticalTurnsTheFit) {
  const SkeletonFitScene scene;
  const std::vector<State> truth = scene.MakeMotion(Motion::kWalk, 60);
  const double angle = 1.1;
  std::vector<State> turned;
  for (const State& s : truth) turned.push_back(testing::TurnedState(s, angle));
  // The same noise on both: generated once and turned with the motion.
  const SkeletonFitter::Problem problem = scene.MakeProblem(truth, 0.01, 0.1, 7);
  SkeletonFitter::Problem turned_problem = problem;
  const Eigen::AngleAxisd turn(angle, Eigen::Vector3d::UnitZ());
  for (BodyKeypoints& frame : turned_problem.keypoints) {
    for (Keypoint3D& k : frame) {
      const Eigen::Vector3d p = turn * Eigen::Vector3d(k.x, k.y, k.z);
      k.x = p.x();
      k.y = p.y();
      k.z = p.z();
    }
  }
  const SkeletonFitter fitter(TestOptions());
  const SkeletonFitter::Result a = fitter.Fit(problem, nullptr);
  const SkeletonFitter::Result b = fitter.Fit(turned_problem, nullptr);
  double worst = 0.0;
  for (std::size_t f = 0; f < truth.size(); ++f) {
    const PosedFrame pa = FittedFrame(scene, a, f);
    const PosedFrame pb = FittedFrame(scene, b, f);
    for (std::size_t j = 0; j < pa.joints.size(); ++j) {
      worst = std::max(worst, (turn * pa.joints[j] - pb.joints[j]).norm());
    }
  }
  EXPECT_LT(worst, 0.002);
  for (const auto& [name, scale] : a.segment_scales)
    EXPECT_NEAR(b.segment_scales.at(name), scale, 1e-3);
}

}  // namespace
}  // namespace quorvel
