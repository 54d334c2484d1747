/*
 * Checks the mapping between a rig's own skeleton and the standard skeleton derived from it.
 * BuildRigMapping takes a rig, a map from canonical names to rig joints and, optionally, a mesh;
 * the tests then inspect its index tables, convert poses with FromRigPose and ToRigPose, and
 * rebind skins with BindMesh. Rig joints that play no role but lead to one that does are folded
 * into it, tips may be synthesized, and a map that does not fit gives the identity with a note.
 * The note must therefore be checked before the rest of a mapping means anything.
 */
#include "skeleton/CanonicalJoints.h"
#include "skeleton/ImportedFbxScene.h"
#include "skeleton/JointMapFile.h"
#include "skeleton/JointMatching.h"
#include "skeleton/LoadedRig.h"
#include "skeleton/RigCheck.h"
#include "skeleton/RigMapping.h"
#include "support/CaseLabel.h"
#include "support/FbxTestSupport.h"
#include "support/SyntheticRig.h"
#include "support/SyntheticSkin.h"
#include "support/TempDir.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <thread>

namespace quorvel {
namespace {

using testing::DeformSkin;
using testing::RigNaming;
using testing::RigSide;
using testing::SyntheticRig;
using testing::SyntheticSkin;
using testing::Thrown;

constexpr double kPi = 3.14159265358979323846;

// Builds the 4x4 matrix that turns by `r` first and then moves by `t`. The bottom row comes from
// the identity, so products of these matrices stay rigid transforms.
Eigen::Matrix4d Transform(const Eigen::Quaterniond& r, const Eigen::Vector3d& t) {
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  m.topLeftCorner<3, 3>() = r.toRotationMatrix();
  m.topRightCorner<3, 1>() = t;
  return m;
}

Eigen::Matrix4d LocalTransform(const SkeletonPose& pose, int joint) {
  return Transform(pose.LocalRotation(joint), pose.LocalTranslation(joint));
}

// The joint's rest transform relative to its parent, not to the world; products along a chain
// start with the outermost joint.
Eigen::Matrix4d Rest(const Skeleton& skeleton, int joint) {
  return skeleton.JointAt(static_cast<std::size_t>(joint)).rest;
}

// The rotation angle between two unit quaternions, blind to the sign of either; atan2 keeps
// it accurate near 0, where acos of the dot product loses half the digits.
double AngleBetween(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b) {
  // The turn that leads from a to b. Both q and -q stand for the same rotation: for b = -a this
  // gives w = -1 and a zero vector part, and taking |w| makes the angle 0 where it would otherwise
  // come out as a full turn.
  const Eigen::Quaterniond d = a.conjugate() * b;
  return 2.0 * std::atan2(d.vec().norm(), std::abs(d.w()));
}

// The rotation angle between the rotation blocks of two transforms.
double AngleBetween(const Eigen::Matrix4d& a, const Eigen::Matrix4d& b) {
  // Expects pure rotations in the upper blocks; a scaled or mirrored block has no matching unit
  // quaternion and the angle would mean nothing.
  return AngleBetween(Eigen::Quaterniond(Eigen::Matrix3d(a.topLeftCorner<3, 3>())),
                      Eigen::Quaterniond(Eigen::Matrix3d(b.topLeftCorner<3, 3>())));
}

std::string NameOf(const Skeleton& skeleton, int joint) {
  return skeleton.JointAt(static_cast<std::size_t>(joint)).name;
}

// Same local rotation (within `rad`) and translation (within `m`) for every joint.
void ExpectSameLocals(const SkeletonPose& actual,
                      const SkeletonPose& expected,
                      double rad,
                      double m) {
  // A failed ASSERT leaves only this helper, not the test that called it. It is needed here
  // because the loop would otherwise index past the shorter pose.
  ASSERT_EQ(actual.JointCount(), expected.JointCount());
  for (int j = 0; j < static_cast<int>(actual.JointCount()); ++j) {
    EXPECT_LE(AngleBetween(actual.LocalRotation(j), expected.LocalRotation(j)), rad)
        << NameOf(expected.skeleton(), j);
    EXPECT_LE((actual.LocalTranslation(j) - expected.LocalTranslation(j)).norm(), m)
        << NameOf(expected.skeleton(), j);
  }
}

void ExpectAtRest(const SkeletonPose& pose, int joint) {
  // A newly made pose of the same skeleton is its rest pose, so it serves as the reference.
  const SkeletonPose rest(pose.skeleton());
  EXPECT_LE(AngleBetween(pose.LocalRotation(joint), rest.LocalRotation(joint)), 1e-12)
      << NameOf(pose.skeleton(), joint);
  EXPECT_LE((pose.LocalTranslation(joint) - rest.LocalTranslation(joint)).norm(), 1e-12)
      << NameOf(pose.skeleton(), joint);
}

// Three normal draws, normalised, give an axis with no preferred direction. The order in which the
// three arguments are evaluated is up to the compiler, so a seed repeats within one build but its
// exact values are nothing to rely on.
Eigen::Quaterniond RandomTurn(std::mt19937& rng, double max_rad) {
  std::normal_distribution<double> gauss;
  std::uniform_real_distribution<double> angle(-max_rad, max_rad);
  const Eigen::Vector3d axis(gauss(rng), gauss(rng), gauss(rng));
  return Eigen::Quaterniond(Eigen::AngleAxisd(angle(rng), axis.normalized()));
}

// The rest pose with the joints `animate` accepts turned by up to about 70 degrees and moved
// by up to 2 cm.
SkeletonPose RandomPose(const Skeleton& skeleton,
                        std::uint32_t seed,
                        const std::function<bool(int)>& animate) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> shift(-0.02, 0.02);
  SkeletonPose pose(skeleton);
  for (int j = 0; j < static_cast<int>(skeleton.JointCount()); ++j) {
    // A skipped joint draws no random numbers, so the same seed with another filter gives the
    // later joints different turns.
    if (!animate(j)) continue;
    // The turn is multiplied on the right, which applies it in the joint's own frame on top of its
    // rest rotation. 1.2 rad is about 69 degrees, and the shift is drawn for each axis separately.
    pose.SetLocal(j,
                  pose.LocalRotation(j) * RandomTurn(rng, 1.2),
                  pose.LocalTranslation(j) + Eigen::Vector3d(shift(rng), shift(rng), shift(rng)));
  }
  return pose;
}

const std::function<bool(int)> kEveryJoint = [](int) { return true; };

// A skeleton from a built one with one joint's rest transform replaced.
Skeleton WithRest(const Skeleton& skeleton, const std::string& name, const Eigen::Matrix4d& rest) {
  // Joints are added again in their old order, so indices and parent numbers stay valid. A name
  // that matches no joint gives a plain copy.
  Skeleton out;
  for (std::size_t i = 0; i < skeleton.JointCount(); ++i) {
    const SkeletonJoint& joint = skeleton.JointAt(i);
    out.AddJoint(joint.name, joint.parent, joint.name == name ? rest : joint.rest);
  }
  return out;
}

// Erasing a key leaves its role unplayed; a key that is not in the map is ignored. The map is a
// copy, so the caller's stays whole.
ResolvedJointMap Without(ResolvedJointMap map, const std::vector<std::string>& keys) {
  for (const std::string& key : keys) map.erase(key);
  return map;
}

// Assigns rather than inserts, so an entry given here replaces the guessed one for the same key.
ResolvedJointMap With(ResolvedJointMap map, const ResolvedJointMap& entries) {
  for (const auto& [key, value] : entries) map[key] = value;
  return map;
}

std::vector<std::string> EndJointNames() {
  std::vector<std::string> names;
  for (const std::string& name : CanonicalJointTable()) {
    if (IsEndJoint(name)) names.push_back(name);
  }
  return names;
}

std::vector<std::string> FingerNames(const std::string& side) {
  std::vector<std::string> names;
  for (const std::string& name : CanonicalJointTable()) {
    // The hand itself also starts with side + "Hand" and is kept out by length: "LeftHand" has 8
    // characters, which is not more than 4 + 4, while "LeftHandThumb1" has 14.
    if (name.rfind(side + "Hand", 0) == 0 && name.size() > side.size() + 4) names.push_back(name);
  }
  return names;
}

// Rest matrices are compared exactly, with no tolerance, so it suits only skeletons that are
// copied and not recomputed.
void ExpectSameSkeleton(const Skeleton& actual, const Skeleton& expected) {
  ASSERT_EQ(actual.JointCount(), expected.JointCount());
  for (std::size_t i = 0; i < actual.JointCount(); ++i) {
    EXPECT_EQ(actual.JointAt(i).name, expected.JointAt(i).name);
    EXPECT_EQ(actual.JointAt(i).parent, expected.JointAt(i).parent);
    EXPECT_EQ(actual.JointAt(i).rest, expected.JointAt(i).rest) << actual.JointAt(i).name;
  }
}

// ---- Fallback to the identity with a note ----

struct FallbackCase {
  const char* label;
  std::function<Skeleton()> rig;
  // Gets the built rig, so a case can start from the guessed map and change only the entries it is
  // about.
  std::function<ResolvedJointMap(const Skeleton&)> joint_map;
  std::string note;
};

void PrintTo(const FallbackCase& c, std::ostream* os) { *os << c.label; }

class RigMappingFallbackTest : public ::testing::TestWithParam<FallbackCase> {};

// A map that does not fit is no exception: the caller gets a usable mapping in which standard and
// rig are the same skeleton, and the note tells why. Each joint maps to its own index with an
// empty chain.
TEST_P(RigMappingFallbackTest, IsTheIdentityWithTheNote) {
  const FallbackCase& c = GetParam();
  const Skeleton rig = c.rig();
  const ResolvedJointMap map = c.joint_map(rig);
  const RigMapping mapping = BuildRigMapping(rig, map, nullptr);
  EXPECT_EQ(mapping.note, c.note);
  EXPECT_TRUE(mapping.identity);
  ExpectSameSkeleton(mapping.rig, rig);
  ExpectSameSkeleton(mapping.standard, rig);
  // The map is kept as it was given, even though nothing in it was applied.
  EXPECT_EQ(mapping.joint_map, map);
  const std::size_t n = rig.JointCount();
  ASSERT_EQ(mapping.standard_to_rig.size(), n);
  ASSERT_EQ(mapping.rig_to_standard.size(), n);
  ASSERT_EQ(mapping.chains.size(), n);
  for (std::size_t i = 0; i < n; ++i) {
    EXPECT_EQ(mapping.standard_to_rig[i], static_cast<int>(i));
    EXPECT_EQ(mapping.rig_to_standard[i], static_cast<int>(i));
    EXPECT_TRUE(mapping.chains[i].empty());
  }
  // The fallback lists nothing as missing or added, so these lists say nothing about the rig when
  // there is a note.
  EXPECT_TRUE(mapping.missing_joints.empty());
  EXPECT_TRUE(mapping.added_end_joints.empty());
  // The standard names follow the prefix found in the rig. A rig without any hips joint has no
  // prefix, and the names its skeleton already had are left alone.
  const std::optional<std::string> prefix = FindJointPrefix(rig);
  EXPECT_EQ(mapping.standard.StandardNames(),
            prefix ? BuildStandardJointNames(*prefix) : rig.StandardNames());
}

Skeleton MixamoRig() { return SyntheticRig().Build(); }

// Each case breaks one rule of the map: Hips must be played, the rig must have the named joint,
// one joint plays one role, and a joint must lie below the one that plays the nearest mapped role
// above it. Where several entries are wrong, the note still reports only one.
INSTANTIATE_TEST_SUITE_P(
    Notes,
    RigMappingFallbackTest,
    ::testing::Values(
        FallbackCase{"EmptyMap",
                     MixamoRig,
                     [](const Skeleton&) { return ResolvedJointMap{}; },
                     "no joint plays Hips"},
        FallbackCase{"NoHipsEntry",
                     MixamoRig,
                     [](const Skeleton& rig) { return Without(GuessJointMap(rig), {"Hips"}); },
                     "no joint plays Hips"},
        FallbackCase{
            "OnlyNonCanonicalKeys",
            MixamoRig,
            [](const Skeleton&) {
              // Keys are compared exactly, so "hips" is not the role Hips. Both entries name
              // joints that exist, yet neither counts.
              return ResolvedJointMap{{"hips", "mixamorig:Hips"}, {"Tail", "mixamorig:Spine"}};
            },
            "no joint plays Hips"},
        FallbackCase{"RigLacksJoint",
                     MixamoRig,
                     [](const Skeleton& rig) {
                       // Two entries name joints that the rig lacks; the note mentions LeftArm
                       // only.
                       return With(GuessJointMap(rig),
                                   {{"Neck", "Nope"}, {"LeftArm", "mixamorig:NoSuchArm"}});
                     },
                     "LeftArm: the rig has no joint mixamorig:NoSuchArm"},
        FallbackCase{"OneJointPlaysTwo",
                     MixamoRig,
                     [](const Skeleton& rig) {
                       // Spine keeps its guessed joint, mixamorig:Spine, so giving the same joint
                       // to Spine1 makes it play two roles.
                       return With(GuessJointMap(rig), {{"Spine1", "mixamorig:Spine"}});
                     },
                     "mixamorig:Spine plays both Spine and Spine1"},
        FallbackCase{"SwappedArmJoints",
                     MixamoRig,
                     [](const Skeleton& rig) {
                       // In the rig the forearm hangs from the arm. After the swap LeftForeArm is
                       // played by the upper of the two joints, which cannot lie below the joint
                       // that plays LeftArm.
                       return With(GuessJointMap(rig),
                                   {{"LeftArm", "mixamorig:LeftForeArm"},
                                    {"LeftForeArm", "mixamorig:LeftArm"}});
                     },
                     "LeftForeArm (mixamorig:LeftArm) is not below LeftArm "
                     "(mixamorig:LeftForeArm)"},
        FallbackCase{"FirstInTableOrderDecides",
                     MixamoRig,
                     [](const Skeleton& rig) {
                       // LeftFoot is taken out first so that its joint plays Head only; otherwise
                       // the note would be about one joint with two roles. The arm swap is wrong
                       // as well, but the Head entry is the one reported.
                       return With(Without(GuessJointMap(rig), {"LeftFoot"}),
                                   {{"LeftArm", "mixamorig:LeftForeArm"},
                                    {"LeftForeArm", "mixamorig:LeftArm"},
                                    {"Head", "mixamorig:LeftFoot"}});
                     },
                     "Head (mixamorig:LeftFoot) is not below Neck (mixamorig:Neck)"},
        FallbackCase{"SkipsUnmappedAncestors",
                     MixamoRig,
                     [](const Skeleton& rig) {
                       // LeftForeArm and LeftArm are unplayed, so the check climbs past them to
                       // LeftShoulder. RightHand is taken out to free its joint for LeftHand.
                       return With(
                           Without(GuessJointMap(rig), {"LeftForeArm", "LeftArm", "RightHand"}),
                           {{"LeftHand", "mixamorig:RightHand"}});
                     },
                     "LeftHand (mixamorig:RightHand) is not below LeftShoulder "
                     "(mixamorig:LeftShoulder)"},
        FallbackCase{"BarePrefix",
                     [] { return SyntheticRig().Prefix("").Build(); },
                     [](const Skeleton&) { return ResolvedJointMap{}; },
                     "no joint plays Hips"},
        FallbackCase{"NoPrefixAtAll",
                     [] { return SyntheticRig().Naming(RigNaming::Unreal).Build(); },
                     [](const Skeleton& rig) {
                       return With(GuessJointMap(rig), {{"LeftHand", "hand_x"}});
                     },
                     "LeftHand: the rig has no joint hand_x"}),
    testing::CaseLabel());

// ---- Building ----

TEST(RigMappingTest, FullMixamoRigIsTheIdentity) {
  // A complete rig needs no folding, no added tips and no new names, so the standard skeleton is
  // an exact copy, whether the joints carry a prefix or not.
  for (const std::string prefix : {"mixamorig:", ""}) {
    const Skeleton rig = SyntheticRig().Prefix(prefix).Build();
    const RigMapping mapping = BuildRigMapping(rig, GuessJointMap(rig), nullptr);
    EXPECT_TRUE(mapping.note.empty());
    EXPECT_TRUE(mapping.identity) << prefix;
    ExpectSameSkeleton(mapping.standard, rig);
    EXPECT_TRUE(mapping.missing_joints.empty());
    EXPECT_TRUE(mapping.added_end_joints.empty());
    EXPECT_EQ(mapping.standard.StandardNames(), BuildStandardJointNames(prefix));
  }
}

TEST(RigMappingTest, NonCanonicalKeysAreIgnored) {
  const Skeleton rig = MixamoRig();
  // Both extra keys point at joints that already play a role, yet there is no note about double
  // use: keys outside the canonical table take no part in the checks. They do stay in the stored
  // map, as the Tail count below shows.
  const RigMapping mapping = BuildRigMapping(
      rig,
      With(GuessJointMap(rig), {{"Tail", "mixamorig:Spine1"}, {"hips", "mixamorig:LeftArm"}}),
      nullptr);
  EXPECT_TRUE(mapping.note.empty());
  EXPECT_TRUE(mapping.identity);
  EXPECT_EQ(mapping.joint_map.count("Tail"), 1u);
  EXPECT_FALSE(mapping.standard.HasJoint("Tail"));
}

TEST(RigMappingTest, ArmatureRootFoldsIntoTheHips) {
  // Turned by 90 degrees and moved off the origin, so composing the two rest transforms in the
  // wrong order would give a different root.
  const Eigen::Matrix4d armature =
      Transform(Eigen::Quaterniond(Eigen::AngleAxisd(kPi / 2, Eigen::Vector3d::UnitX())),
                Eigen::Vector3d(0.3, -0.2, 0.1));
  const Skeleton rig = SyntheticRig().ArmatureRoot(armature).Build();
  const RigMapping mapping = BuildRigMapping(rig, GuessJointMap(rig), nullptr);
  ASSERT_TRUE(mapping.note.empty());
  EXPECT_FALSE(mapping.identity);
  EXPECT_EQ(mapping.standard.JointCount(), rig.JointCount() - 1);
  EXPECT_EQ(NameOf(mapping.standard, 0), "mixamorig:Hips");
  EXPECT_EQ(mapping.standard.JointAt(0).parent, -1);
  // A chain lists the rig joints folded into a standard joint. Rig joint 0 is the armature and
  // joint 1 the hips, so standard joint 0 stands for rig joint 1 and carries joint 0 in its chain;
  // the armature itself has no standard joint and maps to -1.
  EXPECT_EQ(mapping.chains[0], std::vector<std::int32_t>{0});
  EXPECT_EQ(mapping.standard_to_rig[0], 1);
  EXPECT_EQ(mapping.rig_to_standard[0], -1);
  SkeletonPose rig_rest(rig);
  // The standard root has no parent, so its local rest must equal the global rest of the rig's
  // hips, with the armature's transform taken in.
  EXPECT_TRUE(mapping.standard.JointAt(0).rest.isApprox(rig_rest.GlobalMatrix(1), 1e-12));
  EXPECT_EQ(mapping.standard.StandardNames(), BuildStandardJointNames("mixamorig:"));
}

TEST(RigMappingTest, TwistJointFoldsIntoTheJointBelow) {
  const Skeleton rig = SyntheticRig().ThighTwist(RigSide::Left).Build();
  const RigMapping mapping = BuildRigMapping(rig, GuessJointMap(rig), nullptr);
  ASSERT_TRUE(mapping.note.empty());
  EXPECT_FALSE(mapping.identity);
  const int twist = rig.JointIndex("mixamorig:LeftUpLegTwist");
  const int leg = mapping.standard.JointIndex("mixamorig:LeftLeg");
  EXPECT_EQ(mapping.rig_to_standard[static_cast<std::size_t>(twist)], -1);
  EXPECT_EQ(mapping.chains[static_cast<std::size_t>(leg)], std::vector<std::int32_t>{twist});
  EXPECT_EQ(mapping.standard.JointAt(static_cast<std::size_t>(leg)).parent,
            mapping.standard.JointIndex("mixamorig:LeftUpLeg"));
  // The twist sits between thigh and lower leg. Once it is folded, the lower leg hangs straight
  // from the thigh, and its rest becomes twist * leg, the outer transform first, which leaves it
  // where it was.
  const Eigen::Matrix4d expected =
      Rest(rig, twist) * Rest(rig, rig.JointIndex("mixamorig:LeftLeg"));
  EXPECT_TRUE(mapping.standard.JointAt(static_cast<std::size_t>(leg)).rest.isApprox(expected));
  EXPECT_FALSE(mapping.standard.HasJoint("mixamorig:LeftUpLegTwist"));
}

TEST(RigMappingTest, UnmappedSpineJointFoldsAndIsListedMissing) {
  const Skeleton rig = MixamoRig();
  // Taking the key away turns an ordinary spine joint into one that plays nothing. As it still
  // leads to Spine2, it folds into that joint's chain, and its role is reported as missing.
  const RigMapping mapping = BuildRigMapping(rig, Without(GuessJointMap(rig), {"Spine1"}), nullptr);
  ASSERT_TRUE(mapping.note.empty());
  EXPECT_EQ(mapping.missing_joints, std::vector<std::string>{"Spine1"});
  const int spine2 = mapping.standard.JointIndex("mixamorig:Spine2");
  EXPECT_EQ(mapping.chains[static_cast<std::size_t>(spine2)],
            std::vector<std::int32_t>{rig.JointIndex("mixamorig:Spine1")});
  EXPECT_FALSE(mapping.standard.HasJoint("mixamorig:Spine1"));
}

TEST(RigMappingTest, AccessoriesKeepTheirNamesBelowTheirNearestKeptJoint) {
  // Extra joints below the hips that lead to no mapped joint are kept under their own names
  // instead of being folded. Knife hangs from Holster, so an extra joint can be the parent of
  // another.
  const Skeleton rig = SyntheticRig()
                           .ArmatureRoot()
                           .WithoutEndJoints()
                           .Accessory("Pouch", "Spine2", {0.0, 0.1, 0.0})
                           .Accessory("Holster", "LeftUpLeg", {0.08, 0.0, -0.1})
                           .Accessory("Knife", "Holster", {0.0, 0.0, -0.1})
                           .Accessory("mixamorig:HeadTop_End", "Spine2", {0.0, 0.0, 0.3})
                           .Accessory("Prop", "", {1.0, 0.0, 0.0})
                           .Build();
  const RigMapping mapping = BuildRigMapping(rig, GuessJointMap(rig), nullptr);
  ASSERT_TRUE(mapping.note.empty());
  const Skeleton& standard = mapping.standard;
  const auto parent_name = [&](const std::string& name) {
    return NameOf(standard, standard.FindJoint(name).parent);
  };
  EXPECT_EQ(parent_name("Pouch"), "mixamorig:Spine2");
  EXPECT_EQ(parent_name("Holster"), "mixamorig:LeftUpLeg");
  EXPECT_EQ(parent_name("Knife"), "Holster");
  // A rig joint named like a reserved tip gets "_" and the tip is still synthesized.
  EXPECT_EQ(parent_name("mixamorig:HeadTop_End_"), "mixamorig:Spine2");
  EXPECT_EQ(parent_name("mixamorig:HeadTop_End"), "mixamorig:Head");
  // Outside the hips' subtree and leading to no mapped joint: no standard joint.
  EXPECT_FALSE(standard.HasJoint("Prop"));
  EXPECT_EQ(mapping.rig_to_standard[static_cast<std::size_t>(rig.JointIndex("Prop"))], -1);
  // The armature is folded away here, so equal global positions show that the kept accessories did
  // not move with the change of hierarchy.
  SkeletonPose rig_rest(rig);
  SkeletonPose standard_rest(standard);
  EXPECT_TRUE(standard_rest.GlobalPosition(standard.JointIndex("Knife"))
                  .isApprox(rig_rest.GlobalPosition(rig.JointIndex("Knife"))));
}

TEST(RigMappingTest, RenamedExtraJointMeetingAnotherFails) {
  // The first accessory has the name reserved for the synthesized toe tip and is renamed with "_",
  // which is exactly the name of the second one. Adding the same name twice throws, so this
  // surfaces as an exception and not as a note.
  const Skeleton rig = SyntheticRig()
                           .WithoutEndJoints()
                           .Accessory("mixamorig:LeftToe_End", "Hips", {0.1, 0.0, 0.0})
                           .Accessory("mixamorig:LeftToe_End_", "Hips", {0.2, 0.0, 0.0})
                           .Build();
  EXPECT_EQ(Thrown([&] { BuildRigMapping(rig, GuessJointMap(rig), nullptr); }),
            "Joint already exists: mixamorig:LeftToe_End_");
}

TEST(RigMappingTest, MappedJointUnderAnotherNameDropsThePrefix) {
  // The prefix can be kept only if each mapped joint is named prefix + role. "mixamorig:Crown"
  // playing HeadTop_End breaks that, so all standard joints that play a role get bare canonical
  // names.
  const Skeleton rig = SyntheticRig().Accessory("mixamorig:Crown", "Head", {0, 0, 0.2}).Build();
  const RigMapping mapping =
      BuildRigMapping(rig, With(GuessJointMap(rig), {{"HeadTop_End", "mixamorig:Crown"}}), nullptr);
  ASSERT_TRUE(mapping.note.empty());
  EXPECT_FALSE(mapping.identity);
  EXPECT_EQ(NameOf(mapping.standard, 0), "Hips");
  EXPECT_TRUE(mapping.standard.HasJoint("HeadTop_End"));
  EXPECT_TRUE(mapping.standard.HasJoint("LeftHandPinky4"));
  // The rig's own head top plays nothing now: an extra joint under its own name.
  EXPECT_TRUE(mapping.standard.HasJoint("mixamorig:HeadTop_End"));
  EXPECT_EQ(mapping.standard.StandardNames(), BuildStandardJointNames(""));
}

TEST(RigMappingTest, UnmappedEndJointOfTheRigIsRenamedAndResynthesized) {
  // The head top still exists in the rig but plays nothing, so it is an extra joint whose name is
  // needed for the tip. It is kept as "mixamorig:HeadTop_End_", and a new tip takes the reserved
  // name as the last standard joint, with no rig joint behind it.
  const Skeleton rig = MixamoRig();
  const RigMapping mapping =
      BuildRigMapping(rig, Without(GuessJointMap(rig), {"HeadTop_End"}), nullptr);
  ASSERT_TRUE(mapping.note.empty());
  EXPECT_EQ(mapping.added_end_joints, std::vector<std::string>{"HeadTop_End"});
  EXPECT_TRUE(mapping.standard.HasJoint("mixamorig:HeadTop_End_"));
  EXPECT_EQ(mapping.standard_to_rig.back(), -1);
  EXPECT_EQ(NameOf(mapping.standard, static_cast<int>(mapping.standard.JointCount()) - 1),
            "mixamorig:HeadTop_End");
}

TEST(RigMappingTest, MissingFingersAreListedNotSynthesized) {
  const Skeleton rig = SyntheticRig().WithoutEndJoints().WithoutFingers(RigSide::Left).Build();
  const RigMapping mapping = BuildRigMapping(rig, GuessJointMap(rig), nullptr);
  ASSERT_TRUE(mapping.note.empty());
  EXPECT_EQ(mapping.missing_joints, FingerNames("Left"));
  // Three body ends and the five right-hand tips. A tip is derived from the finger segment before
  // it, and the left hand has none, so its tips are listed as missing with the other left finger
  // joints.
  const std::vector<std::string> expected_tips = {"HeadTop_End",
                                                  "LeftToe_End",
                                                  "RightToe_End",
                                                  "RightHandThumb4",
                                                  "RightHandIndex4",
                                                  "RightHandMiddle4",
                                                  "RightHandRing4",
                                                  "RightHandPinky4"};
  EXPECT_EQ(mapping.added_end_joints, expected_tips);
}

TEST(RigMappingTest, ZeroLengthTipIsMissing) {
  const Skeleton base = SyntheticRig().WithoutEndJoints().Build();
  // An identity rest puts the third thumb joint exactly on the second. The segment has no length
  // and so gives no direction for the tip, which is then reported as missing: 12 of the 13 tips
  // are added.
  const Skeleton rig = WithRest(base, "mixamorig:LeftHandThumb3", Eigen::Matrix4d::Identity());
  const RigMapping mapping = BuildRigMapping(rig, GuessJointMap(rig), nullptr);
  ASSERT_TRUE(mapping.note.empty());
  EXPECT_EQ(mapping.missing_joints, std::vector<std::string>{"LeftHandThumb4"});
  EXPECT_EQ(mapping.added_end_joints.size(), 12u);
  EXPECT_FALSE(mapping.standard.HasJoint("mixamorig:LeftHandThumb4"));
}

// ---- Synthesized tips ----

struct TipCase {
  const char* label;
  // Returns the builder and not a finished skeleton, because the test also asks it for rest
  // positions by canonical name.
  std::function<SyntheticRig()> rig;
  std::string prefix;
};

void PrintTo(const TipCase& c, std::ostream* os) { *os << c.label; }

class RigMappingTipTest : public ::testing::TestWithParam<TipCase> {};

// Without a mesh: head top 1.8 neck-to-head lengths beyond the head, toe ends 0.7 horizontal
// foot-to-toe lengths beyond the toe, finger tips 0.95 of the last segment beyond it.
TEST_P(RigMappingTipTest, TipsFollowTheBoneBeforeThem) {
  const TipCase& c = GetParam();
  const SyntheticRig fixture = c.rig();
  const Skeleton rig = fixture.Build();
  const RigMapping mapping = BuildRigMapping(rig, GuessJointMap(rig), nullptr);
  ASSERT_TRUE(mapping.note.empty());
  EXPECT_EQ(mapping.added_end_joints, EndJointNames());
  EXPECT_TRUE(mapping.missing_joints.empty());
  // The 13 synthesized tips are appended after all joints taken from the rig. An armature folds
  // away, so the first tip then sits one below the rig's joint count.
  const std::size_t first_tip = mapping.standard.JointCount() - 13;
  EXPECT_EQ(first_tip, rig.JointCount() - (rig.HasJoint("Armature") ? 1 : 0));
  SkeletonPose rest(mapping.standard);
  for (std::size_t k = 0; k < 13; ++k) {
    const std::string& e = mapping.added_end_joints[k];
    const int tip = static_cast<int>(first_tip + k);
    EXPECT_EQ(NameOf(mapping.standard, tip), c.prefix + e);
    EXPECT_EQ(mapping.standard_to_rig[static_cast<std::size_t>(tip)], -1);
    EXPECT_TRUE(mapping.chains[static_cast<std::size_t>(tip)].empty());
    // Looking up a canonical joint gives the role above it, so two lookups lead from the tip to
    // its parent and grandparent, the two ends of the bone that the tip extends.
    const std::string& pa = FindCanonicalJoint(e);
    const std::string& gp = FindCanonicalJoint(pa);
    EXPECT_EQ(mapping.standard.JointAt(static_cast<std::size_t>(tip)).parent,
              mapping.standard.JointIndex(c.prefix + pa));
    const Eigen::Vector3d p_pa = *fixture.RestPosition(pa);
    Eigen::Vector3d d = p_pa - *fixture.RestPosition(gp);
    double factor = 0.95;
    if (e == "HeadTop_End") factor = 1.8;
    if (e.find("Toe_End") != std::string::npos) {
      factor = 0.7;
      // The height is dropped before scaling, so the toe end stays level with the toe joint. A
      // foot-to-toe step of (0, 0.10, -0.08) would put it at (0, 0.07, 0) from the toe.
      d.z() = 0.0;
    }
    EXPECT_LE((rest.GlobalPosition(tip) - (p_pa + factor * d)).norm(), 1e-9) << e;
    // A tip takes its parent's orientation as it is, however the bones of the rig are turned.
    const Eigen::Matrix3d rotation =
        mapping.standard.JointAt(static_cast<std::size_t>(tip)).rest.topLeftCorner<3, 3>();
    EXPECT_TRUE(rotation.isIdentity()) << e;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rigs,
    RigMappingTipTest,
    ::testing::Values(
        TipCase{"Mixamo", [] { return SyntheticRig().WithoutEndJoints(); }, "mixamorig:"},
        TipCase{"TurnedBonesUnderArmature",
                [] {
                  // Turned bones and a tilted armature make each parent's local frame differ from
                  // the world's. An offset worked out in world axes has to be brought into that
                  // frame, or the tip would land in the wrong place.
                  return SyntheticRig()
                      .WithoutEndJoints()
                      .BonesAlongX()
                      .APose()
                      .MirroredAxes(RigSide::Right)
                      .ArmatureRoot(Transform(Eigen::Quaterniond(Eigen::AngleAxisd(
                                                  0.7, Eigen::Vector3d(1, 2, 3).normalized())),
                                              Eigen::Vector3d(0.1, 0.2, 0.3)));
                },
                "mixamorig:"},
        TipCase{"Unreal",
                [] { return SyntheticRig().Naming(RigNaming::Unreal).WithoutEndJoints(); },
                ""}),
    testing::CaseLabel());

// With a mesh, a tip reaches as far as the vertices its parent dominates, unless that is
// less than a fifth of the estimate.
TEST(RigMappingTest, MeshReachSizesTheTip) {
  const SyntheticRig fixture = SyntheticRig().WithoutEndJoints();
  const Skeleton rig = fixture.Build();
  const int head = rig.JointIndex("mixamorig:Head");
  const int neck = rig.JointIndex("mixamorig:Neck");
  const Eigen::Vector3d p_head = *fixture.RestPosition("Head");
  const Eigen::Vector3d u = (p_head - *fixture.RestPosition("Neck")).normalized();
  const double estimate = 1.8 * (p_head - *fixture.RestPosition("Neck")).norm();
  // Places a vertex `along` metres beyond the head on the neck-to-head line, then moves it aside.
  // For 0.25 the straight distance to the head would be about 0.256, so a reach measured as
  // distance, not along the bone, would fail.
  const auto vertex = [&](double along, std::array<int, 4> joints, std::array<float, 4> weights) {
    SkinVertex v;
    v.position = (p_head + along * u + Eigen::Vector3d(0.05, 0.02, 0.0)).cast<float>();
    v.joints = joints;
    v.weights = weights;
    return v;
  };
  const auto head_top = [&](const SkinMesh& mesh) {
    // Each mesh gives a new mapping; what is returned is how far the head tip lies beyond the
    // head, measured along the bone.
    const RigMapping mapping = BuildRigMapping(rig, GuessJointMap(rig), &mesh);
    SkeletonPose rest(mapping.standard);
    return (rest.GlobalPosition(mapping.standard.JointIndex("mixamorig:HeadTop_End")) - p_head)
        .dot(u);
  };

  SkinMesh far;
  // The farthest vertex that the head dominates decides, so 0.25 wins over 0.21. In the last
  // vertex the large weight sits in an empty slot (-1), and the neck is the only joint left to
  // claim it.
  far.vertices = {vertex(0.25, {head, -1, -1, -1}, {1, 0, 0, 0}),
                  vertex(0.21, {head, neck, -1, -1}, {0.5f, 0.5f, 0, 0}),
                  // Dominated by the neck: does not count however far it is.
                  vertex(0.6, {head, neck, -1, -1}, {0.4f, 0.6f, 0, 0}),
                  vertex(0.7, {-1, neck, -1, -1}, {0.9f, 0.1f, 0, 0})};
  EXPECT_NEAR(head_top(far), 0.25, 1e-6);

  SkinMesh tie;
  // With equal weights the first slot dominates. Here that is the neck, so the head has no
  // vertices and the estimate stands.
  tie.vertices = {vertex(0.3, {neck, head, -1, -1}, {0.5f, 0.5f, 0, 0})};
  EXPECT_NEAR(head_top(tie), estimate, 1e-9);

  SkinMesh near;
  // 0.19 of the estimate is under the limit of a fifth, so this short reach is ignored in favour
  // of the full estimate.
  near.vertices = {vertex(0.19 * estimate, {head, -1, -1, -1}, {1, 0, 0, 0})};
  EXPECT_NEAR(head_top(near), estimate, 1e-9);

  SkinMesh empty;
  // A mesh without vertices has the same effect as no mesh.
  EXPECT_NEAR(head_top(empty), estimate, 1e-9);
}

// ---- Pose conversion over the rig variants ----

struct VariantCase {
  const char* label;
  // The synthetic rig; null for a rig file.
  std::function<SyntheticRig()> rig;
  // Whether the mapping is expected to be the identity; SetUp stops the case when it is not.
  bool identity;
  // Keys taken out of the guessed joint map, so that their rig joints fold.
  std::vector<std::string> unmapped = {};
  // A rig file of tests/data/fbx, loaded as a character with `unmapped` set to null in its
  // joint-map file, in place of a synthetic rig.
  std::string fbx = {};
};

void PrintTo(const VariantCase& c, std::ostream* os) { *os << c.label; }

class RigVariantTest : public ::testing::TestWithParam<VariantCase> {
 protected:
  // Gives each test a rig, its mapping and a skin, from a builder or from a file. The mapping is
  // held by a shared pointer, as a loaded rig hands it out, and so can be shared by the functions
  // and threads that use it.
  void SetUp() override {
    const VariantCase& c = GetParam();
    if (c.fbx.empty()) {
      rig_ = c.rig().Build();
      mapping_ = std::make_shared<const RigMapping>(
          BuildRigMapping(rig_, Without(GuessJointMap(rig_), c.unmapped), nullptr));
    } else {
      testing::TempDir dir;
      const std::string path = (dir / c.fbx).string();
      std::filesystem::copy_file(fbx::testing::FixturePath(c.fbx), path);
      // Only the roles to leave unplayed are written, each as null. An empty list still writes a
      // map file, which must then change nothing in the guessed roles.
      JointMap unplayed;
      for (const std::string& key : c.unmapped) unplayed[key] = std::nullopt;
      WriteJointMap(JointMapPath(path), unplayed);
      const LoadedRig loaded = LoadCharacterRig(path);
      mapping_ = loaded.mapping;
      // Taken from the mapping, so that joint indices in the tests and in the mapping's tables
      // refer to the same skeleton.
      rig_ = mapping_->rig;
      mesh_ = *loaded.imported_mesh;
    }
    // A fatal failure in SetUp keeps the test body from running, so no test works on a fallback
    // mapping.
    ASSERT_TRUE(mapping_->note.empty()) << mapping_->note;
    ASSERT_EQ(mapping_->identity, c.identity);
    // Rigs without a mesh of their own get a synthetic skin over the hips' subtree.
    if (mesh_.vertices.empty()) mesh_ = SyntheticSkin(rig_, 7, InHipsSubtree());
  }

  // Standard joints that stand for rig joints (not tips).
  std::function<bool(int)> Played() const {
    // Holds its own reference to the mapping, so the returned function does not depend on the
    // fixture.
    return [m = mapping_](int s) { return m->standard_to_rig[static_cast<std::size_t>(s)] >= 0; };
  }
  // Rig joints with a standard joint (not folded, not outside the hips' subtree).
  std::function<bool(int)> Kept() const {
    return [m = mapping_](int r) { return m->rig_to_standard[static_cast<std::size_t>(r)] >= 0; };
  }
  // Rig joints at or below the hips: what a character's skin is weighted to.
  std::function<bool(int)> InHipsSubtree() const {
    const int hips = rig_.JointIndex(mapping_->joint_map.at("Hips"));
    // Climbs from the joint itself up through its parents, so the hips count as part of their own
    // subtree; the walk ends at -1 above the root. It refers to the fixture and must not outlive
    // it.
    return [this, hips](int j) {
      for (; j >= 0; j = rig_.JointAt(static_cast<std::size_t>(j)).parent) {
        if (j == hips) return true;
      }
      return false;
    };
  }

  Skeleton rig_;
  std::shared_ptr<const RigMapping> mapping_;
  // The rig's skin: the imported one for a rig file that has one.
  SkinMesh mesh_;
};

TEST_P(RigVariantTest, IndexMapsAndRestTransformsAgree) {
  const RigMapping& m = *mapping_;
  ASSERT_EQ(m.standard_to_rig.size(), m.standard.JointCount());
  ASSERT_EQ(m.chains.size(), m.standard.JointCount());
  ASSERT_EQ(m.rig_to_standard.size(), m.rig.JointCount());
  SkeletonPose rig_rest(m.rig);
  SkeletonPose standard_rest(m.standard);
  for (int s = 0; s < static_cast<int>(m.standard.JointCount()); ++s) {
    // There is exactly one root and it comes first.
    EXPECT_EQ(m.standard.JointAt(static_cast<std::size_t>(s)).parent < 0, s == 0);
    const int r = m.standard_to_rig[static_cast<std::size_t>(s)];
    // Synthesized tips have no rig joint to compare with. For the rest, the two index tables must
    // be inverse to each other and both rest poses must put the joint in the same place.
    if (r < 0) continue;
    EXPECT_EQ(m.rig_to_standard[static_cast<std::size_t>(r)], s);
    const Eigen::Matrix4d a = standard_rest.GlobalMatrix(s);
    const Eigen::Matrix4d b = rig_rest.GlobalMatrix(r);
    EXPECT_LE(AngleBetween(a, b), 1e-9) << NameOf(m.standard, s);
    EXPECT_LE((a.col(3) - b.col(3)).norm(), 1e-9) << NameOf(m.standard, s);
  }
  EXPECT_EQ(m.standard_to_rig[0], m.rig.JointIndex(m.joint_map.at("Hips")));
}

TEST_P(RigVariantTest, StandardRestPoseIsTheRigRestPose) {
  // Rest must map to rest in both directions. Folded joints make this more than a copy: their rest
  // transforms are multiplied in on the way to the standard pose and divided out on the way back.
  const SkeletonPose rig_pose = mapping_->ToRigPose(SkeletonPose(mapping_->standard));
  ExpectSameLocals(rig_pose, SkeletonPose(mapping_->rig), 1e-9, 1e-12);
  const SkeletonPose standard_pose = mapping_->FromRigPose(SkeletonPose(mapping_->rig));
  ExpectSameLocals(standard_pose, SkeletonPose(mapping_->standard), 1e-9, 1e-12);
}

TEST_P(RigVariantTest, StandardToRigToStandardGivesThePoseBack) {
  for (const std::uint32_t seed : {1u, 2u, 3u}) {
    // Tips are left at rest because no rig joint could carry their motion; a moved tip would be
    // lost in the rig pose and the comparison would fail.
    const SkeletonPose standard = RandomPose(mapping_->standard, seed, Played());
    const SkeletonPose back = mapping_->FromRigPose(mapping_->ToRigPose(standard));
    ExpectSameLocals(back, standard, 1e-6, 1e-9);
  }
}

// A rig pose comes back with its folded joints (and joints outside the hips' subtree) at rest
// and every kept joint where it was; a pose whose folded joints are at rest comes back whole.
TEST_P(RigVariantTest, RigToStandardToRigRestsTheFoldedJoints) {
  const std::function<bool(int)> kept = Kept();
  const std::function<bool(int)> in_hips_subtree = InHipsSubtree();
  for (const std::uint32_t seed : {4u, 5u}) {
    // Folded joints move here too. Their motion is handed to the kept joint below, so that joint's
    // local transform changes on the way back while its global placement does not; this is why
    // global matrices are compared.
    SkeletonPose rig_pose = RandomPose(mapping_->rig, seed, kEveryJoint);
    SkeletonPose back = mapping_->ToRigPose(mapping_->FromRigPose(rig_pose));
    for (int r = 0; r < static_cast<int>(rig_.JointCount()); ++r) {
      if (!kept(r)) {
        ExpectAtRest(back, r);
        continue;
      }
      if (!in_hips_subtree(r)) continue;
      const Eigen::Matrix4d a = back.GlobalMatrix(r);
      const Eigen::Matrix4d b = rig_pose.GlobalMatrix(r);
      EXPECT_LE(AngleBetween(a, b), 1e-6) << NameOf(rig_, r);
      EXPECT_LE((a.col(3) - b.col(3)).norm(), 1e-9) << NameOf(rig_, r);
    }
    // With the folded joints at rest nothing has to be moved between joints, and the local
    // transforms themselves must survive.
    const SkeletonPose folded_at_rest = RandomPose(mapping_->rig, seed, kept);
    ExpectSameLocals(
        mapping_->ToRigPose(mapping_->FromRigPose(folded_at_rest)), folded_at_rest, 1e-6, 1e-9);
  }
}

// The mesh rebound to the standard skeleton and deformed by a standard pose lands where the
// rig's own skinning puts the imported mesh under the matching rig pose, both ways round.
TEST_P(RigVariantTest, SkinnedVerticesLandWhereTheRigPutsThem) {
  const SkinMesh& mesh = mesh_;
  const SkinMesh bound = mapping_->BindMesh(mesh);
  ASSERT_EQ(bound.inverse_bind_matrices.size(), mapping_->standard.JointCount());
  const auto expect_same = [&](SkeletonPose& standard, SkeletonPose& rig_pose) {
    const std::vector<Eigen::Vector3d> a = DeformSkin(bound, standard);
    const std::vector<Eigen::Vector3d> b = DeformSkin(mesh, rig_pose);
    ASSERT_EQ(a.size(), b.size());
    double worst = 0.0;
    for (std::size_t v = 0; v < a.size(); ++v) worst = std::max(worst, (a[v] - b[v]).norm());
    // The bound is wider than for joints because vertex positions are stored as floats.
    EXPECT_LE(worst, 1e-5);
  };
  for (const std::uint32_t seed : {8u, 9u}) {
    SkeletonPose standard = RandomPose(mapping_->standard, seed, Played());
    SkeletonPose rig_pose = mapping_->ToRigPose(standard);
    expect_same(standard, rig_pose);

    // Only kept joints move. A vertex weighted to a folded joint is bound to the standard joint
    // above it, while that joint's own motion goes to the one below, so the two skinnings agree
    // only while folded joints rest.
    SkeletonPose rig_from = RandomPose(mapping_->rig, seed, Kept());
    SkeletonPose standard_from = mapping_->FromRigPose(rig_from);
    expect_same(standard_from, rig_from);
  }
}

TEST_P(RigVariantTest, SharedMappingConvertsOnSeveralThreads) {
  const SkeletonPose standard = RandomPose(mapping_->standard, 11, Played());
  const SkeletonPose expected = mapping_->ToRigPose(standard);
  std::vector<std::thread> threads;
  // Each thread adds to its own element, so no lock is needed, and the counts are read only after
  // all threads have joined. What is tested is that the const conversions of one shared mapping
  // can run at the same time and still give the single-threaded result.
  std::vector<int> failures(4, 0);
  for (std::size_t t = 0; t < failures.size(); ++t) {
    threads.emplace_back([&, t, mapping = mapping_] {
      for (int k = 0; k < 20; ++k) {
        const SkeletonPose rig_pose = mapping->ToRigPose(standard);
        const SkeletonPose back = mapping->FromRigPose(rig_pose);
        for (int j = 0; j < static_cast<int>(rig_pose.JointCount()); ++j) {
          if (!rig_pose.LocalRotation(j).isApprox(expected.LocalRotation(j))) ++failures[t];
        }
        if (back.JointCount() != standard.JointCount()) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

// A quarter turn about x and a lift of 0.5, so neither its rotation nor its offset can be dropped
// unnoticed.
Eigen::Matrix4d TurnedArmature() {
  return Transform(Eigen::Quaterniond(Eigen::AngleAxisd(kPi / 2, Eigen::Vector3d::UnitX())),
                   Eigen::Vector3d(0.0, 0.0, 0.5));
}

// Identity depends on which joints there are and what they are called, not on their shape: pose,
// bone axes and proportions keep it. Folding a joint, adding a tip or renaming to canonical names
// ends it.
INSTANTIATE_TEST_SUITE_P(
    Rigs,
    RigVariantTest,
    ::testing::Values(
        VariantCase{"Mixamo", [] { return SyntheticRig(); }, true},
        VariantCase{"BarePrefix", [] { return SyntheticRig().Prefix(""); }, true},
        VariantCase{"APose", [] { return SyntheticRig().APose(); }, true},
        VariantCase{"BonesAlongX", [] { return SyntheticRig().BonesAlongX(); }, true},
        VariantCase{"MirroredAxes",
                    [] { return SyntheticRig().BonesAlongX().MirroredAxes(RigSide::Right); },
                    true},
        VariantCase{"Proportions", [] { return SyntheticRig().Proportions(1.2, 0.9, 1.1); }, true},
        VariantCase{"Armature", [] { return SyntheticRig().ArmatureRoot(); }, false},
        VariantCase{"TurnedArmature",
                    [] { return SyntheticRig().BonesAlongX().ArmatureRoot(TurnedArmature()); },
                    false},
        VariantCase{"WithoutEndJoints", [] { return SyntheticRig().WithoutEndJoints(); }, false},
        VariantCase{
            "WithoutFingers",
            [] {
              // Missing fingers alone keep the identity: with no segment left there is no tip to
              // add, and the body ends are still the rig's own.
              return SyntheticRig().WithoutFingers(RigSide::Left).WithoutFingers(RigSide::Right);
            },
            true},
        VariantCase{"ThighTwists",
                    [] {
                      // Bones along x make the joints' frames differ from the world's, so a twist
                      // folded on the wrong side of the product would show.
                      return SyntheticRig()
                          .BonesAlongX()
                          .ThighTwist(RigSide::Left)
                          .ThighTwist(RigSide::Right);
                    },
                    false},
        VariantCase{"Accessories",
                    [] {
                      // Pouch, Holster and Knife become extra standard joints and take part in the
                      // motion. Prop lies outside the hips' subtree, has no standard joint and
                      // must stay at rest.
                      return SyntheticRig()
                          .ArmatureRoot(TurnedArmature())
                          .Accessory("Pouch", "Spine2", {0.0, 0.1, 0.0})
                          .Accessory("Holster", "LeftUpLeg", {0.08, 0.0, -0.1})
                          .Accessory("Knife", "Holster", {0.0, 0.0, -0.1})
                          .Accessory("Prop", "", {1.0, 0.0, 0.0});
                    },
                    false},
        VariantCase{"FoldedChains",
                    [] {
                      // Folds longer than one joint: Spine1 and Spine2 go together into the joints
                      // below them, and LeftUpLeg goes with the twist into LeftLeg.
                      return SyntheticRig()
                          .BonesAlongX()
                          .APose()
                          .ArmatureRoot(TurnedArmature())
                          .ThighTwist(RigSide::Left);
                    },
                    false,
                    {"Spine1", "Spine2", "LeftForeArm", "LeftUpLeg"}},
        VariantCase{"Unreal", [] { return SyntheticRig().Naming(RigNaming::Unreal); }, false},
        VariantCase{"Blender",
                    [] {
                      return SyntheticRig()
                          .Naming(RigNaming::Blender)
                          .BonesAlongX()
                          .ArmatureRoot(TurnedArmature());
                    },
                    false},
        VariantCase{
            "Biped",
            [] { return SyntheticRig().Naming(RigNaming::Biped).APose().WithoutEndJoints(); },
            false},
        VariantCase{"Everything",
                    [] {
                      // Combines most of the options, so that one mapping has to rename, fold,
                      // keep an extra joint and add tips at once, with all left finger joints
                      // missing.
                      return SyntheticRig()
                          .Naming(RigNaming::Blender)
                          .BonesAlongX()
                          .APose(30.0)
                          .MirroredAxes(RigSide::Left)
                          .Proportions(0.8, 1.1, 0.9)
                          .ArmatureRoot(TurnedArmature())
                          .ThighTwist(RigSide::Right)
                          .WithoutEndJoints()
                          .WithoutFingers(RigSide::Left)
                          .Accessory("Pouch", "Spine2", {0.0, 0.1, 0.0});
                    },
                    false},
        // Rigs made by Blender and read through the FBX import, loaded as characters.
        VariantCase{"BlenderZUpMetres", nullptr, true, {}, "humanoid_zup_m.fbx"},
        VariantCase{"BlenderYUpCentimetresFolded",
                    nullptr,
                    false,
                    {"Spine1", "LeftForeArm", "RightLeg", "Neck"},
                    "humanoid_yup_cm.fbx"},
        VariantCase{"BlenderTwoMeshesTipsResynthesized",
                    nullptr,
                    false,
                    {"HeadTop_End", "LeftToe_End", "RightToe_End"},
                    "humanoid_two_meshes.fbx"},
        VariantCase{"BlenderMotionCapture", nullptr, false, {}, "mocap_cmu_120fps.fbx"},
        VariantCase{"BlenderMotionCaptureFolded",
                    nullptr,
                    false,
                    {"Spine1", "LeftLeg", "RightForeArm", "LeftHandThumb1"},
                    "mocap_cmu_120fps.fbx"}),
    testing::CaseLabel());

// ---- Recorded clips ----

struct ClipCase {
  const char* label;
  std::string fbx;
  // Keys taken out of the guessed joint map; the clips animate these joints.
  std::vector<std::string> unmapped;
};

void PrintTo(const ClipCase& c, std::ostream* os) { *os << c.label; }

class RecordedClipTest : public ::testing::TestWithParam<ClipCase> {};

// Every frame of a clip read from a file: the rig pose goes to the standard skeleton and back
// with the folded joints' motion handed to the joints below them (so every kept joint keeps
// its placement), and the standard pose survives the way back and forth.
TEST_P(RecordedClipTest, EveryFrameConvertsBothWays) {
  ImportedFbxScene scene(fbx::testing::FixturePath(GetParam().fbx));
  // Built straight from the imported scene, without a joint-map file; the scene's mesh is passed
  // so that it can size any added tips.
  const RigMapping mapping = BuildRigMapping(
      scene.skeleton, Without(GuessJointMap(scene.skeleton), GetParam().unmapped), &scene.mesh);
  ASSERT_TRUE(mapping.note.empty()) << mapping.note;
  // With the identity the conversions would be plain copies and this test would prove little, so
  // each clip must have something to fold or add.
  ASSERT_FALSE(mapping.identity);
  ASSERT_GT(scene.frame_count, 0);
  // The last frame is included: a clip with a frame count of n is sampled at n + 1 points, from 0
  // to n.
  for (std::int32_t frame = 0; frame <= scene.frame_count; ++frame) {
    SCOPED_TRACE(frame);
    scene.SampleFrame(frame);
    SkeletonPose rig_pose = *scene.current_pose;
    const SkeletonPose standard = mapping.FromRigPose(rig_pose);
    SkeletonPose back = mapping.ToRigPose(standard);
    for (int r = 0; r < static_cast<int>(mapping.rig.JointCount()); ++r) {
      if (mapping.rig_to_standard[static_cast<std::size_t>(r)] < 0) {
        ExpectAtRest(back, r);
        continue;
      }
      const Eigen::Matrix4d a = back.GlobalMatrix(r);
      const Eigen::Matrix4d b = rig_pose.GlobalMatrix(r);
      EXPECT_LE(AngleBetween(a, b), 1e-6) << NameOf(mapping.rig, r);
      EXPECT_LE((a.col(3) - b.col(3)).norm(), 1e-9) << NameOf(mapping.rig, r);
    }
    // In `back` the folded joints are at rest and their motion already sits in the joints below,
    // so converting once more must give the same standard pose.
    ExpectSameLocals(mapping.FromRigPose(back), standard, 1e-6, 1e-9);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files,
    RecordedClipTest,
    ::testing::Values(ClipCase{"BlenderClip", "clip_30fps.fbx", {"Spine1", "LeftForeArm"}},
                      // The CMU skeleton's upper neck joint and hip joints fold by themselves.
                      ClipCase{"MotionCapture", "mocap_cmu_120fps.fbx", {}}),
    testing::CaseLabel());

// ---- Conversion edge cases ----

TEST(PoseConversionTest, IdentityMappingCopiesEveryJoint) {
  const Skeleton rig = MixamoRig();
  const RigMapping mapping = BuildRigMapping(rig, GuessJointMap(rig), nullptr);
  ASSERT_TRUE(mapping.identity);
  const SkeletonPose rig_pose = RandomPose(mapping.rig, 21, kEveryJoint);
  const SkeletonPose standard = mapping.FromRigPose(rig_pose);
  const SkeletonPose back = mapping.ToRigPose(standard);
  for (int j = 0; j < static_cast<int>(rig.JointCount()); ++j) {
    // Compares coefficients instead of angles, so even a flip from q to -q, which is the same
    // rotation, would fail. Translations must match to the last bit.
    EXPECT_TRUE(
        standard.LocalRotation(j).coeffs().isApprox(rig_pose.LocalRotation(j).coeffs(), 1e-15));
    EXPECT_EQ(standard.LocalTranslation(j), rig_pose.LocalTranslation(j));
    EXPECT_TRUE(back.LocalRotation(j).coeffs().isApprox(rig_pose.LocalRotation(j).coeffs(), 1e-15));
    EXPECT_EQ(back.LocalTranslation(j), rig_pose.LocalTranslation(j));
  }
}

TEST(PoseConversionTest, ArmatureMotionGoesIntoTheStandardRoot) {
  const Skeleton rig = SyntheticRig().ArmatureRoot(TurnedArmature()).Build();
  const RigMapping mapping = BuildRigMapping(rig, GuessJointMap(rig), nullptr);
  const SkeletonPose rig_pose = RandomPose(mapping.rig, 22, kEveryJoint);
  const SkeletonPose standard = mapping.FromRigPose(rig_pose);
  // The root of the standard pose stands for armature and hips together, the armature's transform
  // applied on the outside.
  const Eigen::Matrix4d expected = LocalTransform(rig_pose, 0) * LocalTransform(rig_pose, 1);
  EXPECT_LE(AngleBetween(LocalTransform(standard, 0), expected), 1e-9);
  EXPECT_LE((standard.LocalTranslation(0) - expected.topRightCorner<3, 1>()).norm(), 1e-12);

  const SkeletonPose back = mapping.ToRigPose(standard);
  ExpectAtRest(back, 0);
  // On the way back the armature rests, so the hips must make up for it: rest(armature) * hips has
  // to equal the standard root, which gives hips = inverse of rest(armature) * root.
  const Eigen::Matrix4d hips = Rest(rig, 0).inverse() * LocalTransform(standard, 0);
  EXPECT_LE(AngleBetween(LocalTransform(back, 1), hips), 1e-9);
  EXPECT_LE((back.LocalTranslation(1) - hips.topRightCorner<3, 1>()).norm(), 1e-12);
}

TEST(PoseConversionTest, TwistMotionGoesIntoTheJointBelow) {
  const Skeleton rig = SyntheticRig().ThighTwist(RigSide::Left).Build();
  const RigMapping mapping = BuildRigMapping(rig, GuessJointMap(rig), nullptr);
  const int twist = rig.JointIndex("mixamorig:LeftUpLegTwist");
  const int leg = rig.JointIndex("mixamorig:LeftLeg");
  const SkeletonPose rig_pose = RandomPose(mapping.rig, 23, kEveryJoint);
  const SkeletonPose standard = mapping.FromRigPose(rig_pose);
  const int s_leg = mapping.standard.JointIndex("mixamorig:LeftLeg");
  // Twist and leg both move, and their product becomes the local transform of the standard leg.
  // The way back cannot tell them apart again, so the twist returns to rest and the leg keeps all
  // of the motion.
  const Eigen::Matrix4d expected = LocalTransform(rig_pose, twist) * LocalTransform(rig_pose, leg);
  EXPECT_LE(AngleBetween(LocalTransform(standard, s_leg), expected), 1e-9);
  EXPECT_LE((standard.LocalTranslation(s_leg) - expected.topRightCorner<3, 1>()).norm(), 1e-12);
  ExpectAtRest(mapping.ToRigPose(standard), twist);
}

TEST(PoseConversionTest, TipsAndUnmappedRigJointsStayAtRest) {
  const Skeleton rig = SyntheticRig()
                           .WithoutEndJoints()
                           .ArmatureRoot()
                           .Accessory("Prop", "", {1.0, 0.0, 0.0})
                           .Build();
  const RigMapping mapping = BuildRigMapping(rig, GuessJointMap(rig), nullptr);
  const SkeletonPose standard = mapping.FromRigPose(RandomPose(mapping.rig, 24, kEveryJoint));
  for (int s = 0; s < static_cast<int>(mapping.standard.JointCount()); ++s) {
    if (mapping.standard_to_rig[static_cast<std::size_t>(s)] < 0) ExpectAtRest(standard, s);
  }
  // All standard joints are moved, the tips included. The tips have no rig joint and are dropped,
  // and no standard motion reaches Armature or Prop.
  const SkeletonPose rig_pose = mapping.ToRigPose(RandomPose(mapping.standard, 25, kEveryJoint));
  ExpectAtRest(rig_pose, rig.JointIndex("Armature"));
  ExpectAtRest(rig_pose, rig.JointIndex("Prop"));
}

TEST(PoseConversionTest, PoseOfAnotherSkeletonIsRejected) {
  const Skeleton rig = SyntheticRig().WithoutEndJoints().Build();
  const RigMapping mapping = BuildRigMapping(rig, GuessJointMap(rig), nullptr);
  // The mapping is not the identity here, so the two skeletons differ in size: 52 joints of the
  // rig and 52 + 13 = 65 with the tips. The joint count is what gives a pose of the wrong skeleton
  // away.
  EXPECT_EQ(Thrown([&] { mapping.FromRigPose(SkeletonPose(mapping.standard)); }),
            "pose has 65 joints; the rig skeleton has 52");
  EXPECT_EQ(Thrown([&] { mapping.ToRigPose(SkeletonPose(mapping.rig)); }),
            "pose has 52 joints; the standard skeleton has 65");
}

// ---- Skin binding ----

SkinVertex Weighted(std::array<int, 4> joints, std::array<float, 4> weights) {
  // Position and normal are the same for all these vertices, since only the joint slots and
  // weights are under test; -1 marks an empty slot.
  SkinVertex v;
  v.position = Eigen::Vector3f(0.1f, 0.2f, 0.3f);
  v.normal = Eigen::Vector3f(0.0f, 0.0f, 1.0f);
  v.joints = joints;
  v.weights = weights;
  return v;
}

TEST(BindMeshTest, IdentityMappingReturnsTheMeshUnchanged) {
  const Skeleton rig = MixamoRig();
  const RigMapping mapping = BuildRigMapping(rig, GuessJointMap(rig), nullptr);
  const SkinMesh mesh = SyntheticSkin(rig, 31);
  // With the identity the skin already refers to the right joints, so weights, indices and inverse
  // bind matrices are compared exactly.
  const SkinMesh bound = mapping.BindMesh(mesh);
  ASSERT_EQ(bound.vertices.size(), mesh.vertices.size());
  for (std::size_t v = 0; v < mesh.vertices.size(); ++v) {
    EXPECT_EQ(bound.vertices[v].position, mesh.vertices[v].position);
    EXPECT_EQ(bound.vertices[v].joints, mesh.vertices[v].joints);
    EXPECT_EQ(bound.vertices[v].weights, mesh.vertices[v].weights);
  }
  EXPECT_EQ(bound.indices, mesh.indices);
  EXPECT_EQ(bound.inverse_bind_matrices, mesh.inverse_bind_matrices);
}

TEST(BindMeshTest, InfluencesMoveToTheNearestStandardJointAndMerge) {
  const Skeleton rig = SyntheticRig().ArmatureRoot().ThighTwist(RigSide::Left).Build();
  const RigMapping mapping = BuildRigMapping(rig, GuessJointMap(rig), nullptr);
  const int armature = rig.JointIndex("Armature");
  const int up_leg = rig.JointIndex("mixamorig:LeftUpLeg");
  const int twist = rig.JointIndex("mixamorig:LeftUpLegTwist");
  const int leg = rig.JointIndex("mixamorig:LeftLeg");
  const int s_up_leg = mapping.standard.JointIndex("mixamorig:LeftUpLeg");
  const int s_leg = mapping.standard.JointIndex("mixamorig:LeftLeg");

  SkinMesh mesh;
  // A folded joint's weight goes to the nearest standard joint above it. Vertex 0: twist 0.4 joins
  // up_leg 0.6, giving one slot of 1.0. Vertex 1: nothing standard lies above the armature, so its
  // weight goes to the root, joint 0. Vertex 3: leg keeps 0.2, and twist 0.3 joins up_leg 0.5 to
  // make 0.8.
  mesh.vertices = {Weighted({twist, up_leg, -1, -1}, {0.4f, 0.6f, 0, 0}),
                   Weighted({armature, -1, -1, -1}, {1, 0, 0, 0}),
                   Weighted({-1, leg, -1, -1}, {0.3f, 0.5f, 0, 0}),
                   Weighted({leg, twist, up_leg, -1}, {0.2f, 0.3f, 0.5f, 0})};
  mesh.indices = {0, 1, 2, 1, 2, 3};
  mesh.inverse_bind_matrices = testing::InverseBindMatrices(rig);
  const SkinMesh bound = mapping.BindMesh(mesh);

  using Joints = std::array<std::int32_t, 4>;
  using Weights = std::array<float, 4>;
  ASSERT_EQ(bound.vertices.size(), 4u);
  EXPECT_EQ(bound.vertices[0].joints, (Joints{s_up_leg, -1, -1, -1}));
  EXPECT_EQ(bound.vertices[0].weights, (Weights{1.0f, 0, 0, 0}));
  EXPECT_EQ(bound.vertices[1].joints, (Joints{0, -1, -1, -1}));
  EXPECT_EQ(bound.vertices[1].weights, (Weights{1.0f, 0, 0, 0}));
  // The empty slot's weight is dropped and the rest is not renormalised.
  EXPECT_EQ(bound.vertices[2].joints, (Joints{s_leg, -1, -1, -1}));
  EXPECT_EQ(bound.vertices[2].weights, (Weights{0.5f, 0, 0, 0}));
  // Slots keep the order in which their joints first appear; they are not sorted by weight, so the
  // leg with 0.2 stays ahead of the thigh with 0.8.
  EXPECT_EQ(bound.vertices[3].joints, (Joints{s_leg, s_up_leg, -1, -1}));
  EXPECT_FLOAT_EQ(bound.vertices[3].weights[0], 0.2f);
  EXPECT_FLOAT_EQ(bound.vertices[3].weights[1], 0.8f);
  for (std::size_t v = 0; v < 4; ++v) {
    EXPECT_EQ(bound.vertices[v].position, mesh.vertices[v].position);
    EXPECT_EQ(bound.vertices[v].normal, mesh.vertices[v].normal);
  }
  EXPECT_EQ(bound.indices, mesh.indices);

  SkeletonPose rest(mapping.standard);
  ASSERT_EQ(bound.inverse_bind_matrices.size(), mapping.standard.JointCount());
  for (int s = 0; s < static_cast<int>(mapping.standard.JointCount()); ++s) {
    // The inverse bind matrices are those of the standard skeleton's rest pose: each one undoes
    // its joint's global rest matrix, so a skin at rest stays where it is.
    EXPECT_TRUE((bound.inverse_bind_matrices[static_cast<std::size_t>(s)] * rest.GlobalMatrix(s))
                    .isIdentity(1e-12));
  }
}

TEST(BindMeshTest, JointIndexOutsideTheRigIsRejected) {
  const Skeleton rig = SyntheticRig().ArmatureRoot().Build();
  const RigMapping mapping = BuildRigMapping(rig, GuessJointMap(rig), nullptr);
  SkinMesh mesh;
  // The armature brings the rig to 66 joints, with valid indices 0 to 65, so 66 is the first one
  // outside. The index is checked against the rig, as the mesh comes in with rig joint numbers.
  mesh.vertices = {Weighted({66, -1, -1, -1}, {1, 0, 0, 0})};
  EXPECT_EQ(Thrown([&] { mapping.BindMesh(mesh); }),
            "skin mesh joint index 66 is outside the rig's 66 joints");
}

TEST(BindMeshTest, MeshWithoutVerticesGetsTheStandardInverseBinds) {
  const Skeleton rig = SyntheticRig().WithoutEndJoints().Build();
  const RigMapping mapping = BuildRigMapping(rig, GuessJointMap(rig), nullptr);
  // Even an empty mesh gets one matrix per standard joint, tips included: 65 here, though the rig
  // has 52 joints.
  const SkinMesh bound = mapping.BindMesh(SkinMesh{});
  EXPECT_TRUE(bound.vertices.empty());
  EXPECT_EQ(bound.inverse_bind_matrices.size(), mapping.standard.JointCount());
}

}  // namespace
}  // namespace quorvel
