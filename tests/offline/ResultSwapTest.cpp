/*
 * Checks how a finished set of results takes the place of the previous one through sibling
 * ".partial" and ".old" folders, and the steps around that swap. The table tests build small
 * marked folders, run one operation, and compare what is left on disk, so each row is a state
 * before and after. The same helpers serve the tests that remove an entry, link a folder tree and
 * carry other characters' results into a new folder. The last tests cover creating an actor's
 * folder inside a take that may be gone.
 */
#include "FileIdentity.h"
#include "offline/ProcessTakeJob.h"
#include "offline/ResultSwap.h"
#include "support/CaseLabel.h"
#include "support/TempDir.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::Inode;
using testing::ReadFile;
using testing::TempDir;
using testing::Thrown;
using testing::WriteFile;

// Each folder holds one file "mark" whose text tells the versions apart; none: no folder.
using Version = std::optional<std::string>;

// Writes the version into both files, so that a folder put together from two versions would show:
// "new" gives "new" in mark and "new data" in inner/data. Without a version it creates nothing,
// which is how a case leaves a folder out.
void Make(const fs::path& folder, const Version& version) {
  if (!version) return;
  fs::create_directories(folder / "inner");
  WriteFile(folder / "mark", *version);
  WriteFile(folder / "inner" / "data", *version + " data");
}

// Returns none only for a missing folder. A folder that exists is expected to hold a mark file.
Version Seen(const fs::path& folder) {
  if (!fs::exists(folder)) return std::nullopt;
  return ReadFile(folder / "mark");
}

// Turns both sides of a comparison into plain text, so a failed check prints "prev" against "-"
// for a missing folder.
std::string Show(const Version& v) { return v ? *v : "-"; }

struct SwapCase {
  std::string label;
  // An empty {} in the table means that the folder does not exist, not that it is empty.
  Version offline, old, partial;  // before
  Version offline_after;          // after; neither ".old" nor ".partial" is left
  std::string error;              // part of the error, empty when none
};

void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.label; }

class SwapInResultsTest : public ::testing::TestWithParam<SwapCase> {};

