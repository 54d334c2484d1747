// The clean-up of the temporaries that whole-file copies and saves leave in a project when the
// process ends in the middle of one: each row puts one entry into a fresh project, a copy's
// temporary by really cutting a copy short, and checks whether the clean-up removes it.
#include "core/FileUtil.h"
#include "project/LeftoverCopies.h"
#include "support/CaseLabel.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <ostream>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::ReadFile;
using testing::TempDir;
using testing::WaitFor;
using testing::WriteFile;

// A copy into `target` cut by the end of its process, as when the application is killed: a
// child process copies a pipe, which the test feeds the first bytes of a file, and is killed
// while it waits for the rest. What it leaves is the copy's own temporary.
void CutCopy(const fs::path& outside, const fs::path& target) {
  const fs::path source = outside / "source.fbx";
  ASSERT_EQ(::mkfifo(source.c_str(), 0600), 0);
  fs::create_directories(target.parent_path());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::error_code error;
    CopyFileWhole(source, target, error);
    ::_exit(0);
  }
  // The writing end opens once the copy has opened the reading end.
  int writer = -1;
  const bool opened = WaitFor([&] {
    writer = ::open(source.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    return writer >= 0;
  });
  bool part_written = false;
  if (opened) {
    part_written = ::write(writer, "part", 4) == 4 && WaitFor([&] {
                     std::error_code error;
                     return fs::file_size(target.string() + ".tmp", error) == 4;
                   });
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (writer >= 0) ::close(writer);
  fs::remove(source);
  ASSERT_TRUE(opened) << "the copy never opened its source";
  ASSERT_TRUE(part_written) << "the copy wrote nothing";
  ASSERT_TRUE(WIFSIGNALED(status));
}

enum class Entry {
  kCutCopy,  // `path` is the target of a copy cut short; its temporary is "<path>.tmp"
  kFile,     // a regular file
  kFolder,   // a folder holding a file
  kLink,     // a link to a file outside the project
};

struct LeftoverCase {
  const char* label;
  const char* path;  // relative to the project
  Entry entry;
  bool removed;
};

void PrintTo(const LeftoverCase& c, std::ostream* os) { *os << c.label; }

class LeftoverCopiesTest : public ::testing::TestWithParam<LeftoverCase> {
 protected:
  TempDir dir_;
  TempDir outside_;
  fs::path project_ = dir_ / "project";
};

TEST_P(LeftoverCopiesTest, RemovesOnlyTheTemporariesOfOurWrites) {
  const LeftoverCase& c = GetParam();
  fs::create_directories(project_);
  WriteFile(project_ / "config.json", "{}");
  fs::path entry = project_ / c.path;
  fs::create_directories(entry.parent_path());
  switch (c.entry) {
    case Entry::kCutCopy:
      ASSERT_NO_FATAL_FAILURE(CutCopy(outside_.path(), entry));
      EXPECT_FALSE(fs::exists(entry)) << "a cut copy is under the name a listing takes";
      entry += ".tmp";
      break;
    case Entry::kFile:
      WriteFile(entry, "part");
      break;
    case Entry::kFolder:
      WriteFile(entry / "inside", "kept");
      break;
    case Entry::kLink:
      WriteFile(outside_ / "elsewhere", "kept");
      fs::create_symlink(outside_ / "elsewhere", entry);
      break;
  }
  ASSERT_TRUE(fs::exists(fs::symlink_status(entry)));
  testing::LogCapture log;
  const std::vector<fs::path> removed = RemoveLeftoverCopies(project_);
  if (c.removed) {
    EXPECT_THAT(removed, ElementsAre(entry));
    EXPECT_FALSE(fs::exists(fs::symlink_status(entry)));
    EXPECT_THAT(log.Lines(),
                ElementsAre("info|[ProjectController] removed the leftover temporary file " +
                            entry.string()));
  } else {
    EXPECT_THAT(removed, IsEmpty());
    EXPECT_TRUE(fs::exists(fs::symlink_status(entry)));
    EXPECT_THAT(log.Lines(), IsEmpty());
  }
  EXPECT_EQ(ReadFile(project_ / "config.json"), "{}");
  if (c.entry == Entry::kLink) {
    EXPECT_EQ(ReadFile(outside_ / "elsewhere"), "kept");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Entries,
    LeftoverCopiesTest,
    ::testing::ValuesIn(std::vector<LeftoverCase>{
        {"ImportedAnimation", "animations/walk.fbx", Entry::kCutCopy, true},
        {"ImportedProp", "props/chair.fbx", Entry::kCutCopy, true},
        {"ImportedRig", "rigs/hero.fbx", Entry::kCutCopy, true},
        {"ImportedRigsJointMap", "rigs/hero.bones.json", Entry::kCutCopy, true},
        {"NewProjectsCameras", "cameras.json", Entry::kCutCopy, true},
        {"NewProjectsActor", "actors/a1.json", Entry::kCutCopy, true},
        {"SavedConfig", "config.json.tmp", Entry::kFile, true},
        {"SavedCharacter", "characters/hero.json.tmp", Entry::kFile, true},
        {"SavedComposition", "compositions/c1.json.tmp", Entry::kFile, true},
        {"UsersTmpFile", "animations/notes.tmp", Entry::kFile, false},
        {"UsersFileOfAnotherKind", "props/chair.obj.tmp", Entry::kFile, false},
        {"NoNameBeforeTheEnding", "animations/.fbx.tmp", Entry::kFile, false},
        {"OtherFileOfTheProjectFolder", "notes.json.tmp", Entry::kFile, false},
        {"InAFolderBelow", "animations/old/walk.fbx.tmp", Entry::kFile, false},
        {"FolderNamedLikeATemporary", "rigs/hero.fbx.tmp", Entry::kFolder, false},
        {"LinkNamedLikeATemporary", "actors/a1.json.tmp", Entry::kLink, false},
    }),
    testing::CaseLabel());

// A folder of the project that is a link to a folder elsewhere, another project's say: the
// temporary there (that project's save, maybe running) is named as ours would be, yet stays.
struct LinkedFolderCase {
  const char* label;
  const char* folder;     // the project's folder that is a link
  const char* temporary;  // a file in the linked folder named like one of our temporaries
};

void PrintTo(const LinkedFolderCase& c, std::ostream* os) { *os << c.label; }

class LeftoverCopiesLinkedFolderTest : public ::testing::TestWithParam<LinkedFolderCase> {
 protected:
  TempDir dir_;
  TempDir outside_;
  fs::path project_ = dir_ / "project";
};

TEST_P(LeftoverCopiesLinkedFolderTest, IsNotWalkedInto) {
  const LinkedFolderCase& c = GetParam();
  const fs::path elsewhere = outside_ / "other" / c.folder;
  fs::create_directories(elsewhere);
  WriteFile(elsewhere / c.temporary, "saving");
  fs::create_directories(project_);
  WriteFile(project_ / "config.json", "{}");
  fs::create_directory_symlink(elsewhere, project_ / c.folder);
  ASSERT_TRUE(fs::is_regular_file(project_ / c.folder / c.temporary));
  testing::LogCapture log;
  EXPECT_THAT(RemoveLeftoverCopies(project_), IsEmpty());
  EXPECT_EQ(ReadFile(elsewhere / c.temporary), "saving");
  EXPECT_TRUE(fs::is_symlink(project_ / c.folder));
  EXPECT_THAT(log.Lines(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Folders,
                         LeftoverCopiesLinkedFolderTest,
                         ::testing::ValuesIn(std::vector<LinkedFolderCase>{
                             {"Actors", "actors", "a1.json.tmp"},
                             {"Characters", "characters", "hero.json.tmp"},
                             {"Compositions", "compositions", "c1.json.tmp"},
                             {"Animations", "animations", "walk.fbx.tmp"},
                             {"Props", "props", "chair.fbx.tmp"},
                             {"RigsModel", "rigs", "hero.fbx.tmp"},
                             {"RigsJointMap", "rigs", "hero.bones.json.tmp"},
                         }),
                         testing::CaseLabel());

TEST(LeftoverCopies, AProjectFolderThatIsGoneHasNothingToRemove) {
  TempDir dir;
  EXPECT_THAT(RemoveLeftoverCopies(dir / "gone"), IsEmpty());
}

}  // namespace
}  // namespace quorvel
