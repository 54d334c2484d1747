/*
 * Checks which project folder a start opens, what is moved or copied into it, and what the log
 * says about it. A table of installations drives one parameterized test, which builds each layout
 * in a temporary folder, makes the choice once and compares disk and log with the row. Further
 * tests hold folder looks open to check the time limits and that looks overlap. The last group
 * exercises the move helper alone, with a rename that can be made to fail. Where the log is
 * checked, its capture starts before the call under test.
 */
#include "app/ProjectFolder.h"
#include "support/CaseLabel.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/UnansweredFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace quorvel {
namespace {
namespace fs = std::filesystem;
using testing::LogCapture;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// What the remembered path points at: no path, a path that was not created, a plain file, or a
// directory. Only the last is expected to be chosen.
enum class LastProject { kEmpty, kDeleted, kFile, kValid };
enum class Sample { kNone, kFull, kTakesOnly };

// One row of the table: the first fields say what is on disk before the start, the rest what must
// be true after it. Everything defaults to false or none, so a row names only what differs from a
// bare installation.
struct InstallCase {
  std::string label;
  // Tells a later start from a first one: the rows expect the sample to be copied only where this
  // is false.
  bool project_exists = false;
  bool config_entry = false;        // <exe>/config/config.json
  bool project_has_config = false;  // <exe>/project/config.json already there
  Sample sample = Sample::kNone;
  LastProject last = LastProject::kEmpty;
  bool cwd_is_exe = false;  // else a folder of the user's
  // Expected.
  bool chooses_last = false;
  bool config_moved = false;
  // Covers both the takes and the animations folder of the working directory, which are expected
  // to move together.
  bool takes_moved = false;
  bool sample_takes = false;
  bool sample_actors = false;
  bool actors_warning = false;
  // Expected even when the sample's actors could not be copied, so it can follow the warning.
  bool new_project_line = false;
};

void PrintTo(const InstallCase& c, std::ostream* os) { *os << c.label; }

const InstallCase kInstallCases[] = {
    {.label = "FirstStartSeedsFromTheSample",
     .sample = Sample::kFull,
     .sample_takes = true,
     .sample_actors = true,
     .new_project_line = true},
    {.label = "SecondStartMovesLeftoversButCopiesNoSample",
     .project_exists = true,
     .config_entry = true,
     .sample = Sample::kFull,
     .cwd_is_exe = true,
     .config_moved = true,
     .takes_moved = true},
    {.label = "AnExistingTargetLeavesTheSourceAlone",
     .project_exists = true,
     .config_entry = true,
     .project_has_config = true},
    {.label = "SampleWithoutActorsWarnsAndStillSaysSo",
     .sample = Sample::kTakesOnly,
     .sample_takes = true,
     .actors_warning = true,
     .new_project_line = true},
    {.label = "NoSampleStartsEmpty"},
    {.label = "DeletedLastProjectFallsBackSilently",
     .sample = Sample::kFull,
     .last = LastProject::kDeleted,
     .sample_takes = true,
     .sample_actors = true,
     .new_project_line = true},
    {.label = "LastProjectThatIsAFileFallsBack",
     .project_exists = true,
     .last = LastProject::kFile},
    {.label = "ValidLastProjectMovesNothing",
     .config_entry = true,
     .sample = Sample::kFull,
     .last = LastProject::kValid,
     .cwd_is_exe = true,
     .chooses_last = true},
    {.label = "UserFoldersElsewhereStayWhereTheyAre", .project_exists = true, .cwd_is_exe = false},
};

class ProjectFolderChoiceTest : public ::testing::TestWithParam<InstallCase> {};

// Each row runs in its own temporary folder, so no row sees what another one moved.
TEST_P(ProjectFolderChoiceTest, ChoosesMovesAndSeeds) {
  const InstallCase& c = GetParam();
  TempDir dir;
  const fs::path exe = dir / "install";
  // The per-user data folder's project, whose parents do not exist yet.
  const fs::path project = dir / "data" / "quorvel" / "project";
  const fs::path user = dir / "home";
  fs::create_directories(exe);
  fs::create_directories(user);
  if (c.project_exists) fs::create_directories(project);
  if (c.project_has_config) WriteFile(project / "config.json", "kept");
  // The text differs from the "kept" written above, so reading the target afterwards shows which
  // of the two files survived.
  if (c.config_entry) WriteFile(exe / "config" / "config.json", "moved");
  if (c.sample != Sample::kNone) WriteFile(exe / "sample" / "takes" / "T001" / "take.json", "{}");
  if (c.sample == Sample::kFull) WriteFile(exe / "sample" / "actors" / "a.json", "{}");
  const fs::path cwd = c.cwd_is_exe ? exe : user;
  // The leftovers exist in every row, but in the user's folder unless cwd_is_exe is set. That lets
  // the same files show both that leftovers beside the executable move and that a user's own
  // folders stay.
  WriteFile(cwd / "takes" / "T009" / "take.json", "{}");
  WriteFile(cwd / "animations" / "walk.fbx", "fbx");

  std::string last;
  switch (c.last) {
    case LastProject::kEmpty:
      break;
    case LastProject::kDeleted:
      // The path is not created, which is what a project deleted since the last run looks like.
      last = (dir / "gone").string();
      break;
    case LastProject::kFile:
      WriteFile(dir / "file", "x");
      last = (dir / "file").string();
      break;
    case LastProject::kValid:
      fs::create_directories(dir / "mine");
      last = (dir / "mine").string();
      break;
  }

  // Created after the layout is built, so the exact line count below concerns the choice alone.
  LogCapture log;
  const fs::path chosen = ChooseProjectFolder(exe, last, cwd, project);

  EXPECT_EQ(chosen, c.chooses_last ? fs::path(last) : project);
  if (!c.chooses_last) {
    EXPECT_TRUE(fs::is_directory(project));
  }
  EXPECT_FALSE(fs::exists(exe / "project")) << "nothing of the user's beside the executable";
  // A config that was there beforehand does not count as moved, hence the second condition.
  EXPECT_EQ(fs::exists(project / "config.json") && !c.project_has_config, c.config_moved);
  // The source must be gone exactly when it was moved; with a target already present it stays
  // where it was.
  EXPECT_EQ(fs::exists(exe / "config" / "config.json"), c.config_entry && !c.config_moved);
  if (c.project_has_config) {
    EXPECT_EQ(ReadFile(project / "config.json"), "kept");
  }
  EXPECT_EQ(fs::exists(project / "takes" / "T009"), c.takes_moved);
  EXPECT_EQ(fs::exists(project / "animations" / "walk.fbx"), c.takes_moved);
  EXPECT_EQ(fs::exists(cwd / "takes" / "T009"), !c.takes_moved);
  EXPECT_EQ(fs::exists(project / "takes" / "T001" / "take.json"), c.sample_takes);
  EXPECT_EQ(fs::exists(project / "actors" / "a.json"), c.sample_actors);

  // Streaming a path puts it in quotes, the form the log line is expected to have.
  std::ostringstream quoted;
  quoted << project;
  const std::string new_line =
      "info|[QuorvelApp] new project " + quoted.str() + " starts with the sample";
  EXPECT_EQ(log.Count(new_line), c.new_project_line ? 1 : 0);
  std::vector<std::string> expected;
  // Ends at the colon because the system's error text follows; the loop below therefore compares
  // only the start of each line.
  if (c.actors_warning) expected.push_back("warning|[QuorvelApp] cannot copy the sample actors: ");
  if (c.new_project_line) expected.push_back(new_line);
  const std::vector<std::string> lines = log.Lines();
  // Both number and order matter: a row without expected lines, such as
  // DeletedLastProjectFallsBackSilently's missing warning, fails on any extra one.
  ASSERT_EQ(lines.size(), expected.size()) << log.Text();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].rfind(expected[i], 0), 0u) << lines[i];
  }
}