TEST_P(SwapInResultsTest, LeavesOnlyTheCompleteResults) {
  const SwapCase& c = GetParam();
  TempDir dir;
  const fs::path offline = dir / "offline";
  Make(offline, c.offline);
  Make(OldResultsPath(offline), c.old);
  Make(PartialResultsPath(offline), c.partial);
  // The partial folder is the source and comes first; the results folder is the target. Exceptions
  // are caught as text so that the folders can still be checked after a failed swap.
  const std::string error = Thrown([&] { SwapInResults(PartialResultsPath(offline), offline); });
  if (c.error.empty()) {
    // Thrown returns this exact text when the call throws nothing, so an unexpected exception
    // fails here and shows its message.
    EXPECT_EQ(error, "<no exception>");
  } else {
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
  EXPECT_EQ(Show(Seen(offline)), Show(c.offline_after));
  EXPECT_FALSE(fs::exists(OldResultsPath(offline)));
  EXPECT_FALSE(fs::exists(PartialResultsPath(offline)));
  if (c.offline_after) {
    // The nested file must carry the same version as the mark, which shows that the whole folder
    // moved.
    EXPECT_EQ(ReadFile(offline / "inner" / "data"), *c.offline_after + " data");
  }
}

// In "MissingPartialPutsTheResultsBack" the offline folder holds "prev" and there is no partial
// folder. The call must fail with an error containing "rename", and "prev" must be back under
// offline with no ".old" beside it.
const SwapCase kSwapCases[] = {
    {"FirstRunMakesNoOldFolder", {}, {}, "new", "new", ""},
    {"ReplacesTheResults", "prev", {}, "new", "new", ""},
    {"RemovesALeftOverOldFolder", "prev", "stale", "new", "new", ""},
    // A crash between the two renames of an earlier swap left the results in ".old".
    {"InterruptedSwapIsRecoveredFirst", {}, "prev", "new", "new", ""},
    {"MissingPartialPutsTheResultsBack", "prev", {}, {}, "prev", "rename"},
    {"MissingPartialAfterAnInterruptedSwap", {}, "prev", {}, "prev", "rename"},
};

INSTANTIATE_TEST_SUITE_P(States,
                         SwapInResultsTest,
                         ::testing::ValuesIn(kSwapCases),
                         testing::CaseLabel());

struct RecoverCase {
  std::string label;
  Version offline, old;
  // Unlike after a swap, an ".old" folder may remain here, so its content is compared as well.
  Version offline_after, old_after;
};

void PrintTo(const RecoverCase& c, std::ostream* os) { *os << c.label; }

class RecoverInterruptedSwapTest : public ::testing::TestWithParam<RecoverCase> {};

TEST_P(RecoverInterruptedSwapTest, PutsTheOldResultsBackOnlyWhenNoneAreComplete) {
  const RecoverCase& c = GetParam();
  TempDir dir;
  const fs::path offline = dir / "offline";
  Make(offline, c.offline);
  Make(OldResultsPath(offline), c.old);
  RecoverInterruptedSwap(offline);
  EXPECT_EQ(Show(Seen(offline)), Show(c.offline_after));
  EXPECT_EQ(Show(Seen(OldResultsPath(offline))), Show(c.old_after));
}

// In "OldOnlyIsPutBack" only ".old" exists, so its "prev" moves to offline and ".old" disappears.
// Once offline exists, recovery leaves both folders as they are.
const RecoverCase kRecoverCases[] = {
    {"Nothing", {}, {}, {}, {}},
    {"CompleteOnly", "prev", {}, "prev", {}},
    {"OldOnlyIsPutBack", {}, "prev", "prev", {}},
    // The swap removes this one; it is not the only copy.
    {"CompleteWinsOverOld", "new", "prev", "new", "prev"},
};

INSTANTIATE_TEST_SUITE_P(States,
                         RecoverInterruptedSwapTest,
                         ::testing::ValuesIn(kRecoverCases),
                         testing::CaseLabel());

TEST(ResultSwapTest, TheSwapFolderNamesSitBesideTheResults) {
  // The suffix is added to the folder's own name, so the swap folders share the parent of the
  // results, for an actor's subfolder too.
  EXPECT_EQ(PartialResultsPath("/p/T001/offline"), fs::path("/p/T001/offline.partial"));
  EXPECT_EQ(OldResultsPath("/p/T001/actor_2/offline"), fs::path("/p/T001/actor_2/offline.old"));
}

TEST(ResultSwapTest, RemovesFilesEmptyAndFullFoldersAndNothing) {
  TempDir dir;
  WriteFile(dir / "file", "x");
  fs::create_directories(dir / "empty");
  Make(dir / "full", "v");
  // Nothing creates "missing", so removing an entry that is not there has to count as success.
  for (const char* name : {"file", "empty", "full", "missing"}) {
    EXPECT_NO_THROW(RemoveResultsEntry(dir / name)) << name;
    EXPECT_FALSE(fs::exists(dir / name)) << name;
  }
}

// The removal fails as it does on a folder the user may not change (root removes anything, so
// the failure is the stand-in's): the error names the operation and the path.
TEST(ResultSwapTest, ARemovalThatFailsNamesTheOperationAndPath) {
  TempDir dir;
  Make(dir / "locked" / "sub", "v");
  // Reports a failure through the error code and deletes nothing, so the folder must still exist
  // at the end.
  const RemoveAllFunction refused = [](const fs::path&, std::error_code& error) {
    error = std::make_error_code(std::errc::permission_denied);
  };
  const std::string error = Thrown([&] { RemoveResultsEntry(dir / "locked" / "sub", refused); });
  EXPECT_NE(error.find("remove_all"), std::string::npos) << error;
  EXPECT_NE(error.find((dir / "locked" / "sub").string()), std::string::npos) << error;
  EXPECT_NE(error.find(std::make_error_code(std::errc::permission_denied).message()),
            std::string::npos)
      << error;
  EXPECT_TRUE(fs::exists(dir / "locked" / "sub"));
}

struct LinkCase {
  std::string label;
  int link_errno;     // 0: the system's hard link
  bool same_files;    // linked (true) or copied (false)
  std::string error;  // part of the error, empty when none
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.label; }

class LinkTreeTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkTreeTest, LinksEveryFileOrCopiesWhereTheDriveCannot) {
  const LinkCase& c = GetParam();
  TempDir dir;
  Make(dir / "from", "v");
  // Stays empty when link_errno is 0, which leaves the linking to the system's own hard link.
  HardLinkFunction link;
  if (c.link_errno != 0) {
    link = [&](const fs::path&, const fs::path&, std::error_code& error) {
      // The table holds errno values, and the generic category is the one that gives those numbers
      // their portable meaning.
      error = std::error_code(c.link_errno, std::generic_category());
    };
  }
  const std::string error = Thrown([&] { LinkTree(dir / "from", dir / "to", link); });
  if (!c.error.empty()) {
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    // When an error is expected, the state of the target folder is left open.
    return;
  }
  ASSERT_EQ(error, "<no exception>");
  for (const char* file : {"mark", "inner/data"}) {
    EXPECT_EQ(ReadFile(dir / "to" / file), ReadFile(dir / "from" / file)) << file;
    // Two hard links to one file share an inode, while a copy has its own. The contents match
    // either way, so only this comparison tells linking from copying.
    EXPECT_EQ(Inode(dir / "to" / file) == Inode(dir / "from" / file), c.same_files) << file;
  }
}

