/*
 * Checks how a take is laid out on disk: the names each actor gets, the result folders, the next
 * free take name, and the listing and deletion of offline results. The pure name checks compare
 * returned values with literals, while the others build a small tree in a TempDir, call the
 * function and look at what is left. MakeResults supplies the tree that the listing and deletion
 * tests share, so a change to one of its entries changes what several of them expect. The last
 * group tries character ids that would lead out of their folder, with files planted around the
 * take to show that nothing was removed.
 */
#include "support/CaseLabel.h"
#include "support/TempDir.h"
#include "takes/TakeLayout.h"
#include "takes/TakeNames.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::WriteFile;

// The index counts from zero and the number in the names from one, so index 3 gives take/actor_4.
// The first actor carries no number at all.
struct TakeActorNamesCase {
  std::string label;
  std::size_t actor_index;
  fs::path results;
  std::string calibration;
  std::string live_capture;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the struct's
// namespace; without it a failing case would be printed as raw bytes.
void PrintTo(const TakeActorNamesCase& c, std::ostream* os) { *os << c.label; }

class TakeActorNamesTest : public ::testing::TestWithParam<TakeActorNamesCase> {};

TEST_P(TakeActorNamesTest, CountFromTheSecondActor) {
  const TakeActorNamesCase& c = GetParam();
  EXPECT_EQ(ActorResultsPath("take", c.actor_index), c.results);
  EXPECT_EQ(TakeCalibrationFileName(c.actor_index), c.calibration);
  EXPECT_EQ(LiveCaptureName(c.actor_index) + ".fbx", c.live_capture);
}

const TakeActorNamesCase kActorNames[] = {
    {"First", 0, "take", "calibration.json", "live_capture.fbx"},
    {"Second", 1, "take/actor_2", "calibration_2.json", "live_capture_2.fbx"},
    {"Fourth", 3, "take/actor_4", "calibration_4.json", "live_capture_4.fbx"},
};

INSTANTIATE_TEST_SUITE_P(Actors,
                         TakeActorNamesTest,
                         ::testing::ValuesIn(kActorNames),
                         testing::CaseLabel());

TEST(TakeLayoutTest, ResultFolders) {
  EXPECT_EQ(TakeOfflineDir("t"), fs::path("t/offline"));
  EXPECT_EQ(TakeActorResultsDir("t"), fs::path("t/offline/actor"));
  EXPECT_EQ(TakeCharacterResultsDir("t", ""), fs::path("t/offline/characters/default"));
  EXPECT_EQ(TakeCharacterResultsDir("t", "quorl"), fs::path("t/offline/characters/quorl"));
  // A colon is accepted here, while "C:x" is refused in HostileCharacterIdTest, so a check that
  // rejected every colon would break this line.
  EXPECT_EQ(TakeCharacterResultsDir("t", "take:2"), fs::path("t/offline/characters/take:2"));
}

struct NextNameCase {
  std::string label;
  std::vector<std::string> folders;
  std::vector<std::string> files;
  std::string next;
};

void PrintTo(const NextNameCase& c, std::ostream* os) { *os << c.label; }

class NextTakeNameInFolderTest : public ::testing::TestWithParam<NextNameCase> {};

TEST_P(NextTakeNameInFolderTest, OneAboveTheLargestTakeFolder) {
  TempDir dir;
  const fs::path takes = dir / "takes";
  fs::create_directories(takes);
  for (const std::string& name : GetParam().folders) fs::create_directories(takes / name);
  // These names become plain files, which must not count: with the folders T001 and T010 beside a
  // file T050 the answer is T011, not T051.
  for (const std::string& name : GetParam().files) WriteFile(takes / name, "x");
  EXPECT_EQ(NextTakeNameInFolder(takes), GetParam().next);
}

const NextNameCase kNextNames[] = {
    {"FoldersOnlyCount", {"T001", "T010", "calibration"}, {"T050"}, "T011"},
    {"Empty", {}, {}, "T001"},
    {"PastThreeDigits", {"T999"}, {}, "T1000"},
};

INSTANTIATE_TEST_SUITE_P(Folders,
                         NextTakeNameInFolderTest,
                         ::testing::ValuesIn(kNextNames),
                         testing::CaseLabel());

// A takes folder that does not exist counts as an empty one rather than as an error.
TEST(TakeLayoutTest, AMissingTakesFolderGivesTheFirstName) {
  TempDir dir;
  EXPECT_EQ(NextTakeNameInFolder(dir / "nowhere"), "T001");
}

// A results folder with two character results, one without animation and the older layout.
void MakeResults(const fs::path& dir) {
  // b is written before a, yet the tests expect a first, so the listing may not depend on the
  // order in which folders were made.
  WriteFile(dir / "offline/characters/b/animation.json", "{}");
  WriteFile(dir / "offline/characters/b/animation.jsonl", "");
  WriteFile(dir / "offline/characters/a/animation.json", "{}");
  // c is a folder without animation.json and d is a file where a character folder would be;
  // neither may be listed.
  fs::create_directories(dir / "offline/characters/c");
  WriteFile(dir / "offline/characters/d", "a plain file");
  WriteFile(dir / "offline/animation.json", "{}");
  WriteFile(dir / "offline/animation.jsonl", "");
  WriteFile(dir / "offline/actor/performance.json", "{}");
}

TEST(TakeLayoutTest, ListsCharactersWithAnAnimation) {
  TempDir dir;
  MakeResults(dir.path());
  EXPECT_EQ(ListTakeCharacterResults(dir.path()), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(HasOfflineAnimation(dir.path()));
}

TEST(TakeLayoutTest, AnUnprocessedTakeHasNothingAndDeletesNothing) {
  TempDir dir;
  WriteFile(dir / "take.json", "{}");
  EXPECT_TRUE(ListTakeCharacterResults(dir.path()).empty());
  EXPECT_FALSE(HasOfflineAnimation(dir.path()));
  // Neither call finds anything to remove, as there is no offline folder, and both must return
  // quietly instead of throwing.
  EXPECT_NO_THROW(DeleteTakeCharacterResults(dir.path(), "a", true));
  EXPECT_NO_THROW(DeleteTakeResults(dir.path()));
  EXPECT_TRUE(fs::exists(dir / "take.json"));
}

TEST(TakeLayoutTest, DeletingOneCharacterKeepsTheOthers) {
  TempDir dir;
  MakeResults(dir.path());
  DeleteTakeCharacterResults(dir.path(), "b", false);
  EXPECT_EQ(ListTakeCharacterResults(dir.path()), (std::vector<std::string>{"a"}));
  EXPECT_TRUE(HasOfflineAnimation(dir.path()));
  // With true as the last argument the two older files directly under offline go as well. The
  // actor's performance.json has to survive, so the function may not drop the offline folder as a
  // whole.
  DeleteTakeCharacterResults(dir.path(), "a", true);
  EXPECT_TRUE(ListTakeCharacterResults(dir.path()).empty());
  EXPECT_FALSE(HasOfflineAnimation(dir.path()));
  EXPECT_FALSE(fs::exists(dir / "offline/animation.jsonl"));
  EXPECT_TRUE(fs::exists(dir / "offline/actor/performance.json"));
}

TEST(TakeLayoutTest, OlderLayoutOnlyLosesItsTwoFiles) {
  TempDir dir;
  WriteFile(dir / "offline/animation.json", "{}");
  WriteFile(dir / "offline/animation.jsonl", "");
  WriteFile(dir / "offline/actor/performance.json", "{}");
  // This take has no characters folder, so the empty id together with true has only the older pair
  // to remove.
  DeleteTakeCharacterResults(dir.path(), "", true);
  EXPECT_FALSE(fs::exists(dir / "offline/animation.json"));
  EXPECT_FALSE(fs::exists(dir / "offline/animation.jsonl"));
  EXPECT_TRUE(fs::exists(dir / "offline/actor/performance.json"));
}

TEST(TakeLayoutTest, DeletingAllResultsKeepsTheRecording) {
  TempDir dir;
  MakeResults(dir.path());
  WriteFile(dir / "take.json", "{}");
  WriteFile(dir / "keypoints2d/metadata.json", "{}");
  DeleteTakeResults(dir.path());
  EXPECT_FALSE(fs::exists(dir / "offline"));
  EXPECT_TRUE(fs::exists(dir / "take.json"));
  EXPECT_TRUE(fs::exists(dir / "keypoints2d/metadata.json"));
}

class HostileCharacterIdTest : public ::testing::TestWithParam<std::string> {};

TEST_P(HostileCharacterIdTest, NeverReachesAPath) {
  TempDir dir;
  const fs::path take = dir / "project/takes/T001";
  MakeResults(take);
  // Joined to offline/characters, the id "../x" would mean offline/x, where this file lies, and
  // "../../.." would mean project/takes, the parent of the take.
  WriteFile(dir / "project/takes/T001/offline/x/keep", "x");
  WriteFile(dir / "project/keep", "x");
  EXPECT_THROW(TakeCharacterResultsDir(take, GetParam()), std::invalid_argument);
  EXPECT_THROW(DeleteTakeCharacterResults(take, GetParam(), true), std::invalid_argument);
  EXPECT_TRUE(fs::exists(dir / "project/takes/T001/offline/x/keep"));
  EXPECT_TRUE(fs::exists(dir / "project/keep"));
  EXPECT_TRUE(HasOfflineAnimation(take));  // refused before anything was removed
  EXPECT_EQ(ListTakeCharacterResults(take), (std::vector<std::string>{"a", "b"}));
}

// The explicit length 3 keeps the null character inside the last id; built from the bare literal,
// the string would end after "a", which is a valid id.
INSTANTIATE_TEST_SUITE_P(
    Ids,
    HostileCharacterIdTest,
    ::testing::Values(".", "..", "../x", "../../..", "a\\b", "C:x", std::string("a\0b", 3)),
    [](const ::testing::TestParamInfo<std::string>& info) {
      // The ids hold dots, slashes and a null character, which a GoogleTest name may not contain,
      // so the index names the case, as in Case0.
      return "Case" + std::to_string(info.index);
    });

}  // namespace
}  // namespace quorvel
