/*
 * Checks how a rig is judged by its joint names alone: which prefix it uses, which expected joints
 * it lacks, and how a short name is looked up behind that prefix. The table cases build a
 * skeleton, run CheckRigJoints on it and compare the whole report, while the later tests call
 * FindJointPrefix, FingerJointNames and FindJoint directly on small chains. Missing names are
 * compared as ordered lists, so the helpers that build the expected lists must keep the order of
 * the report.
 */
#include "skeleton/FindJoint.h"
#include "skeleton/RigCheck.h"
#include "support/SyntheticRig.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <functional>

namespace quorvel {
namespace {

using testing::RigNaming;
using testing::RigSide;
using testing::SyntheticRig;
using testing::Thrown;

std::vector<std::string> Prefixed(const std::string& prefix,
                                  const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const std::string& name : names) out.push_back(prefix + name);
  return out;
}

// The first list is taken by value and extended, so shared constants such as kBodyEnds stay as
// they are when passed in.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// These three and the ten finger tips are the 13 joints that WithoutEndJoints leaves out: 65 - 13
// = 52.
const std::vector<std::string> kBodyEnds = {"HeadTop_End", "LeftToe_End", "RightToe_End"};
const std::vector<std::string> kFingerTips = {"LeftHandThumb4",
                                              "LeftHandIndex4",
                                              "LeftHandMiddle4",
                                              "LeftHandRing4",
                                              "LeftHandPinky4",
                                              "RightHandThumb4",
                                              "RightHandIndex4",
                                              "RightHandMiddle4",
                                              "RightHandRing4",
                                              "RightHandPinky4"};

// Gives 5 fingers times 4 joints, 20 names, finger by finger. The fourth joint of each finger is
// its tip, so these names overlap kFingerTips.
std::vector<std::string> Fingers(const std::string& side) {
  std::vector<std::string> names;
  for (const char* finger : {"Thumb", "Index", "Middle", "Ring", "Pinky"}) {
    for (int k = 1; k <= 4; ++k) names.push_back(side + "Hand" + finger + std::to_string(k));
  }
  return names;
}

// Makes each joint the child of the one before it: joint i gets parent i - 1, so the first gets -1
// and is the root. The rest transforms are all identity because the checks that use it look at
// names and order only.
Skeleton Chain(const std::vector<std::string>& names) {
  Skeleton s;
  for (std::size_t i = 0; i < names.size(); ++i) {
    s.AddJoint(names[i], static_cast<std::int32_t>(i) - 1, Eigen::Matrix4d::Identity());
  }
  return s;
}

struct RigCheckCase {
  const char* label;
  // A function rather than a finished skeleton, so the rig is built when its own test runs.
  std::function<Skeleton()> rig;
  bool ok;
  std::string prefix;
  std::vector<std::string> missing;
  std::uint64_t joint_count;
  std::string error;
};

// GoogleTest finds this by argument type and prints the label for a case in place of its raw
// bytes.
void PrintTo(const RigCheckCase& c, std::ostream* os) { *os << c.label; }

class RigCheckTest : public ::testing::TestWithParam<RigCheckCase> {};

TEST_P(RigCheckTest, FindsPrefixAndMissingJoints) {
  const RigCheckCase& c = GetParam();
  const RigReport report = CheckRigJoints(c.rig());
  EXPECT_EQ(report.ok, c.ok);
  EXPECT_EQ(report.prefix, c.prefix);
  EXPECT_EQ(report.missing, c.missing);
  EXPECT_EQ(report.joint_count, c.joint_count);
  EXPECT_EQ(report.error, c.error);
  // The name check neither synthesizes tips nor builds a mapping, so both stay empty even for a
  // rig without end joints. InspectRig is what fills them.
  EXPECT_TRUE(report.added_end_joints.empty());
  EXPECT_EQ(report.mapping, nullptr);
}

const std::string kMixamo = "mixamorig:";

// The full rig has 65 joints. An armature or a thigh twist makes 66 without failing the check,
// since extra joints are not counted against a rig; one hand without fingers leaves 65 - 20 = 45.
// Proportions, pose and bone axes change nothing in the report, because only names are compared.
INSTANTIATE_TEST_SUITE_P(
    Variants,
    RigCheckTest,
    ::testing::Values(
        RigCheckCase{"Complete", [] { return SyntheticRig().Build(); }, true, kMixamo, {}, 65, ""},
        RigCheckCase{
            "NoPrefix", [] { return SyntheticRig().Prefix("").Build(); }, true, "", {}, 65, ""},
        RigCheckCase{"OtherPrefix",
                     [] { return SyntheticRig().Prefix("Character1:").Build(); },
                     true,
                     "Character1:",
                     {},
                     65,
                     ""},
        RigCheckCase{"Proportions",
                     [] { return SyntheticRig().Proportions(1.1, 0.9, 1.2).Build(); },
                     true,
                     kMixamo,
                     {},
                     65,
                     ""},
        RigCheckCase{
            "APose", [] { return SyntheticRig().APose().Build(); }, true, kMixamo, {}, 65, ""},
        RigCheckCase{"ArmatureRoot",
                     [] { return SyntheticRig().ArmatureRoot().Build(); },
                     true,
                     kMixamo,
                     {},
                     66,
                     ""},
        RigCheckCase{"MirroredAxes",
                     [] { return SyntheticRig().MirroredAxes().Build(); },
                     true,
                     kMixamo,
                     {},
                     65,
                     ""},
        RigCheckCase{"BonesAlongX",
                     [] { return SyntheticRig().BonesAlongX().Build(); },
                     true,
                     kMixamo,
                     {},
                     65,
                     ""},
        RigCheckCase{"ThighTwist",
                     [] { return SyntheticRig().ThighTwist(RigSide::Left).Build(); },
                     true,
                     kMixamo,
                     {},
                     66,
                     ""},
        RigCheckCase{"WithoutEndJoints",
                     [] { return SyntheticRig().WithoutEndJoints().Build(); },
                     false,
                     kMixamo,
                     Prefixed(kMixamo, Concat(kBodyEnds, kFingerTips)),
                     52,
                     ""},
        RigCheckCase{"WithoutLeftFingers",
                     [] { return SyntheticRig().WithoutFingers(RigSide::Left).Build(); },
                     false,
                     kMixamo,
                     Prefixed(kMixamo, Fingers("Left")),
                     45,
                     ""},
        // Finger names come after the body and end joints, the left hand's first.
        RigCheckCase{"WithoutFingersOrEnds",
                     [] {
                       // The finger tips belong to both kinds of omission but can go only once: 65
                       // - 3 body ends - 2 * 20 finger joints = 22. The expected list likewise
                       // names each tip once, within its hand's fingers.
                       return SyntheticRig()
                           .Prefix("")
                           .WithoutEndJoints()
                           .WithoutFingers(RigSide::Left)
                           .WithoutFingers(RigSide::Right)
                           .Build();
                     },
                     false,
                     "",
                     Concat(Concat(kBodyEnds, Fingers("Left")), Fingers("Right")),
                     22,
                     ""},
        RigCheckCase{"UnrealNames",
                     [] { return SyntheticRig().Naming(RigNaming::Unreal).Build(); },
                     false,
                     "",
                     {},
                     65,
                     kNoHipsMessage},
        RigCheckCase{"LowerCaseHips",
                     [] {
                       // Matching is case-sensitive, so "hips" does not count. The message is
                       // spelled out here to pin its wording, which the other cases take from
                       // kNoHipsMessage. Without hips there is no prefix to build expected names
                       // from, and the missing list stays empty.
                       return Chain({"hips", "Spine"});
                     },
                     false,
                     "",
                     {},
                     2,
                     "no Hips joint: this is not a Mixamo-style rig"},
        RigCheckCase{"Empty", [] { return Skeleton(); }, false, "", {}, 0, kNoHipsMessage}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(FindJointPrefixTest, FirstJointEndingInHipsGivesThePrefix) {
  // Joints are tried in skeleton order and the first match wins, so the bare "Hips" further down
  // is not preferred to the prefixed one.
  EXPECT_EQ(FindJointPrefix(Chain({"Root", "mixamorig:Hips", "Hips"})), "mixamorig:");
  // An empty prefix and no prefix are different answers: "" means that a joint named just "Hips"
  // was found, nullopt that none ends in it.
  EXPECT_EQ(FindJointPrefix(Chain({"Hips", "mixamorig:Hips"})), "");
  EXPECT_EQ(FindJointPrefix(Chain({"Root", "hips", "Pelvis"})), std::nullopt);
  EXPECT_EQ(FindJointPrefix(Chain({"Hip"})), std::nullopt);
}

TEST(FingerJointNamesTest, FingerVariesSlowest) {
  const std::vector<std::string> names = FingerJointNames("p:", "Right");
  ASSERT_EQ(names.size(), 20u);
  EXPECT_EQ(names.front(), "p:RightHandThumb1");
  EXPECT_EQ(names[3], "p:RightHandThumb4");
  // The index is 4 * finger + segment - 1, so index 3 is still the thumb's tip and index 4 starts
  // the next finger.
  EXPECT_EQ(names[4], "p:RightHandIndex1");
  EXPECT_EQ(names.back(), "p:RightHandPinky4");
  EXPECT_EQ(names, Prefixed("p:", Fingers("Right")));
}

TEST(FindJointTest, SearchesBehindTheRigsOwnPrefix) {
  const Skeleton rig = SyntheticRig().Build();
  EXPECT_EQ(FindJoint(rig, "LeftArm"), rig.JointIndex("mixamorig:LeftArm"));
  EXPECT_EQ(FindJoint(rig, "Hips"), 0);
  // The message carries the full name that was searched for, prefix included, not the short name
  // passed in.
  EXPECT_EQ(Thrown([&] { FindJoint(rig, "LeftEar"); }), "joint not found: mixamorig:LeftEar");
  // A joint named exactly "Hips" ahead of the prefixed ones makes the prefix empty.
  const Skeleton mixed = Chain({"Hips", "mixamorig:Hips", "mixamorig:Spine", "Spine"});
  // With the empty prefix only the exact name "Spine" matches, which is joint 3; joint 2,
  // "mixamorig:Spine", is passed over.
  EXPECT_EQ(FindJoint(mixed, "Spine"), 3);
  // Without any hips the search falls back to the bare name and reports that name as not found.
  EXPECT_EQ(Thrown([&] { FindJoint(Chain({"Pelvis"}), "Hips"); }), "joint not found: Hips");
}

}  // namespace
}  // namespace quorvel
