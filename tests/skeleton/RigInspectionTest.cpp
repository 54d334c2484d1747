/*
 * Runs InspectRig on rig files and compares the whole report it returns. Each case supplies a
 * function that writes, copies or locates an FBX file, some with a joint-map file beside it that
 * must be in place before the inspection starts. The outcomes fall into three groups: a load
 * failure gives only a message and no mapping, a joint map that does not fit gives a note along
 * with a mapping, and otherwise the joints are judged by the roles they play, with synthesized
 * tips counted as present.
 */
#include "skeleton/CanonicalJoints.h"
#include "skeleton/JointMapFile.h"
#include "skeleton/RigInspection.h"
#include "skeleton/RigMapping.h"
#include "support/CaseLabel.h"
#include "support/FbxTestSupport.h"
#include "support/RigFbxFile.h"
#include "support/SyntheticRig.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

namespace quorvel {
namespace {

using fbx::testing::AssimpModelPath;
using fbx::testing::FixturePath;
using testing::RigNaming;
using testing::SyntheticRig;
using testing::TempDir;

using Names = std::vector<std::string>;

Names Concat(std::initializer_list<Names> lists) {
  Names out;
  for (const Names& list : lists) out.insert(out.end(), list.begin(), list.end());
  return out;
}

// Keeps the order of `names`, which matters because missing joints are compared as an ordered
// list. A left-out name that does not occur in `names` has no effect, so a misspelt one would go
// unnoticed here and show up as a mismatch in the report.
Names Except(const Names& names, const Names& left_out) {
  Names out;
  for (const std::string& name : names) {
    if (std::find(left_out.begin(), left_out.end(), name) == left_out.end()) out.push_back(name);
  }
  return out;
}

// Left hand before right, the order in which the report lists missing fingers: 40 names in all.
Names Fingers(const std::string& prefix) {
  return Concat({FingerJointNames(prefix, "Left"), FingerJointNames(prefix, "Right")});
}

// Collects the tips in the order of the canonical table and without a prefix, which is how the
// report lists the ones it added.
Names EndJoints() {
  Names names;
  for (const std::string& name : CanonicalJointTable()) {
    if (IsEndJoint(name)) names.push_back(name);
  }
  return names;
}

// A fixture copied into `dir` with a joint-map file beside it.
std::string WithJointMap(const TempDir& dir, const std::string& fixture, const JointMap& map) {
  // The fixture is copied because the joint map has to lie beside the rig file; writing it beside
  // the original would change the result of other tests that read the same fixture.
  const std::string path = (dir / fixture).string();
  std::filesystem::copy_file(FixturePath(fixture), path);
  WriteJointMap(JointMapPath(path), map);
  return path;
}

// Returns a function that builds and writes the rig only when a test hands it a directory. Both
// arguments are captured by value, since the function outlives this call. An empty map writes no
// joint-map file at all, unlike WithJointMap, which writes one even when the map is empty.
std::function<std::string(const TempDir&)> Synthetic(std::function<SyntheticRig()> rig,
                                                     JointMap map = {}) {
  return [rig, map](const TempDir& dir) {
    const std::string path = testing::WriteRigFbx(dir, "rig.fbx", rig().Build());
    if (!map.empty()) WriteJointMap(JointMapPath(path), map);
    return path;
  };
}

// Reads the fixture in place and ignores the directory, as nothing is written beside it.
std::function<std::string(const TempDir&)> Fixture(std::string name) {
  return [name](const TempDir&) { return FixturePath(name); };
}

// These models are not part of the test data and may be absent, in which case the test is skipped.
std::function<std::string(const TempDir&)> Installed(std::string name) {
  return [name](const TempDir&) { return AssimpModelPath(name); };
}

struct InspectionCase {
  const char* label;
  std::function<std::string(const TempDir&)> rig_file;
  bool ok;
  std::string prefix;
  Names missing;
  // Canonical names, without the rig's prefix.
  Names added_end_joints;
  // The whole message, or its start when `error_starts` (the rest names the file or reason).
  std::string error;
  // Joints of the rig itself; synthesized tips are not included.
  std::uint64_t joint_count;
  // Whether the report carries a mapping. A rig that fails the check can still have one; only the
  // load failures go without.
  bool mapping;
  bool error_starts = false;
};

void PrintTo(const InspectionCase& c, std::ostream* os) { *os << c.label; }

class InspectRigTest : public ::testing::TestWithParam<InspectionCase> {};

TEST_P(InspectRigTest, ReportsWhetherTheRigCanBeDriven) {
  const InspectionCase& c = GetParam();
  TempDir dir;
  const std::string path = c.rig_file(dir);
  // An empty model name gives the start of the path shared by all installed models. Only a file
  // below it may be missing without harm; the MissingFile case lies elsewhere, so it goes on to
  // InspectRig and must report the load error.
  if (path.rfind(AssimpModelPath(""), 0) == 0 && !fbx::testing::FileExists(path)) {
    GTEST_SKIP() << path << " is not installed";
  }
  const RigReport report = InspectRig(path);
  EXPECT_EQ(report.ok, c.ok);
  EXPECT_EQ(report.prefix, c.prefix);
  EXPECT_EQ(report.missing, c.missing);
  EXPECT_EQ(report.added_end_joints, c.added_end_joints);
  if (c.error_starts) {
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test; the full text is printed on failure because the rest of it varies.
    EXPECT_EQ(report.error.rfind(c.error, 0), 0u) << report.error;
  } else {
    EXPECT_EQ(report.error, c.error);
  }
  EXPECT_EQ(report.joint_count, c.joint_count);
  // Stops the test when the presence of a mapping is not as expected; the checks below then run
  // just for the cases that have one.
  ASSERT_EQ(report.mapping != nullptr, c.mapping);
  if (report.mapping) {
    EXPECT_EQ(report.mapping->rig.JointCount(), c.joint_count);
    EXPECT_EQ(report.mapping->added_end_joints, c.added_end_joints);
  }
}

const std::string kMixamo = "mixamorig:";

// In these cases a rig is ok exactly when nothing is missing and there is no error. The two lists
// in each case are the missing joints and then the added tips. The Blender humanoid has 25 joints,
// the full 65 less 40 finger joints, so its three body ends are its own and no tip is added.
INSTANTIATE_TEST_SUITE_P(
    Rigs,
    InspectRigTest,
    ::testing::Values(
        InspectionCase{"CompleteMixamoRig",
                       Synthetic([] { return SyntheticRig(); }),
                       true,
                       kMixamo,
                       {},
                       {},
                       "",
                       65,
                       true},
        // Synthesized tips count as present; the joint count is the rig's own.
        InspectionCase{"RigWithoutEndJoints",
                       Synthetic([] { return SyntheticRig().Prefix("").WithoutEndJoints(); }),
                       true,
                       "",
                       {},
                       EndJoints(),
                       "",
                       52,
                       true},
        // Joints named another way are checked under their canonical names.
        InspectionCase{"UnrealNames",
                       Synthetic([] { return SyntheticRig().Naming(RigNaming::Unreal); }),
                       true,
                       "",
                       {},
                       {},
                       "",
                       65,
                       true},
        InspectionCase{"BlenderHumanoidWithoutFingers",
                       Fixture("humanoid_yup_cm.fbx"),
                       false,
                       kMixamo,
                       Fingers(kMixamo),
                       {},
                       "",
                       25,
                       true},
        // Real motion capture: a thumb joint per hand and no finger segments; head top and
        // toe ends synthesized.
        InspectionCase{"MotionCaptureSkeleton",
                       Fixture("mocap_cmu_120fps.fbx"),
                       false,
                       "",
                       Except(Fingers(""), {"LeftHandThumb1", "RightHandThumb1"}),
                       {"HeadTop_End", "LeftToe_End", "RightToe_End"},
                       "",
                       31,
                       true},
        InspectionCase{"TwoJointRig",
                       Fixture("prerotation_ascii.fbx"),
                       false,
                       kMixamo,
                       Except(ExpectedRigJoints(kMixamo), {kMixamo + "Hips", kMixamo + "Spine"}),
                       {},
                       "",
                       2,
                       true},
        // Files that are no humanoid rig at all.
        InspectionCase{"NonHumanoidBones",
                       Installed("huesitos.fbx"),
                       false,
                       "",
                       {},
                       {},
                       kNoHipsMessage,
                       11,
                       true},
        InspectionCase{"NonHumanoidAnimatedBones",
                       Installed("animation_with_skeleton.fbx"),
                       false,
                       "",
                       {},
                       {},
                       kNoHipsMessage,
                       16,
                       true},
        InspectionCase{"MeshWithoutBones",
                       Installed("spider.fbx"),
                       false,
                       "",
                       {},
                       {},
                       kNoHipsMessage,
                       0,
                       true},
        InspectionCase{
            "Prop", Fixture("prop_crate.fbx"), false, "", {}, {}, kNoHipsMessage, 0, true},
        // Joint maps that do not fit: the mapping's note, and what the check of the rig itself
        // found missing.
        InspectionCase{
            "JointMapNamesAJointTheRigLacks",
            [](const TempDir& dir) {
              // The map names a joint that this rig does not have, so the note is about LeftHand.
              // The rig is still checked under its own names, which is why the fingers are listed
              // as missing beside the error.
              return WithJointMap(dir, "humanoid_yup_cm.fbx", {{"LeftHand", "mixamorig:LeftPalm"}});
            },
            false,
            kMixamo,
            Fingers(kMixamo),
            {},
            "LeftHand: the rig has no joint mixamorig:LeftPalm",
            25,
            true},
        InspectionCase{"JointMapLeavesHipsUnplayed",
                       [](const TempDir& dir) {
                         // A null entry says that no joint plays this role. Other roles may be
                         // left unplayed, but without Hips there is nothing to root the standard
                         // skeleton at.
                         return WithJointMap(dir, "humanoid_zup_m.fbx", {{"Hips", std::nullopt}});
                       },
                       false,
                       kMixamo,
                       Fingers(kMixamo),
                       {},
                       "no joint plays Hips",
                       25,
                       true},
        // A rig whose hips are not named "Hips": the note, not the no-hips message.
        InspectionCase{"JointMapOfAnUnrealRigNamesAJointTheRigLacks",
                       Synthetic([] { return SyntheticRig().Naming(RigNaming::Unreal); },
                                 {{"Neck", "neck_99"}}),
                       false,
                       "",
                       {},
                       {},
                       "Neck: the rig has no joint neck_99",
                       65,
                       true},
        // Load failures: the load's message, nothing else.
        InspectionCase{"MissingFile",
                       [](const TempDir& dir) { return (dir / "absent.fbx").string(); },
                       false,
                       "",
                       {},
                       {},
                       "Failed to initialize FBX importer: ",
                       0,
                       false,
                       true},
        InspectionCase{"TruncatedFile",
                       [](const TempDir& dir) {
                         std::vector<std::uint8_t> bytes =
                             fbx::testing::ReadBytes(FixturePath("humanoid_zup_m.fbx"));
                         // Half the bytes keep the start of the file intact, so it is still taken
                         // for an FBX file and fails as a truncated one. The cut copy goes to the
                         // test's own directory, leaving the fixture whole.
                         bytes.resize(bytes.size() / 2);
                         const std::string path = (dir / "cut.fbx").string();
                         fbx::testing::WriteBytes(path, bytes);
                         return path;
                       },
                       false,
                       "",
                       {},
                       {},
                       "truncated FBX file ",
                       0,
                       false,
                       true},
        InspectionCase{"DamagedJointMap",
                       [](const TempDir& dir) {
                         // Copies a rig that loads and writes an empty map beside it, then the
                         // next line overwrites that map with text that is not JSON. The failure
                         // therefore comes from the map alone. It counts as a load failure,
                         // without a mapping, and not as a map that does not fit.
                         const std::string path = WithJointMap(dir, "humanoid_zup_m.fbx", {});
                         testing::WriteFile(JointMapPath(path), "not json");
                         return path;
                       },
                       false,
                       "",
                       {},
                       {},
                       "cannot read ",
                       0,
                       false,
                       true}),
    testing::CaseLabel());

}  // namespace
}  // namespace quorvel