INSTANTIATE_TEST_SUITE_P(Installations,
                         ProjectFolderChoiceTest,
                         ::testing::ValuesIn(kInstallCases),
                         testing::CaseLabel());

// The last project on a share that hangs: the window must still come, on the default project,
// and the log says which folder held it up.
TEST(ProjectFolderChoiceHangTest, ALastProjectThatDoesNotAnswerIsPassedOverAndNamed) {
  TempDir dir;
  const fs::path exe = dir / "install";
  const fs::path project = dir / "data" / "quorvel" / "project";
  const fs::path shoot = dir / "share" / "shoot";
  fs::create_directories(exe);
  // The folder really exists, so only the missing answer can be the reason for passing it over.
  fs::create_directories(shoot);
  const testing::UnansweredFolder folder(shoot);
  LogCapture log;
  const fs::path chosen = ChooseProjectFolder(
      exe, shoot.string(), dir / "home", project, folder.Look(), std::chrono::milliseconds(20));
  EXPECT_EQ(chosen, project);
  EXPECT_TRUE(fs::is_directory(project));
  std::ostringstream quoted;
  quoted << shoot;
  EXPECT_EQ(log.Count("warning|[QuorvelApp] the last project " + quoted.str() +
                      " did not answer; the default project opens"),
            1)
      << log.Text();
  // The warning is the only line: there is no sample to announce and nothing to move.
  EXPECT_EQ(log.Lines().size(), 1u) << log.Text();
}

