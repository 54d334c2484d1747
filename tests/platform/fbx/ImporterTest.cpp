/*
 * Checks how reading a file succeeds and fails in its two steps: Initialize opens the file and
 * judges its header, and Import then fills a scene. Both return false on failure and leave a
 * message in GetErrorString, so each test pins down which step refuses and what the message holds.
 * Bad inputs are written to a temporary folder, some of them as altered copies of a good fixture.
 */
#include "platform/fbx/Importer.h"
#include "support/FbxTestSupport.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace quorvel::fbx {
namespace {

using testing::ExpectError;
using testing::FixturePath;

TEST(ImporterTest, InitializeFailsForMissingFileWithItsName) {
  Importer importer;
  EXPECT_FALSE(importer.Initialize("/no/such/dir/rig.fbx"));
  EXPECT_NE(importer.GetErrorString().find("cannot open /no/such/dir/rig.fbx"), std::string::npos)
      << importer.GetErrorString();
  // Import must also return false when it follows a failed Initialize.
  Scene scene;
  EXPECT_FALSE(importer.Import(scene));
}

TEST(ImporterTest, InitializeFailsForFoldersForeignAndOldFiles) {
  quorvel::testing::TempDir dir;
  // One importer takes all the files in turn, so a failed Initialize must not spoil the next one.
  Importer importer;
  EXPECT_FALSE(importer.Initialize(dir.path().string()));

  const std::string text = (dir / "notes.fbx").string();
  quorvel::testing::WriteFile(text, "just some text\n");
  EXPECT_FALSE(importer.Initialize(text));
  EXPECT_EQ(importer.GetErrorString(), "not an FBX file: " + text);

  const std::string empty = (dir / "empty.fbx").string();
  quorvel::testing::WriteFile(empty, "");
  EXPECT_FALSE(importer.Initialize(empty));
  // Only the path is required in the message here, not its wording.
  EXPECT_NE(importer.GetErrorString().find(empty), std::string::npos);

  auto bytes = testing::ReadBytes(FixturePath("prop_crate.fbx"));
  // The version is stored low byte first, so 0xd4 then 0x17 reads as 0x17d4; the rest of the file
  // stays a good fixture.
  bytes[23] = 0xd4;  // version 6100 (0x17d4)
  bytes[24] = 0x17;
  const std::string old_binary = (dir / "old.fbx").string();
  testing::WriteBytes(old_binary, bytes);
  EXPECT_FALSE(importer.Initialize(old_binary));
  EXPECT_NE(importer.GetErrorString().find("older than version 7"), std::string::npos);

  const std::string old_ascii = (dir / "old_ascii.fbx").string();
  quorvel::testing::WriteFile(old_ascii, "; FBX 6.1.0 project file\nFBXHeaderExtension: {\n}\n");
  EXPECT_TRUE(importer.Initialize(old_ascii));  // the body states the version
  Scene scene;
  EXPECT_FALSE(importer.Import(scene));
  EXPECT_NE(importer.GetErrorString().find("older than version 7"), std::string::npos);
}

TEST(ImporterTest, ImportReportsTruncationWithTheFileName) {
  quorvel::testing::TempDir dir;
  auto bytes = testing::ReadBytes(FixturePath("humanoid_yup_cm.fbx"));
  // A third of the file keeps the header but loses records, which moves the failure from
  // Initialize to Import.
  bytes.resize(bytes.size() / 3);
  const std::string path = (dir / "cut.fbx").string();
  testing::WriteBytes(path, bytes);
  Importer importer;
  ASSERT_TRUE(importer.Initialize(path));  // the header is whole
  EXPECT_EQ(importer.GetFileVersion(), 7400);
  Scene scene;
  EXPECT_FALSE(importer.Import(scene));
  EXPECT_NE(importer.GetErrorString().find("truncated FBX file " + path), std::string::npos)
      << importer.GetErrorString();
  // ReadScene returns no success flag, so its failure is checked through ExpectError, with the
  // same words.
  ExpectError([&] { ReadScene(path); }, {"truncated FBX file " + path});
}

TEST(ImporterTest, ReadsBinaryAndAsciiFiles) {
  // The importer is used for both files, so IsBinary has to follow the latest Initialize.
  Importer importer;
  ASSERT_TRUE(importer.Initialize(FixturePath("prop_crate.fbx")));
  EXPECT_TRUE(importer.IsBinary());
  Scene scene;
  ASSERT_TRUE(importer.Import(scene)) << importer.GetErrorString();
  EXPECT_EQ(scene.meshes().size(), 1u);

  // The binary half has already been checked when a missing ASCII model skips the rest.
  const std::string ascii = testing::AssimpModelPath("cubes_with_names.fbx");
  if (!testing::FileExists(ascii)) GTEST_SKIP() << ascii << " is not installed";
  ASSERT_TRUE(importer.Initialize(ascii));
  EXPECT_FALSE(importer.IsBinary());
  Scene ascii_scene;
  ASSERT_TRUE(importer.Import(ascii_scene)) << importer.GetErrorString();
  EXPECT_EQ(importer.GetFileVersion(), 7500);
  EXPECT_EQ(ascii_scene.meshes().size(), 4u);
}

}  // namespace
}  // namespace quorvel::fbx
