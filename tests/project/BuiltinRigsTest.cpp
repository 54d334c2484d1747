// The two built-in character rigs as the build installs them beside the executable: each must
// drive the standard skeleton with every finger joint of its own, carry a skin, and make the
// built-in characters of a fresh project usable.
#include "ProjectTesting.h"
#include "project/ProjectController.h"
#include "skeleton/CanonicalJoints.h"
#include "skeleton/LoadedRig.h"
#include "skeleton/RigInspection.h"
#include "skeleton/RigMapping.h"
#include "skeleton/SkinMesh.h"
#include "support/CaseLabel.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using ::testing::IsEmpty;

const fs::path kTemplate = QUORVEL_INSTALLED_TEMPLATE_DIR;

struct BuiltinRigCase {
  const char* label;
  const char* file;
};
void PrintTo(const BuiltinRigCase& c, std::ostream* os) { *os << c.label; }

class BuiltinRigTest : public ::testing::TestWithParam<BuiltinRigCase> {};

TEST_P(BuiltinRigTest, DrivesTheStandardSkeletonWithItsOwnFingers) {
  const fs::path file = kTemplate / GetParam().file;
  const RigReport report = InspectRig(file.string());
  EXPECT_TRUE(report.ok) << report.error;
  EXPECT_THAT(report.missing, IsEmpty());
  EXPECT_EQ(report.error, "");
  // Every finger joint, the tips included, comes from the file: none was made up.
  EXPECT_THAT(report.added_end_joints, IsEmpty());
  ASSERT_NE(report.mapping, nullptr);

  const LoadedRig rig = LoadCharacterRig(file.string());
  ASSERT_NE(rig.skeleton, nullptr);
  // The rigs use the Mixamo names.
  for (const std::string& joint : CanonicalJointTable()) {
    EXPECT_TRUE(rig.skeleton->HasJoint("mixamorig:" + joint)) << joint;
  }
  ASSERT_NE(rig.mesh, nullptr);
  EXPECT_FALSE(rig.mesh->vertices.empty());
  EXPECT_FALSE(rig.mesh->indices.empty());
}

INSTANTIATE_TEST_SUITE_P(Installed,
                         BuiltinRigTest,
                         ::testing::Values(BuiltinRigCase{"Quor", "Quor.fbx"},
                                           BuiltinRigCase{"Quorl", "Quorl.fbx"}),
                         testing::CaseLabel());

// The length of the left leg from hip to ankle in the rest pose, metres.
double LegLength(const fs::path& file) {
  const LoadedRig rig = LoadCharacterRig(file.string());
  double length = 0.0;
  for (const char* joint : {"LeftLeg", "LeftFoot"}) {
    length +=
        rig.skeleton->FindJoint(std::string("mixamorig:") + joint).rest.block<3, 1>(0, 3).norm();
  }
  return length;
}

TEST(BuiltinRigsTest, TheTwoRigsDifferInProportion) {
  const double quor = LegLength(kTemplate / "Quor.fbx");
  EXPECT_NEAR(quor, 0.85, 0.05);
  EXPECT_GT(LegLength(kTemplate / "Quorl.fbx"), quor * 1.05);
}

TEST(BuiltinRigsTest, MakeTheBuiltinCharactersOfAFreshProjectUsable) {
  testing::TempDir dir;
  const auto controller = testing::MakeController(dir / "project", kTemplate);
  const auto characters = controller->characters();
  ASSERT_EQ(characters->characters.size(), 2u);
  for (const CharacterEntry& entry : characters->characters) {
    EXPECT_TRUE(entry.usable) << entry.info.id << ": " << entry.message;
    EXPECT_EQ(entry.rig_signature.size(), 16u) << entry.info.id;
  }
  EXPECT_EQ(characters->characters[0].rig_path, kTemplate / "Quor.fbx");
  EXPECT_EQ(characters->characters[1].rig_path, kTemplate / "Quorl.fbx");
  EXPECT_NE(characters->characters[0].rig_signature, characters->characters[1].rig_signature);
  const auto views = controller->character_views();
  ASSERT_EQ(views->size(), 1u);
  EXPECT_NE(views->front().mesh, nullptr);
}

}  // namespace
}  // namespace quorvel