// The four errors that mean a link cannot be made here lead to a copy. EACCES stands for the other
// failures, which must reach the caller with the operation's name.
const LinkCase kLinkCases[] = {
    {"HardLinks", 0, true, ""},
    {"OtherDeviceCopies", EXDEV, false, ""},
    {"NotPermittedCopies", EPERM, false, ""},
    {"TooManyLinksCopies", EMLINK, false, ""},
    {"NotSupportedCopies", EOPNOTSUPP, false, ""},
    {"OtherFailuresThrow", EACCES, false, "create_hard_link"},
};

INSTANTIATE_TEST_SUITE_P(Drives,
                         LinkTreeTest,
                         ::testing::ValuesIn(kLinkCases),
                         testing::CaseLabel());

// The results of characters A and B, a plain file beside them, and an animation of the older
// single-character layout; processing A carries everything but A's folder as links.
TEST(ResultSwapTest, CarryOverLinksEverythingButTheRecomputedCharacter) {
  TempDir dir;
  const fs::path offline = dir / "offline";
  Make(offline / "characters" / "a", "a");
  Make(offline / "characters" / "b", "b");
  WriteFile(offline / "characters" / "notes.txt", "plain");
  WriteFile(offline / "animation.json", "{}");
  // An empty file has to be carried over like the others.
  WriteFile(offline / "animation.jsonl", "");
  WriteFile(offline / "stray.txt", "dropped");
  const fs::path partial = PartialResultsPath(offline);
  fs::create_directories(partial);
  // The folder to leave out is named by its path in the current results, not in the partial
  // folder. The partial folder exists before the call.
  CarryOverResults(offline, partial, offline / "characters" / "a");
  EXPECT_FALSE(fs::exists(partial / "characters" / "a"));
  EXPECT_FALSE(fs::exists(partial / "stray.txt"));
  for (const char* file : {"characters/b/mark",
                           "characters/b/inner/data",
                           "characters/notes.txt",
                           "animation.json",
                           "animation.jsonl"}) {
    ASSERT_TRUE(fs::exists(partial / file)) << file;
    EXPECT_EQ(Inode(partial / file), Inode(offline / file)) << file;
  }
}

TEST(ResultSwapTest, CarryOverWithoutResultsCarriesNothing) {
  TempDir dir;
  const fs::path partial = dir / "offline.partial";
  fs::create_directories(partial);
  // The offline folder was never created, as on a first run, and that must not be an error.
  EXPECT_NO_THROW(CarryOverResults(dir / "offline", partial, dir / "offline/characters/a"));
  EXPECT_TRUE(fs::is_empty(partial));
}

struct ActorFolderCase {
  std::string label;
  bool take_json;
  // Counts from zero, while folder names count from one: 0 is the take folder itself and 1 is
  // "actor_2".
  std::uint64_t actor;
  std::string folder;  // made below the take; empty when the call fails
};

void PrintTo(const ActorFolderCase& c, std::ostream* os) { *os << c.label; }

class CreateActorFolderTest : public ::testing::TestWithParam<ActorFolderCase> {};

TEST_P(CreateActorFolderTest, NeverRecreatesATakeThatWentAway) {
  const ActorFolderCase& c = GetParam();
  TempDir dir;
  const fs::path take = dir / "takes" / "T001";
  fs::create_directories(take);
  if (c.take_json) WriteFile(take / "take.json", "{}");
  const std::string error = Thrown([&] { CreateActorFolder(take, c.actor); });
  if (c.folder.empty()) {
    EXPECT_EQ(error, kTakeGoneMessage);
    // A default-constructed directory_iterator is the end iterator, so equality means that the
    // take folder has no entries.
    EXPECT_EQ(fs::directory_iterator(take), fs::directory_iterator()) << "nothing is created";
  } else {
    EXPECT_EQ(error, "<no exception>");
    // For the first actor the folder is ".", so this checks the take folder itself.
    EXPECT_TRUE(fs::is_directory(take / c.folder));
  }
}

const ActorFolderCase kActorFolderCases[] = {
    {"FirstActorIsTheTake", true, 0, "."},
    {"SecondActorFolder", true, 1, "actor_2"},
    {"TakeWithoutTakeJson", false, 1, ""},
};

INSTANTIATE_TEST_SUITE_P(Takes,
                         CreateActorFolderTest,
                         ::testing::ValuesIn(kActorFolderCases),
                         testing::CaseLabel());

TEST(ResultSwapTest, ADeletedTakeIsNotRecreated) {
  TempDir dir;
  const fs::path take = dir / "takes" / "T001";
  // Even the parent "takes" is missing here, so a call that created parent folders on the way
  // would bring the take back.
  EXPECT_EQ(Thrown([&] { CreateActorFolder(take, 2); }), kTakeGoneMessage);
  EXPECT_FALSE(fs::exists(take));
}

}  // namespace
}  // namespace quorvel
