/*
 * Checks how the joints of an unknown rig are matched to canonical joints, from single names up to
 * whole skeletons. The first tables cover NormalizeJointName, which reduces a name to a key, a
 * side and an end flag, and ClassifyJointName, which gives a class, a side and a finger number.
 * JointTree is then tested on a small fixed hierarchy, as it supplies depths, paths and gap
 * filling. Last come the tests of GuessJointMap: generated rigs are compared with the names the
 * generator reports, and small hand-made trees show one rule at a time.
 */
#include "skeleton/CanonicalJoints.h"
#include "skeleton/JointMatching.h"
#include "skeleton/JointTree.h"
#include "support/SyntheticRig.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

namespace quorvel {
namespace {

using testing::RigNaming;
using testing::RigSide;
using testing::SyntheticRig;

// A skeleton from (name, parent name) pairs, parents first; "" marks a root.
Skeleton Tree(const std::vector<std::pair<std::string, std::string>>& joints) {
  Skeleton s;
  for (const auto& [name, parent] : joints) {
    // The parent is looked up among the joints added so far, so it must stand earlier in the list.
    // Indices follow the order of the list, and tests below rely on them as plain numbers.
    s.AddJoint(name, parent.empty() ? -1 : s.JointIndex(parent), Eigen::Matrix4d::Identity());
  }
  return s;
}

// ---- Names ----

struct NameCase {
  const char* label;
  const char* name;
  // What is left of the name in lower case once prefix, side, digits, separators and noise words
  // are gone; it may be empty.
  const char* key;
  JointSide side;
  // True when the name carried an end word such as "End" or "Nub"; that word is then missing from
  // the key.
  bool end;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class NormalizeJointNameTest : public ::testing::TestWithParam<NameCase> {};

// The three results are checked together because they depend on each other: a word taken as side
// or end must also be gone from the key.
TEST_P(NormalizeJointNameTest, KeySideAndEnd) {
  const NameCase& c = GetParam();
  const NormalizedJointName n = NormalizeJointName(c.name);
  EXPECT_EQ(n.key, c.key);
  EXPECT_EQ(n.side, c.side);
  EXPECT_EQ(n.end, c.end);
}

// An example: "mixamorig:LeftHandThumb1" loses what stands up to the colon, "Left" becomes the
// side, the digit goes, and "Hand" and "Thumb" join to "handthumb". In "UPPERArm_R" the last
// capital of the run begins the next word. With two sides, as in "R_Foot_L", the later one counts.
// The two bytes of a non-ASCII letter act as a separator, so "K" and "pfchen" join to "kpfchen". A
// name made of noise alone, "Bip01", leaves an empty key.
INSTANTIATE_TEST_SUITE_P(
    Names,
    NormalizeJointNameTest,
    ::testing::Values(
        NameCase{"CamelCase", "LeftUpLeg", "upleg", JointSide::Left, false},
        NameCase{"AcronymThenWord", "UPPERArm_R", "upperarm", JointSide::Right, false},
        NameCase{"BipedSpaces", "Bip01 L Forearm", "forearm", JointSide::Left, false},
        NameCase{"ValveDots", "ValveBiped.Bip01_L_Thigh", "thigh", JointSide::Left, false},
        NameCase{"NumberedFinger", "thumb_01_l", "thumb", JointSide::Left, false},
        NameCase{"NumberedSpine", "spine_03", "spine", JointSide::None, false},
        NameCase{"DigitsGlued", "Spine01", "spine", JointSide::None, false},
        NameCase{"BlenderDef", "DEF-upper_arm.L", "upperarm", JointSide::Left, false},
        NameCase{"MixamoPrefix", "mixamorig:LeftHandThumb1", "handthumb", JointSide::Left, false},
        NameCase{"PrefixWithoutColon", "mixamorig1_Hips", "hips", JointSide::None, false},
        NameCase{"PipePath", "Armature|Hips", "hips", JointSide::None, false},
        NameCase{"LastSeparatorWins", "a:b|c:Neck", "neck", JointSide::None, false},
        NameCase{"EndToken", "Head_End", "head", JointSide::None, true},
        NameCase{"NubGlued", "HeadNub", "head", JointSide::None, true},
        NameCase{"ToeBaseDropsBase", "LeftToeBase", "toe", JointSide::Left, false},
        NameCase{"LaterSideWins", "R_Foot_L", "foot", JointSide::Left, false},
        NameCase{"NonAsciiSeparates", "K\xc3\xb6pfchen", "kpfchen", JointSide::None, false},
        NameCase{"OnlyNoise", "Bip01", "", JointSide::None, false}),
    [](const auto& info) { return std::string(info.param.label); });

// One name and its expected class. The side belongs to the result: a name that gets no class also
// reports no side, even if it contains "Left".
struct ClassCase {
  const char* label;
  const char* name;
  JointClass joint_class;
  JointSide side;
  // Counts from the thumb: 0 thumb, 1 index, 2 middle, 3 ring, 4 little; -1 for a class other than
  // Finger.
  int finger;
};

void PrintTo(const ClassCase& c, std::ostream* os) { *os << c.label; }

class ClassifyJointNameTest : public ::testing::TestWithParam<ClassCase> {};

TEST_P(ClassifyJointNameTest, ClassSideFinger) {
  const ClassCase& c = GetParam();
  const JointClassification k = ClassifyJointName(c.name);
  EXPECT_EQ(k.joint_class, c.joint_class);
  EXPECT_EQ(k.side, c.side);
  EXPECT_EQ(k.finger, c.finger);
}

// The side can change the class: "Hip" alone is the hips, "L_Hip" is a thigh, and "LeftHips" is
// nothing, as a trunk word takes no side. A limb word without a side gets no class, but a finger
// keeps its class, since the hand above it can supply the side. "LeftLeg" gets a class of its own,
// Leg, because the name does not tell upper from lower leg; the hierarchy decides that later.
// Spine joints get no class by name and are found by their position.
INSTANTIATE_TEST_SUITE_P(
    Names,
    ClassifyJointNameTest,
    ::testing::Values(
        ClassCase{"Twist", "LeftForeArmTwist", JointClass::None, JointSide::None, -1},
        ClassCase{"IkHelper", "LeftHandIK", JointClass::None, JointSide::None, -1},
        ClassCase{"EarringIsARing", "LeftEarring", JointClass::Finger, JointSide::Left, 3},
        ClassCase{"TrunkWordWithSide", "LeftHips", JointClass::None, JointSide::None, -1},
        ClassCase{"HipWithSideIsThigh", "L_Hip", JointClass::UpperLeg, JointSide::Left, -1},
        ClassCase{"BareHip", "Hip", JointClass::Hips, JointSide::None, -1},
        ClassCase{"Pelvis", "Bip01 Pelvis", JointClass::Hips, JointSide::None, -1},
        ClassCase{"HeadEnd", "Head_End", JointClass::HeadTop, JointSide::None, -1},
        ClassCase{"HeadNub", "HeadNub", JointClass::HeadTop, JointSide::None, -1},
        ClassCase{"HeadTopEnd", "mixamorig:HeadTop_End", JointClass::HeadTop, JointSide::None, -1},
        ClassCase{"ToeEnd", "LeftToe_End", JointClass::ToeEnd, JointSide::Left, -1},
        ClassCase{"ToeBase", "LeftToeBase", JointClass::ToeBase, JointSide::Left, -1},
        ClassCase{"Ball", "ball_r", JointClass::ToeBase, JointSide::Right, -1},
        ClassCase{"SpineNeverByName", "spine_03", JointClass::None, JointSide::None, -1},
        ClassCase{"LimbWithoutSide", "Arm", JointClass::None, JointSide::None, -1},
        ClassCase{"BareLeg", "LeftLeg", JointClass::Leg, JointSide::Left, -1},
        ClassCase{"Calf", "Bip01 R Calf", JointClass::LowerLeg, JointSide::Right, -1},
        ClassCase{"Clavicle", "clavicle_l", JointClass::Shoulder, JointSide::Left, -1},
        ClassCase{"LowerArm", "lowerarm_r", JointClass::ForeArm, JointSide::Right, -1},
        ClassCase{"Wrist", "R_Wrist", JointClass::Hand, JointSide::Right, -1},
        ClassCase{"Thumb", "thumb_01_l", JointClass::Finger, JointSide::Left, 0},
        ClassCase{"IndexWithHand", "RightHandIndex2", JointClass::Finger, JointSide::Right, 1},
        ClassCase{"FingerWithoutSide", "Middle3", JointClass::Finger, JointSide::None, 2},
        ClassCase{"Little", "little_01_r", JointClass::Finger, JointSide::Right, 4},
        ClassCase{"Pinkie", "L_pinkie", JointClass::Finger, JointSide::Left, 4},
        ClassCase{"BipedFinger", "Bip01 L Finger0", JointClass::None, JointSide::None, -1},
        ClassCase{"Jaw", "Jaw", JointClass::None, JointSide::None, -1},
        ClassCase{"Metacarpal", "index_metacarpal_l", JointClass::None, JointSide::None, -1}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- Hierarchy ----

class JointTreeTest : public ::testing::Test {
 protected:
  // 0 Hips; 1 Spine; 2 Chest; 3 Clav; 4 A; 5 B; 6 Hand; 7 LegA; 8 C; 9 D; 10 E; 11 Foot
  JointTreeTest()
      : skeleton_(Tree({{"Hips", ""},
                        {"Spine", "Hips"},
                        {"Chest", "Spine"},
                        {"Clav", "Chest"},
                        {"A", "Clav"},
                        {"B", "A"},
                        {"Hand", "B"},
                        {"LegA", "Hips"},
                        {"C", "LegA"},
                        {"D", "C"},
                        {"E", "D"},
                        {"Foot", "E"}})),
        tree_(skeleton_) {}
  // Must stay declared before tree_: members are initialised in the order of declaration, and
  // tree_ is built from this one.
  Skeleton skeleton_;
  JointTree tree_;
};

// Hand (6) lies six steps below Hips (0). PathBetween leaves out both of its ends: from Clav (3)
// to Hand (6) it gives 4 and 5, and from B (5) to its child Hand it gives nothing.
TEST_F(JointTreeTest, DepthsChildrenAndPaths) {
  EXPECT_EQ(tree_.Depth()[0], 0);
  EXPECT_EQ(tree_.Depth()[6], 6);
  EXPECT_EQ(tree_.Children()[0], (std::vector<int>{1, 7}));
  EXPECT_EQ(tree_.PathBetween(3, 6), (std::vector<int>{4, 5}));
  EXPECT_TRUE(tree_.PathBetween(5, 6).empty());
  EXPECT_TRUE(tree_.IsDescendant(6, 0));
  EXPECT_FALSE(tree_.IsDescendant(0, 0)) << "descendant means a proper descendant";
  EXPECT_FALSE(tree_.IsDescendant(11, 3));
}

// In a chain -1 marks a position not found yet. Between 3 and 6 the path holds two joints, 4 and
// 5, for two open positions, so they are filled in order from the top.
TEST_F(JointTreeTest, FillsAGapWhenThePathFitsIt) {
  std::array<int, 4> arm = {3, -1, -1, 6};
  tree_.FillChainGaps(arm);
  EXPECT_EQ(arm, (std::array<int, 4>{3, 4, 5, 6}));
}

TEST_F(JointTreeTest, LeavesAGapThatThePathDoesNotFit) {
  // The path from 7 to 11 holds 8, 9 and 10. Nothing tells which of the three to leave out, so
  // both positions stay open.
  std::array<int, 4> leg = {7, -1, -1, 11};  // three joints between, two positions
  tree_.FillChainGaps(leg);
  EXPECT_EQ(leg, (std::array<int, 4>{7, -1, -1, 11}));
  // Joint 9 hangs below LegA and not below Clav (3), so there is no path to fill from; the open
  // last position stays open as well.
  std::array<int, 4> unrelated = {3, -1, 9, -1};  // not a descendant
  tree_.FillChainGaps(unrelated);
  EXPECT_EQ(unrelated, (std::array<int, 4>{3, -1, 9, -1}));
  // A gap needs a known joint on both sides. The first and last positions have a neighbour on one
  // side alone, so they stay -1.
  std::array<int, 4> ends = {-1, 4, 5, -1};  // ends are never filled
  tree_.FillChainGaps(ends);
  EXPECT_EQ(ends, (std::array<int, 4>{-1, 4, 5, -1}));
}

// ---- Guessing over the synthetic rigs ----

const char kAbsent[] = "the rig has no such joint";

// One generated rig and what the guess may miss on it. An empty unmatched map is the strictest
// case: whatever canonical joint the rig has must be found.
struct GuessCase {
  const char* label;
  std::function<SyntheticRig()> rig;
  // Canonical joints the rig has but the guess must leave unmatched, with the reason.
  std::map<std::string, std::string> unmatched;
};

void PrintTo(const GuessCase& c, std::ostream* os) { *os << c.label; }

// Gives both hands' finger segments the same reason. A segment is told by "Hand" in the canonical
// name and a last character from 1 to 4, so "LeftHandIndex1" is taken and "LeftHand", which ends
// in a letter, is not.
std::map<std::string, std::string> AllFingers(const std::string& reason) {
  std::map<std::string, std::string> out;
  for (const std::string& name : CanonicalJointTable()) {
    if (name.find("Hand") != std::string::npos && name.back() >= '1' && name.back() <= '4') {
      out[name] = reason;
    }
  }
  return out;
}

class GuessJointMapTest : public ::testing::TestWithParam<GuessCase> {};

// Each canonical joint has one of three outcomes: the rig lacks it and the guess must too, the
// case lists it as unmatched and the guess must leave it out, or the guess must name the same
// joint as the rig. A listed joint that gets matched after all is a failure, so the lists have to
// follow the rules of the guess.
TEST_P(GuessJointMapTest, EveryCanonicalJointMatchedOrLeftForItsReason) {
  const SyntheticRig rig = GetParam().rig();
  const ResolvedJointMap guess = GuessJointMap(rig.Build());
  // Maps a canonical name to the name that joint has in this rig. It comes from the same
  // SyntheticRig object as the skeleton, so the two describe the same variant.
  const std::map<std::string, std::string> truth = rig.CanonicalNames();
  const auto& unmatched = GetParam().unmatched;
  for (const std::string& canonical : CanonicalJointTable()) {
    const auto played = truth.find(canonical);
    const auto got = guess.find(canonical);
    if (played == truth.end()) {
      EXPECT_EQ(got, guess.end()) << canonical << ": " << kAbsent;
    } else if (unmatched.count(canonical)) {
      EXPECT_EQ(got, guess.end()) << canonical << ": " << unmatched.at(canonical);
    } else if (got == guess.end()) {
      ADD_FAILURE() << canonical << " unmatched; expected " << played->second;
    } else {
      EXPECT_EQ(got->second, played->second) << canonical;
    }
  }
  // The loop above looks up known names and would miss a key outside the table, so the keys of the
  // guess are checked the other way round here. Hips is accepted without the lookup.
  for (const auto& [key, value] : guess) {
    EXPECT_TRUE(key == "Hips" || !FindCanonicalJoint(key).empty()) << key;
  }
}

// The variants change names, proportions, pose, axes, extra joints or left-out joints, and the
// expected matches come from the rig in each case. A variant that leaves joints out therefore
// needs no unmatched list. The Biped rigs need one, as their fingers do exist but cannot be told
// by name.
INSTANTIATE_TEST_SUITE_P(
    Variants,
    GuessJointMapTest,
    ::testing::Values(
        GuessCase{"Mixamo", [] { return SyntheticRig(); }, {}},
        GuessCase{"NoPrefix", [] { return SyntheticRig().Prefix(""); }, {}},
        GuessCase{"OtherPrefix", [] { return SyntheticRig().Prefix("Character1:"); }, {}},
        GuessCase{"Proportions", [] { return SyntheticRig().Proportions(0.8, 1.3, 0.9); }, {}},
        GuessCase{"APose", [] { return SyntheticRig().APose(); }, {}},
        GuessCase{"ArmatureRoot", [] { return SyntheticRig().ArmatureRoot(); }, {}},
        GuessCase{"MirroredAxes", [] { return SyntheticRig().MirroredAxes(RigSide::Right); }, {}},
        GuessCase{"BonesAlongX", [] { return SyntheticRig().BonesAlongX(); }, {}},
        GuessCase{"WithoutEndJoints", [] { return SyntheticRig().WithoutEndJoints(); }, {}},
        GuessCase{
            "WithoutLeftFingers", [] { return SyntheticRig().WithoutFingers(RigSide::Left); }, {}},
        GuessCase{
            "ThighTwists",
            [] { return SyntheticRig().ThighTwist(RigSide::Left).ThighTwist(RigSide::Right); },
            {}},
        GuessCase{"Unreal", [] { return SyntheticRig().Naming(RigNaming::Unreal); }, {}},
        GuessCase{
            "UnrealTwistAPose",
            [] {
              return SyntheticRig().Naming(RigNaming::Unreal).ThighTwist(RigSide::Right).APose();
            },
            {}},
        GuessCase{"Blender", [] { return SyntheticRig().Naming(RigNaming::Blender); }, {}},
        GuessCase{"BlenderArmature",
                  [] { return SyntheticRig().Naming(RigNaming::Blender).ArmatureRoot(); },
                  {}},
        GuessCase{"Biped",
                  [] { return SyntheticRig().Naming(RigNaming::Biped); },
                  AllFingers("Biped finger names (Finger0, Finger01, ...) carry no finger word")},
        GuessCase{"BipedWithoutEnds",
                  [] { return SyntheticRig().Naming(RigNaming::Biped).WithoutEndJoints(); },
                  AllFingers("Biped finger names (Finger0, Finger01, ...) carry no finger word")}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- Guessing: the rules one by one ----

TEST(GuessJointMapRulesTest, NoHipsNoMap) {
  // Hips are the precondition for a map. The second tree has a complete arm with plain names and
  // still gives an empty map, because "Root" is not taken for hips.
  EXPECT_TRUE(GuessJointMap(Skeleton()).empty());
  EXPECT_TRUE(GuessJointMap(Tree({{"Root", ""},
                                  {"LeftArm", "Root"},
                                  {"LeftForeArm", "LeftArm"},
                                  {"LeftHand", "LeftForeArm"}}))
                  .empty());
}

TEST(GuessJointMapRulesTest, LegFromTheBareWordLeg) {
  // With a calf below it, "LeftLeg" must be the thigh, so the canonical LeftLeg goes to
  // "LeftCalf". The same word thus stands for different joints as a key and as a rig name.
  const ResolvedJointMap calf =
      GuessJointMap(Tree({{"Hips", ""}, {"LeftLeg", "Hips"}, {"LeftCalf", "LeftLeg"}}));
  EXPECT_EQ(calf.at("LeftUpLeg"), "LeftLeg");
  EXPECT_EQ(calf.at("LeftLeg"), "LeftCalf");
  // Without a calf the bare leg still becomes the upper leg, and the lower leg stays unmatched;
  // one joint is not used for both.
  const ResolvedJointMap alone = GuessJointMap(Tree({{"Hips", ""}, {"LeftLeg", "Hips"}}));
  EXPECT_EQ(alone.at("LeftUpLeg"), "LeftLeg");
  EXPECT_EQ(alone.count("LeftLeg"), 0u);
}

TEST(GuessJointMapRulesTest, ShallowestHipsThenLowestIndex) {
  // Pelvis has the lower index, 1 against 2, but lies at depth 1, while the second root "Hips"
  // lies at depth 0. Depth is compared first.
  const ResolvedJointMap deeper =
      GuessJointMap(Tree({{"Root", ""}, {"Pelvis", "Root"}, {"Hips", ""}}));
  EXPECT_EQ(deeper.at("Hips"), "Hips");
  // Here both candidates lie at depth 1, so the lower index decides and Pelvis wins, although the
  // other joint bears the canonical name.
  const ResolvedJointMap tie =
      GuessJointMap(Tree({{"Root", ""}, {"Pelvis", "Root"}, {"Hips", "Root"}}));
  EXPECT_EQ(tie.at("Hips"), "Pelvis");
}

TEST(GuessJointMapRulesTest, SpineFromTheJointsBetweenHipsAndNeck) {
  // Four joints lie between hips and neck for three spine positions. The first two become Spine
  // and Spine1 and the last becomes Spine2, so that Spine2 is the joint the neck hangs from; C is
  // skipped.
  const ResolvedJointMap map = GuessJointMap(
      Tree({{"Hips", ""}, {"A", "Hips"}, {"B", "A"}, {"C", "B"}, {"D", "C"}, {"Neck", "D"}}));
  EXPECT_EQ(map.at("Spine"), "A");
  EXPECT_EQ(map.at("Spine1"), "B");
  EXPECT_EQ(map.at("Spine2"), "D");
  // With two joints the first and the last position are filled, and Spine1 in the middle is the
  // one left out.
  const ResolvedJointMap two =
      GuessJointMap(Tree({{"Hips", ""}, {"A", "Hips"}, {"B", "A"}, {"Neck", "B"}}));
  EXPECT_EQ(two.at("Spine"), "A");
  EXPECT_EQ(two.at("Spine2"), "B");
  EXPECT_EQ(two.count("Spine1"), 0u);
}

// No name here says neck. Chest, from which both shoulders and the way to the head branch off,
// ends the spine instead, and Throat, the joint between Chest and Head, is taken as the neck.
// Waist is then the one joint between hips and chest and becomes Spine.
TEST(GuessJointMapRulesTest, WithoutANeckTheChestIsSpine2AndTheNextJointTheNeck) {
  const ResolvedJointMap map = GuessJointMap(Tree({{"Hips", ""},
                                                   {"Waist", "Hips"},
                                                   {"Chest", "Waist"},
                                                   {"Throat", "Chest"},
                                                   {"Head", "Throat"},
                                                   {"LeftShoulder", "Chest"},
                                                   {"RightShoulder", "Chest"}}));
  EXPECT_EQ(map.at("Spine"), "Waist");
  EXPECT_EQ(map.at("Spine2"), "Chest");
  EXPECT_EQ(map.count("Spine1"), 0u);
  EXPECT_EQ(map.at("Neck"), "Throat");
  EXPECT_EQ(map.at("Head"), "Head");
}

// The finger names carry no side and get it from LeftHand above them. Index5 is a fifth segment,
// beyond the four that are mapped.
TEST(GuessJointMapRulesTest, FingersWalkTheirOwnChainForFourSegments) {
  const ResolvedJointMap map = GuessJointMap(Tree({{"Hips", ""},
                                                   {"LeftHand", "Hips"},
                                                   {"Index1", "LeftHand"},
                                                   {"Index2", "Index1"},
                                                   {"Index3", "Index2"},
                                                   {"Index4", "Index3"},
                                                   {"Index5", "Index4"},
                                                   {"Thumb1", "LeftHand"},
                                                   {"ThumbHelper", "Thumb1"},
                                                   {"Thumb2", "Thumb1"},
                                                   {"Thumb3", "Thumb2"}}));
  EXPECT_EQ(map.at("LeftHandIndex1"), "Index1");
  EXPECT_EQ(map.at("LeftHandIndex4"), "Index4");
  // Thumb1 has two children, and ThumbHelper comes first by index. Taking the first child would
  // lose Thumb2 and Thumb3, so the walk has to look at the finger each child belongs to.
  EXPECT_EQ(map.at("LeftHandThumb2"), "Thumb2") << "the child of the same finger";
  EXPECT_EQ(map.at("LeftHandThumb3"), "Thumb3");
  // The chain stops at Thumb3, so the fourth segment is left out and not filled with another
  // joint.
  EXPECT_EQ(map.count("LeftHandThumb4"), 0u);
  EXPECT_EQ(map.count("RightHandIndex1"), 0u);
}

// Neither "Jaw" nor "Nail" says end. They are taken because each is the single child of its parent
// and has no children of its own.
TEST(GuessJointMapRulesTest, EndJointsFromOnlyLeafChildren) {
  const ResolvedJointMap map = GuessJointMap(Tree({{"Hips", ""},
                                                   {"Neck", "Hips"},
                                                   {"Head", "Neck"},
                                                   {"Jaw", "Head"},
                                                   {"LeftFoot", "Hips"},
                                                   {"LeftToeBase", "LeftFoot"},
                                                   {"Nail", "LeftToeBase"}}));
  EXPECT_EQ(map.at("HeadTop_End"), "Jaw");
  EXPECT_EQ(map.at("LeftToe_End"), "Nail");
  // A head end must be of no class; a toe end may be anything.
  const ResolvedJointMap classed =
      GuessJointMap(Tree({{"Hips", ""}, {"Head", "Hips"}, {"LeftHand", "Head"}}));
  // LeftHand is a single leaf child of Head, as Jaw was, but its name already gives it the class
  // Hand, so it is not used as the top of the head.
  EXPECT_EQ(classed.count("HeadTop_End"), 0u);
}

TEST(GuessJointMapRulesTest, ArmGapsFilledFromTheHierarchy) {
  // X and Y mean nothing by name. Shoulder and hand are known, and the two joints between them fit
  // the two open positions of the arm.
  const ResolvedJointMap two = GuessJointMap(Tree({{"Hips", ""},
                                                   {"LeftShoulder", "Hips"},
                                                   {"X", "LeftShoulder"},
                                                   {"Y", "X"},
                                                   {"LeftHand", "Y"}}));
  EXPECT_EQ(two.at("LeftArm"), "X");
  EXPECT_EQ(two.at("LeftForeArm"), "Y");
  const ResolvedJointMap three = GuessJointMap(Tree({{"Hips", ""},
                                                     {"LeftShoulder", "Hips"},
                                                     {"X", "LeftShoulder"},
                                                     {"Y", "X"},
                                                     {"Z", "Y"},
                                                     {"LeftHand", "Z"}}));
  // Three joints for two positions leave the whole gap open. The hand, found by its name, keeps
  // its match.
  EXPECT_EQ(three.count("LeftArm"), 0u);
  EXPECT_EQ(three.count("LeftForeArm"), 0u);
  EXPECT_EQ(three.at("LeftHand"), "LeftHand");
}

}  // namespace
}  // namespace quorvel
