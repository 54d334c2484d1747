// A studio take from its 2D keypoint cache to a character animation: the offline keypoint fit,
// the actor solve and the character solve with every stage on, onto the standard skeleton of a
// rig with Blender's joint names and axes read back from its FBX file, and onto the fixture
// humanoid made in Blender (which has no fingers, so its hand stage is off). Every report must be
// there and nothing may be NaN; the feet's slide during contact and the joint-limit figures are
// printed for the record.
#include "pipeline/perception/FitKeypoints.h"
#include "pipeline/solve/SolveActor.h"
#include "pipeline/solve/SolveCharacter.h"
#include "skeleton/FindJoint.h"
#include "skeleton/LoadedRig.h"
#include "skeleton/SkeletonPose.h"
#include "skeleton/StoredPose.h"
#include "support/CaseLabel.h"
#include "support/FbxTestSupport.h"
#include "support/RigFbxFile.h"
#include "support/StudioKeypointCache.h"
#include "support/SyntheticRig.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

constexpr int kFrames = 300;

bool AllFinite(const CharacterSolveResult& result) {
  for (std::size_t f = 0; f < result.root.size(); ++f) {
    if (!result.root[f].allFinite()) return false;
    for (const Eigen::Quaterniond& q : result.rotations[f]) {
      if (!q.coeffs().allFinite()) return false;
    }
  }
  return true;
}

bool NoNaN(const nlohmann::json& report) {
  for (const auto& [key, value] : report.items()) {
    if (value.is_number_float() && std::isnan(value.get<double>())) return false;
    if (value.is_structured() && !NoNaN(value)) return false;
  }
  return true;
}

// Horizontal slide of a foot joint, millimetres per frame, over consecutive frames in which one
// of its contact sites is on the floor in both; the mean and the largest.
struct Skate {
  double mean_mm = 0.0;
  double worst_mm = 0.0;
  std::size_t steps = 0;
};

Skate FootSkate(const Skeleton& rig,
                const CharacterSolveResult& result,
                const Keypoints3D& keypoints,
                const std::string& side) {
  const std::int32_t foot = FindJoint(rig, side + "Foot");
  const std::string prefix = side == "Left" ? "left" : "right";
  auto planted = [&](std::size_t f) {
    for (std::size_t s = 0; s < keypoints.contact_sites.size(); ++s) {
      if (keypoints.contact_sites[s].name.rfind(prefix, 0) == 0 &&
          keypoints.contacts[s].probabilities[f] >= 0.5) {
        return true;
      }
    }
    return false;
  };
  Skate skate;
  double sum = 0.0;
  for (std::size_t f = 1; f < result.root.size(); ++f) {
    if (!result.observed[f] || !result.observed[f - 1] || !planted(f) || !planted(f - 1)) continue;
    SkeletonPose before = PoseFromRotations(rig, result.root[f - 1], result.rotations[f - 1]);
    SkeletonPose after = PoseFromRotations(rig, result.root[f], result.rotations[f]);
    const Eigen::Vector3d step = after.GlobalPosition(foot) - before.GlobalPosition(foot);
    const double mm = 1000.0 * step.head<2>().norm();
    sum += mm;
    skate.worst_mm = std::max(skate.worst_mm, mm);
    ++skate.steps;
  }
  if (skate.steps > 0) skate.mean_mm = sum / static_cast<double>(skate.steps);
  return skate;
}

struct FittedTake {
  Keypoints3D keypoints;
  ActorSolveResult actor;
};

// The take fitted and solved once for every rig.
const FittedTake& StudioTake() {
  static const FittedTake take = [] {
    const testing::SyntheticStudio studio =
        testing::StudioBuilder()
            .Cameras(4)
            .Frames(kFrames)
            .AddPerson({.start_m = {-0.4, -0.1}, .end_m = {0.4, -0.1}, .glide_fraction = 0.2})
            .Noise({.pixel_sigma_px = 2.0,
                    .outlier_probability = 0.02,
                    .dropout_probability = 0.02,
                    .missed_detection_probability = 0.02})
            .Seed(11)
            .Build();
    testing::TempDir dir;
    testing::WriteStudioCache(dir / "keypoints2d", studio);
    KeypointFitOptions fit_options;
    fit_options.fit_hands = true;
    FittedTake fitted;
    fitted.keypoints = FitKeypoints(dir / "keypoints2d", fit_options, {});
    fitted.actor =
        SolveActor(testing::SyntheticRig().Build(), fitted.keypoints, {}, std::nullopt, nullptr);
    return fitted;
  }();
  return take;
}

