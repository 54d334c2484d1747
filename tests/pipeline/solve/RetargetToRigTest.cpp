// Retargeting a performance of known world motion (the studio walk and the CMU clip on their
// own rigs) onto rig variants: matched bones keep their world directions, unmatched joints
// their rest orientation, the Hips their world position, the same rig its numbers.
#include "pipeline/solve/RetargetToRig.h"
#include "skeleton/FindJoint.h"
#include "skeleton/LoadedRig.h"
#include "skeleton/RigSignature.h"
#include "skeleton/SkeletonPose.h"
#include "skeleton/StoredPose.h"
#include "support/ActorTakes.h"
#include "support/CaseLabel.h"
#include "support/FbxTestSupport.h"
#include "support/SyntheticRig.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

namespace quorvel {
namespace {

using testing::AngleBetweenDeg;
using testing::Motion;
using testing::RigSide;
using testing::SkeletonFitScene;
using testing::SyntheticRig;

constexpr std::size_t kFrames = 40;

// The limb and trunk bones by standard name, parent joint first. The Hips keeps the
// performance's pelvis orientation rather than turning towards one of its three children, so
// the bone from the Hips to the Spine follows only as far as the two rests agree.
const std::vector<std::pair<std::string, std::string>>& Bones() {
  // Built once, on the first call, and shared by later ones. The loop adds six bones per side to
  // the four of the trunk, so the list holds 16 pairs; for "Left" the first is LeftShoulder to
  // LeftArm.
  static const std::vector<std::pair<std::string, std::string>> bones = [] {
    std::vector<std::pair<std::string, std::string>> list = {
        {"Spine", "Spine1"}, {"Spine1", "Spine2"}, {"Spine2", "Neck"}, {"Neck", "Head"}};
    // The loop variable is a std::string, not the literals' const char*, because side + "Arm"
    // needs a string operand to concatenate.
    for (const std::string side : {"Left", "Right"}) {
      list.push_back({side + "Shoulder", side + "Arm"});
      list.push_back({side + "Arm", side + "ForeArm"});
      list.push_back({side + "ForeArm", side + "Hand"});
      list.push_back({side + "UpLeg", side + "Leg"});
      list.push_back({side + "Leg", side + "Foot"});
      list.push_back({side + "Foot", side + "ToeBase"});
    }
    return list;
  }();
  return bones;
}

// The scene is created on first use and lives until the program ends, so tests can hold references
// and pointers to it without owning it.
const SkeletonFitScene& ActorScene() {
  static const SkeletonFitScene scene;
  return scene;
}

struct RetargetCase {
  std::string label;
  // A factory, not a finished skeleton: the rig is built, or its FBX fixture loaded, when the test
  // body calls it and not while the case table is initialised.
  std::function<Skeleton()> rig;
  // True takes the recorded CMU clip on its own rig as the performance, false the studio walk on
  // the shared scene.
  bool cmu = false;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the struct's
// namespace; a failing case then prints its label instead of raw bytes.
void PrintTo(const RetargetCase& c, std::ostream* os) { *os << c.label; }

// Returns a copy of the skeleton, so nothing refers to the temporary loaded rig after the call.
Skeleton LoadedHumanoid(const char* file) {
  return *LoadCharacterRig(fbx::testing::FixturePath(file)).skeleton;
}

const RetargetCase kRetargetCases[] = {
    {"NoPrefix", [] { return SyntheticRig().Prefix("").Build(); }},
    {"OtherPrefix", [] { return SyntheticRig().Prefix("char_").Build(); }},
    {"Proportions", [] { return SyntheticRig().Proportions(1.2, 0.9, 1.1).Build(); }},
    {"APose", [] { return SyntheticRig().APose().Build(); }},
    {"BonesAlongX", [] { return SyntheticRig().BonesAlongX().Build(); }},
    {"MirroredAxes", [] { return SyntheticRig().MirroredAxes(RigSide::Right).Build(); }},
    {"ThighTwist", [] { return SyntheticRig().ThighTwist(RigSide::Left).Build(); }},
    {"MissingFingers", [] { return SyntheticRig().WithoutFingers(RigSide::Left).Build(); }},
    {"APoseFromCmuClip", [] { return SyntheticRig().APose().Prefix("").Build(); }, true},
    {"BlenderHumanoidZUp", [] { return LoadedHumanoid("humanoid_zup_m.fbx"); }},
    {"BlenderHumanoidYUpCentimetres", [] { return LoadedHumanoid("humanoid_yup_cm.fbx"); }},
};

class RetargetToRigVariants : public ::testing::TestWithParam<RetargetCase> {};

// Poses the actor and the rig for each frame and compares them in world space. Only bone
// directions are compared, not joint rotations or lengths, so one check serves rigs with other
// rest axes, proportions and rest poses.
TEST_P(RetargetToRigVariants, FollowsThePerformanceInWorldSpace) {
  const RetargetCase& c = GetParam();
  // Declared outside the branch because scene may point into it: cmu owns the clip's scene and has
  // to outlive each use of that pointer.
  testing::CmuScene cmu;
  const SkeletonFitScene* scene = &ActorScene();
  std::vector<State> motion;
  if (c.cmu) {
    cmu = testing::LoadCmuClip(kFrames);
    scene = cmu.scene.get();
    motion = cmu.motion;
  } else {
    motion = scene->MakeMotion(Motion::kWalk, kFrames);
  }
  const ActorPerformance performance = testing::TruthPerformance(*scene, motion);
  const Skeleton rig = c.rig();
  const RigMotion retargeted = RetargetToRig(performance, rig);
  ASSERT_EQ(retargeted.root.size(), kFrames);
  ASSERT_EQ(retargeted.rotations.size(), kFrames);

  // Indexed by rig joint; an entry is the matching joint of the performance's skeleton, or
  // negative when there is none.
  const std::vector<std::int32_t> map = RetargetJointMap(performance.skeleton, rig);
  const Skeleton& actor = performance.skeleton;
  double worst_deg = 0.0;
  for (std::size_t f = 0; f < kFrames; ++f) {
    ASSERT_EQ(retargeted.rotations[f].size(), rig.JointCount());
    SkeletonPose want = performance.PoseAt(f);
    SkeletonPose got = PoseFromRotations(rig, retargeted.root[f], retargeted.rotations[f]);
    // FindJoint takes the standard name on both skeletons, so the same pair works whatever prefix
    // the rig's joints carry.
    for (const auto& [from, to] : Bones()) {
      const Eigen::Vector3d want_bone =
          want.GlobalPosition(FindJoint(actor, to)) - want.GlobalPosition(FindJoint(actor, from));
      const Eigen::Vector3d got_bone =
          got.GlobalPosition(FindJoint(rig, to)) - got.GlobalPosition(FindJoint(rig, from));
      worst_deg = std::max(worst_deg, AngleBetweenDeg(got_bone, want_bone));
      // The assertion ends the test at the first bone that is 1 degree or more off, so a wrong
      // joint does not repeat its message over 40 frames.
      ASSERT_LT(AngleBetweenDeg(got_bone, want_bone), 1.0) << from << " frame " << f;
    }
    // The Hips are compared as absolute positions with no scaling by body size, so a rig with
    // longer or shorter legs must still have them at the performance's height.
    EXPECT_LT(
        (got.GlobalPosition(FindJoint(rig, "Hips")) - want.GlobalPosition(FindJoint(actor, "Hips")))
            .norm(),
        1e-9);
    // Joints without a counterpart, such as an inserted thigh twist, must hold their local rest
    // rotation in every frame. The angular distance ignores the sign of a quaternion, so q and -q
    // count as equal here.
    for (std::size_t j = 0; j < rig.JointCount(); ++j) {
      if (map[j] >= 0) continue;
      const Eigen::Quaterniond rest =
          QuaternionFromRotationBlock(rig.JointAt(j).rest.topLeftCorner<3, 3>());
      EXPECT_LT(retargeted.rotations[f][j].angularDistance(rest), 1e-9) << rig.JointAt(j).name;
    }
  }
  // Kept in the test report, so the margin below the 1 degree limit can be read even when the case
  // passes.
  RecordProperty("worst_bone_deg", std::to_string(worst_deg));
}

INSTANTIATE_TEST_SUITE_P(Rigs,
                         RetargetToRigVariants,
                         ::testing::ValuesIn(kRetargetCases),
                         testing::CaseLabel());

// The actor's joints have no prefix and the rig's have one, so a map built on full names would
// find nothing. The twist joint exists in the rig alone and must come out as -1.
TEST(RetargetToRig, MapsAcrossPrefixes) {
  const Skeleton actor = SyntheticRig().Prefix("").Build();
  const Skeleton rig = SyntheticRig().Prefix("mixamorig:").ThighTwist(RigSide::Left).Build();
  const std::vector<std::int32_t> map = RetargetJointMap(actor, rig);
  EXPECT_EQ(map[static_cast<std::size_t>(FindJoint(rig, "LeftForeArm"))],
            actor.JointIndex("LeftForeArm"));
  EXPECT_EQ(map[static_cast<std::size_t>(rig.JointIndex("mixamorig:LeftUpLegTwist"))], -1);
}

TEST(RetargetToRig, SameRigCopiesBitForBit) {
  const SkeletonFitScene& scene = ActorScene();
  ActorPerformance performance =
      testing::TruthPerformance(scene, scene.MakeMotion(Motion::kWalk, kFrames));
  // A rig whose signature is the base signature: even a skeleton that differs from the
  // performance's own (the actor solve scales it) gets the numbers unchanged.
  const Skeleton rig = SyntheticRig().Build();
  performance.base_rig_signature = RigSignature(rig);
  // A value with many digits: a detour through world space and back could change its last bits,
  // which the exact comparison of the roots below would show.
  performance.root[3].x() = 0.123456789012345;
  const RigMotion retargeted = RetargetToRig(performance, rig);
  EXPECT_EQ(retargeted.root, performance.root);
  ASSERT_EQ(retargeted.rotations.size(), performance.rot.size());
  for (std::size_t f = 0; f < kFrames; ++f) {
    for (std::size_t j = 0; j < rig.JointCount(); ++j) {
      // Compares the four stored numbers exactly, so even a flip from q to -q, the same rotation,
      // would fail.
      EXPECT_EQ(retargeted.rotations[f][j].coeffs(), performance.rot[f][j].coeffs());
    }
  }
}

// The Hips under a rotated and translated root: the root positions are expressed in that
// root's rest frame, so the Hips still land where the performance's are.
TEST(RetargetToRig, HipsLandUnderARotatedTranslatedArmature) {
  const SkeletonFitScene& scene = ActorScene();
  const ActorPerformance performance =
      testing::TruthPerformance(scene, scene.MakeMotion(Motion::kWalk, kFrames));
  Eigen::Matrix4d armature = Eigen::Matrix4d::Identity();
  // The axis is tilted against all three world axes, so a transposed or left-out rotation moves
  // the Hips. AngleAxisd expects a unit axis, hence the normalisation.
  armature.topLeftCorner<3, 3>() =
      Eigen::AngleAxisd(0.7, Eigen::Vector3d(0.2, 0.3, 1.0).normalized()).toRotationMatrix();
  armature.topRightCorner<3, 1>() = Eigen::Vector3d(0.4, -1.3, 0.25);
  const Skeleton rig = SyntheticRig().ArmatureRoot(armature).Build();
  const RigMotion retargeted = RetargetToRig(performance, rig);
  const std::int32_t armature_joint = rig.JointIndex("Armature");
  for (std::size_t f = 0; f < kFrames; ++f) {
    SkeletonPose want = performance.PoseAt(f);
    SkeletonPose got = PoseFromRotations(rig, retargeted.root[f], retargeted.rotations[f]);
    EXPECT_LT((got.GlobalPosition(FindJoint(rig, "Hips")) -
               want.GlobalPosition(FindJoint(performance.skeleton, "Hips")))
                  .norm(),
              1e-9);
    // The armature itself must stay at its rest rotation; the Hips may not reach their place by
    // turning the joint above them.
    EXPECT_LT(got.GlobalRotation(armature_joint)
                  .angularDistance(QuaternionFromRotationBlock(armature.topLeftCorner<3, 3>())),
              1e-9);
  }
}

// A rig with a single joint that is not the Hips: the retarget has to throw and name the joint it
// lacks instead of returning a motion.
TEST(RetargetToRig, RigWithoutHipsFails) {
  const SkeletonFitScene& scene = ActorScene();
  const ActorPerformance performance =
      testing::TruthPerformance(scene, scene.MakeMotion(Motion::kRest, 2));
  Skeleton rig;
  rig.AddJoint("root", -1, Eigen::Matrix4d::Identity());
  EXPECT_EQ(testing::Thrown([&] { RetargetToRig(performance, rig); }), "joint not found: Hips");
}

}  // namespace
}  // namespace quorvel
