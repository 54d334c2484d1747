// The clean-up of a creation looks again, when it acts, at each entry it recorded: what changed
// since, or stands where a moved file goes back, or lies in a project opened since, is kept and
// said; the rest goes, and what was moved goes back. It looks at nothing but what it would
// remove and the folders above it: a project opened since on a share that stopped answering does
// not hold it.
#include "project/CreationRecord.h"
#include "project/ProjectFolderName.h"
#include "support/CaseLabel.h"
#include "support/HeldFileSystem.h"
#include "support/LogCapture.h"
#include "support/SetUpNeeds.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::WriteFile;

std::error_code MakeAt(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  return ec;
}

// A creation of <root>/NewD that made NewD/actors with a.json in it, and whose open moved
// NewD/rig.fbx (the user's) into NewD/actors; then `meanwhile` ran before its clean-up.
struct DiscardCase {
  std::string label;
  std::function<void(const fs::path& project, OpenedFolders& opened)> meanwhile;
  // What stays of the creation's own entries, and the kept line's first entry, relative to the
  // project ("" for no kept line).
  bool file_stays;
  bool folder_stays;
  std::string kept;
};

void PrintTo(const DiscardCase& c, std::ostream* os) { *os << c.label; }

class CreationRecordDiscard : public ::testing::TestWithParam<DiscardCase> {};

TEST_P(CreationRecordDiscard, RemovesOnlyWhatIsStillAsItWasMade) {
  const DiscardCase& c = GetParam();
  testing::TempDir root;
  const fs::path project = root / "NewD";
  WriteFile(project / "rig.fbx", "the user's rig");
  auto opened = std::make_shared<OpenedFolders>();
  const std::uint64_t since = opened->Last();
  CreationRecord record(project, opened, since, opened->Opening(project));
  ASSERT_FALSE(record.MakeFolder(MakeAt, project / "actors"));
  WriteFile(project / "actors" / "a.json", "copied");
  record.Wrote(project / "actors" / "a.json");
  fs::rename(project / "rig.fbx", project / "actors" / "rig.fbx");
  record.Moved(project / "rig.fbx", project / "actors" / "rig.fbx");
  c.meanwhile(project, *opened);
  testing::LogCapture log;
  record.Discard(CreationRecord::Ending::kCancelled);

  EXPECT_EQ(fs::exists(project / "actors" / "a.json"), c.file_stays) << log.Text();
  EXPECT_EQ(fs::exists(project / "actors"), c.folder_stays) << log.Text();
  const std::string line = "warning|[ProjectController] the creation of \"" + project.string() +
                           "\" was cancelled; kept \"" + (project / c.kept).string() + "\" (";
  int kept_lines = 0;
  for (const std::string& logged : log.Lines()) {
    if (logged.rfind(line, 0) == 0) ++kept_lines;
  }
  EXPECT_EQ(kept_lines, c.kept.empty() ? 0 : 1) << log.Text();
  // The user's rig is back where the user had it, or, kept, where the open moved it.
  const fs::path moved = project / "actors" / "rig.fbx";
  EXPECT_EQ(ReadFile(fs::exists(moved) ? moved : project / "rig.fbx"), "the user's rig");
}

INSTANTIATE_TEST_SUITE_P(
    Meanwhile,
    CreationRecordDiscard,
    ::testing::Values(
        DiscardCase{"Nothing", [](const fs::path&, OpenedFolders&) {}, false, false, ""},
        DiscardCase{"TheCopyWasEdited",
                    [](const fs::path& project, OpenedFolders&) {
                      WriteFile(project / "actors" / "a.json", "edited by the user");
                    },
                    true,
                    true,
                    "actors/a.json"},
        DiscardCase{"AFileWasPutWhereTheMovedOneCameFrom",
                    [](const fs::path& project, OpenedFolders&) {
                      WriteFile(project / "rig.fbx", "another rig");
                    },
                    false,
                    true,
                    "actors/rig.fbx"},
        DiscardCase{"TheFolderWasOpenedAsAProject",
                    [](const fs::path& project, OpenedFolders& opened) { opened.Opening(project); },
                    true,
                    true,
                    "actors/a.json"}),
    testing::CaseLabel());