struct RigCase {
  std::string label;
  std::function<Skeleton()> load;
  bool hands = true;
};

void PrintTo(const RigCase& c, std::ostream* os) { *os << c.label; }

class CharacterSolveEndToEnd : public ::testing::TestWithParam<RigCase> {};

TEST_P(CharacterSolveEndToEnd, StudioTakeBecomesACharacterAnimation) {
  const FittedTake& take = StudioTake();
  const Keypoints3D& keypoints = take.keypoints;
  ASSERT_EQ(keypoints.body.size(), static_cast<std::size_t>(kFrames));
  std::size_t hand_frames = 0;
  for (const auto& list : keypoints.hands) hand_frames += list.empty() ? 0 : 1;
  ASSERT_GT(hand_frames, static_cast<std::size_t>(kFrames) / 2);
  const ActorSolveResult& actor = take.actor;
  const Skeleton rig = GetParam().load();
  CharacterSolveOptions options;
  options.hands = GetParam().hands;
  for (std::uint64_t f = 0; f < 60; ++f) options.standing_frames.push_back(f);
  const CharacterSolveResult result =
      SolveCharacter(actor.performance, keypoints, rig, options, nullptr);

  ASSERT_EQ(result.root.size(), static_cast<std::size_t>(kFrames));
  ASSERT_EQ(result.rotations.size(), static_cast<std::size_t>(kFrames));
  EXPECT_TRUE(AllFinite(result));
  for (const nlohmann::json* report :
       {&result.retarget_report, &result.posture_report, &result.joint_limits_report}) {
    EXPECT_TRUE(report->is_object());
    EXPECT_TRUE(NoNaN(*report));
  }
  EXPECT_TRUE(std::isfinite(result.root_scale));
  EXPECT_EQ(result.joint_limits_report["frames"],
            std::count(result.observed.begin(), result.observed.end(), true));

  const Skate left = FootSkate(rig, result, keypoints, "Left");
  const Skate right = FootSkate(rig, result, keypoints, "Right");
  std::cout << "[ measured ] " << GetParam().label << ": foot skate during contact: left "
            << left.mean_mm << " mm/frame mean, " << left.worst_mm << " worst over " << left.steps
            << " steps; right " << right.mean_mm << " mm/frame mean, " << right.worst_mm
            << " worst over " << right.steps << " steps\n[ measured ] posture "
            << result.posture_report.dump() << "\n[ measured ] joint limits "
            << result.joint_limits_report.dump() << "\n";
  if (GetParam().hands) {
    // The solved hands are within the finger ranges but for noise and the thumbs' opening,
    // so the hand pass only trims them.
    EXPECT_LT(result.joint_limits_report["hand_median_deg"].get<double>(), 6.0);
    EXPECT_LT(result.joint_limits_report["hand_p95_deg"].get<double>(), 20.0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rigs,
    CharacterSolveEndToEnd,
    ::testing::ValuesIn(std::vector<RigCase>{
        {"BlenderNamedRigWithFingers",
         [] {
           const testing::TempDir dir;
           const Skeleton rig =
               testing::SyntheticRig().Naming(testing::RigNaming::Blender).BonesAlongX().Build();
           return Skeleton(*LoadCharacterRig(testing::WriteRigFbx(dir, "hero.fbx", rig)).skeleton);
         }},
        {"BlenderHumanoidWithoutFingers",
         [] { return *LoadCharacterRig(fbx::testing::FixturePath("humanoid_zup_m.fbx")).skeleton; },
         false},
    }),
    testing::CaseLabel());

}  // namespace
}  // namespace quorvel
