// The capture controller's rig cache: a rig is read once per signature, and a rig that could
// not be read is read again when next asked for.
#include "capture/RigCache.h"
#include "support/LogCapture.h"
#include "support/RigFbxFile.h"
#include "support/SyntheticRig.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quorvel {
namespace {

TEST(RigCacheTest, ReadsOncePerSignatureAndRetriesAFailedRead) {
  testing::TempDir dir;
  const std::filesystem::path path = dir.path() / "Rig.fbx";
  std::ofstream(path) << "not an FBX file";
  RigCache cache;
  testing::LogCapture log;
  EXPECT_EQ(cache.Load(path, "sig-a"), nullptr);
  const std::string expected =
      "warning|[MocapController] cannot read rig \"" + path.string() + "\": ";
  const auto failures = [&] {
    int count = 0;
    for (const std::string& line : log.Lines()) count += line.rfind(expected, 0) == 0 ? 1 : 0;
    return count;
  };
  EXPECT_EQ(failures(), 1) << log.Text();

  // The same signature again: an entry without a rig is read again, and now succeeds.
  testing::WriteRigFbx(dir, "Rig.fbx", testing::SyntheticRig().Build());
  const LoadedRig* rig = cache.Load(path, "sig-a");
  ASSERT_NE(rig, nullptr);
  ASSERT_NE(rig->mapping, nullptr);
  EXPECT_EQ(cache.Load(path, "sig-a"), rig) << "a loaded rig is kept";
  EXPECT_EQ(cache.EntryCount(), 1u);

  // The file changes without the listed signature changing: the cached rig stays.
  testing::WriteRigFbx(dir, "Rig.fbx", testing::SyntheticRig().Proportions(1.2).Build());
  EXPECT_EQ(cache.Load(path, "sig-a")->skeleton, rig->skeleton);
  // A new signature reads the file again.
  const LoadedRig* reread = cache.Load(path, "sig-b");
  ASSERT_NE(reread, nullptr);
  EXPECT_NE(reread->skeleton, nullptr);
  EXPECT_EQ(cache.EntryCount(), 1u);
  EXPECT_EQ(failures(), 1) << log.Text();
}

}  // namespace
}  // namespace quorvel