// Two folders that do not answer hold the start-up for one wait, not for one each: both looks
// are under way at once, while the wait for the first still runs.
TEST(ProjectFoldersLookTest, LooksAtEveryFolderSideBySide) {
  TempDir dir;
  const fs::path first = dir / "share" / "first";
  const fs::path second = dir / "share" / "second";
  fs::create_directories(first);
  fs::create_directories(second);
  testing::UnansweredFolder held_first(first);
  testing::UnansweredFolder held_second(second);
  // One look wrapped in the other, so that a single function is held at both folders.
  const FolderLook look = held_second.Holding(held_first.Look());
  // Runs on another thread because the call blocks until the folders are released. With an hour's
  // limit, the answers can only come from the release, not from a timeout.
  auto answers = std::async(std::launch::async, [&] {
    return LookAtProjectFoldersWithin(look, {first, dir / "gone", second}, std::chrono::hours(1));
  });
  // Both must be held before either is released; looks made one after another would not reach the
  // second folder here.
  EXPECT_TRUE(held_first.WaitUntilHeld());
  EXPECT_TRUE(held_second.WaitUntilHeld());
  held_first.Release();
  held_second.Release();
  // Answers keep the order of the folders asked about, whichever look ends first.
  const std::vector<std::optional<ProjectFolderState>> expected = {
      ProjectFolderState::kNoProject, ProjectFolderState::kGone, ProjectFolderState::kNoProject};
  EXPECT_EQ(answers.get(), expected);
}

TEST(ProjectFoldersLookTest, AFolderThatDoesNotAnswerInTimeHasNoAnswer) {
  TempDir dir;
  const fs::path held = dir / "share" / "held";
  fs::create_directories(held);
  fs::create_directories(dir / "mine");
  const testing::UnansweredFolder folder(held);
  // The held folder sits between two that answer, to show that its timeout neither drops their
  // answers nor shifts their places.
  const std::vector<std::optional<ProjectFolderState>> answers =
      LookAtProjectFoldersWithin(folder.Holding<ProjectFolderState>(LookAtStartFolder),
                                 {dir / "mine", held, dir / "gone"},
                                 std::chrono::seconds(2));
  // No answer is an empty optional, kept apart from kGone, which is a definite finding that the
  // folder is absent.
  const std::vector<std::optional<ProjectFolderState>> expected = {
      ProjectFolderState::kProject, std::nullopt, ProjectFolderState::kGone};
  EXPECT_EQ(answers, expected);
}

// Stands in for a rename across file systems: it reports the error and leaves the disk alone, so
// the caller has to fall back to copying.
void FailingRename(const fs::path&, const fs::path&, std::error_code& error) {
  error = std::make_error_code(std::errc::cross_device_link);
}

TEST(MoveIfAbsentTest, AnAbsentSourceDoesNothing) {
  TempDir dir;
  LogCapture log;
  // The result is an error code, so false means no error, not that something was moved.
  EXPECT_FALSE(MoveIfAbsent(dir / "none", dir / "target"));
  EXPECT_FALSE(fs::exists(dir / "target"));
  EXPECT_TRUE(log.Lines().empty());
}

TEST(MoveIfAbsentTest, AnExistingTargetIsLeftUntouchedQuietly) {
  TempDir dir;
  WriteFile(dir / "from" / "a.txt", "new");
  WriteFile(dir / "to" / "a.txt", "old");
  LogCapture log;
  EXPECT_FALSE(MoveIfAbsent(dir / "from", dir / "to"));
  EXPECT_EQ(ReadFile(dir / "to" / "a.txt"), "old");
  EXPECT_TRUE(fs::exists(dir / "from" / "a.txt"));
  EXPECT_TRUE(log.Lines().empty());
}

TEST(MoveIfAbsentTest, ARenameMovesTheFolder) {
  TempDir dir;
  WriteFile(dir / "from" / "sub" / "a.txt", "x");
  EXPECT_FALSE(MoveIfAbsent(dir / "from", dir / "to"));
  EXPECT_EQ(ReadFile(dir / "to" / "sub" / "a.txt"), "x");
  EXPECT_FALSE(fs::exists(dir / "from"));
}

// The nested file shows that the copy goes into subfolders. The failed rename itself is neither
// returned nor logged once the copy has succeeded.
TEST(MoveIfAbsentTest, AFailedRenameCopiesAndKeepsTheSource) {
  TempDir dir;
  WriteFile(dir / "from" / "sub" / "a.txt", "x");
  LogCapture log;
  EXPECT_FALSE(MoveIfAbsent(dir / "from", dir / "to", FailingRename));
  EXPECT_EQ(ReadFile(dir / "to" / "sub" / "a.txt"), "x");
  EXPECT_EQ(ReadFile(dir / "from" / "sub" / "a.txt"), "x");
  EXPECT_TRUE(log.Lines().empty());
}

TEST(MoveIfAbsentTest, AFailedCopyIsLoggedAndReturned) {
  TempDir dir;
  WriteFile(dir / "from" / "a.txt", "x");
  // The parent folder is absent, so the copy fails as well as the rename.
  const fs::path to = dir / "missing-parent" / "to";
  LogCapture log;
  const std::error_code error = MoveIfAbsent(dir / "from", to, FailingRename);
  ASSERT_TRUE(error);
  std::ostringstream quoted;
  quoted << (dir / "from");
  // The log names the source and carries the same error the caller gets.
  EXPECT_EQ(log.Count("warning|Could not move " + quoted.str() + ": " + error.message()), 1)
      << log.Text();
  EXPECT_TRUE(fs::exists(dir / "from" / "a.txt"));
}

}  // namespace
}  // namespace quorvel