// A step that wrote into a folder that stood before it (characters/): what the folder held before
// stays; a file the step added goes only when the folder's earlier entries are known, since a
// listing that failed cannot tell the user's files from the step's.
struct MadeInCase {
  std::string label;
  bool listed_before;
  bool added_stays;
};

void PrintTo(const MadeInCase& c, std::ostream* os) { *os << c.label; }

class CreationRecordMadeIn : public ::testing::TestWithParam<MadeInCase> {};

TEST_P(CreationRecordMadeIn, KeepsWhatTheFolderHeldBefore) {
  const MadeInCase& c = GetParam();
  testing::TempDir root;
  const fs::path project = root / "NewD";
  const fs::path folder = project / "characters";
  WriteFile(folder / "Hero.json", "the user's character");
  auto opened = std::make_shared<OpenedFolders>();
  CreationRecord record(project, opened, opened->Last(), opened->Opening(project));
  std::optional<std::vector<fs::path>> before;
  if (c.listed_before) before = std::vector<fs::path>{folder / "Hero.json"};
  WriteFile(folder / "Rig.json", "made for a rig");
  record.MadeIn(folder, /*folder_was_missing=*/false, before);

  testing::LogCapture log;
  record.Discard(CreationRecord::Ending::kCancelled);
  EXPECT_EQ(ReadFile(folder / "Hero.json"), "the user's character") << log.Text();
  EXPECT_EQ(fs::exists(folder / "Rig.json"), c.added_stays) << log.Text();
}

INSTANTIATE_TEST_SUITE_P(Listing,
                         CreationRecordMadeIn,
                         ::testing::Values(MadeInCase{"ListedBefore", true, false},
                                           MadeInCase{"NotListedBefore", false, true}),
                         testing::CaseLabel());

// A creation on a plain disk given up after a project on a share was opened, which then stopped
// answering: its clean-up compares what it would remove with the name that project was opened
// by, makes no call on the share, and removes what it made.
TEST(CreationRecordHeldShare, ACleanUpOnAPlainDiskIsNotHeldByAProjectOpenedSinceOnAShare) {
  testing::TempDir root;
  testing::HeldFileSystem share(root / "backing");
  QUORVEL_NEED(share.Mounted(), "needs a FUSE mount: " << share.Problem());
  fs::create_directories(share.Backing() / "P");
  const fs::path project = root / "plain" / "NewD";
  auto opened = std::make_shared<OpenedFolders>();
  CreationRecord record(project, opened, opened->Last(), opened->Opening(project));
  ASSERT_FALSE(record.MakeFolder(MakeAt, project / "actors"));
  WriteFile(project / "actors" / "a.json", "copied");
  record.Wrote(project / "actors" / "a.json");
  const fs::path on_share = share.Root() / "P";
  const ProjectFolderName name = ProjectFolderName::Of(on_share);
  opened->Named(opened->Opening(on_share), name);
  opened->Opened(name);
  share.HoldCalls({"", {}}, testing::kEventWithin);
  share.ForgetCalls();

  testing::LogCapture log;
  auto returned = std::make_shared<std::atomic<bool>>(false);
  std::thread clean_up([&record, returned] {
    record.Discard(CreationRecord::Ending::kCancelled);
    *returned = true;
  });
  EXPECT_TRUE(testing::WaitFor([&] { return *returned || share.HeldNow() > 0; }));
  const std::vector<testing::HeldFileSystem::Call> calls = share.Calls();
  share.Release();
  clean_up.join();
  EXPECT_TRUE(calls.empty()) << "the clean-up looked at the share, first at " << calls[0].path;
  EXPECT_FALSE(fs::exists(project)) << log.Text();
}

}  // namespace
}  // namespace quorvel
