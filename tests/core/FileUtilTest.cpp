#include "core/FileUtil.h"
#include "support/CaseLabel.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"
#include "support/WriteFault.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <ostream>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace quorvel {
namespace {

using testing::ReadFile;
using testing::WriteFile;

class FileUtilTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
};

TEST_F(FileUtilTest, WritesExactBytesIntoNewFoldersAndLeavesNoTemporary) {
  const auto target = dir_ / "a/b/settings.json";
  WriteFile(dir_ / "a/b/settings.json.tmp", "left over from a crash");
  const std::string bytes("line\r\nwith\0nul\n", 15);
  WriteFileAtomic(target, bytes);
  EXPECT_EQ(ReadFile(target), bytes);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "a/b/settings.json.tmp"));
}

TEST_F(FileUtilTest, ParentThatIsAFileFailsCleanly) {
  WriteFile(dir_ / "plain", "x");
  const auto target = dir_ / "plain/settings.json";
  try {
    WriteFileAtomic(target, "{}");
    FAIL() << "expected an error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "cannot write " + target.string() + ": Not a directory");
  }
  EXPECT_EQ(ReadFile(dir_ / "plain"), "x");
}

// A write into a folder that is gone (a take deleted or renamed meanwhile) fails with the
// system's reason and makes no folder again.
TEST_F(FileUtilTest, AWriteInAFolderThatIsGoneMakesNoFolder) {
  const auto target = dir_ / "takes/T001/edits/actor.json";
  try {
    WriteFileAtomicInFolder(target, "{}");
    FAIL() << "expected an error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "cannot write " + target.string() + ": No such file or directory");
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "takes"));
}

// A write that the system refuses names its reason, keeps the document there was byte for
// byte and leaves no temporary file.
class WriteFileAtomicFaultTest : public ::testing::TestWithParam<testing::WriteFaultCase> {
 protected:
  testing::TempDir dir_;
};

TEST_P(WriteFileAtomicFaultTest, NamesTheReasonAndKeepsTheOldFile) {
  const auto target = dir_ / "settings.json";
  const std::string old_bytes("{\"old\": true}\n\0", 15);
  WriteFile(target, old_bytes);
  const std::string error =
      testing::ThrownWithWriteFault(GetParam(), dir_ / "settings.json.tmp", [&] {
        WriteFileAtomic(target, std::string(1 << 16, 'n'));
      });
  EXPECT_EQ(error, "cannot write " + target.string() + ": " + GetParam().reason);
  EXPECT_EQ(ReadFile(target), old_bytes);
  EXPECT_FALSE(
      std::filesystem::exists(std::filesystem::symlink_status(dir_ / "settings.json.tmp")));
}

INSTANTIATE_TEST_SUITE_P(Faults,
                         WriteFileAtomicFaultTest,
                         ::testing::ValuesIn(testing::WriteFaultCases()),
                         testing::CaseLabel());

TEST_F(FileUtilTest, RenameOntoAFolderFailsAndKeepsTheTarget) {
  std::filesystem::create_directories(dir_ / "target/inside");
  try {
    WriteFileAtomic(dir_ / "target", "{}");
    FAIL() << "expected an error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("cannot replace " + (dir_ / "target").string() + ": ", 0),
              0u)
        << e.what();
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "target/inside"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "target.tmp"));
}

// A writer killed in the middle of a large write must leave the old document whole.
TEST_F(FileUtilTest, WriterKilledHalfWayLeavesTheOldFileIntact) {
  const auto target = dir_ / "config.json";
  WriteFile(target, "old content");
  const std::string big(256u << 20, 'x');
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    WriteFileAtomic(target, big);
    ::_exit(0);
  }
  // Wait until the temporary file is being written, then kill the writer.
  for (int i = 0; i < 2000 && !std::filesystem::exists(dir_ / "config.json.tmp"); ++i) {
    ::usleep(1000);
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status)) GTEST_SKIP() << "the write finished before it could be interrupted";
  EXPECT_EQ(ReadFile(target), "old content");
}

TEST_F(FileUtilTest, ReadJsonFileSkipsCommentsAndNamesMissingFiles) {
  WriteFile(dir_ / "c.json", "// a comment\n/* block */ {\"a\": 1} // trailing\n");
  EXPECT_EQ(ReadJsonFile((dir_ / "c.json").string()), nlohmann::json({{"a", 1}}));
  const std::string missing = (dir_ / "none.json").string();
  try {
    ReadJsonFile(missing);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "cannot find config file: " + missing);
  }
  WriteFile(dir_ / "two.json", "{} {}");
  EXPECT_THROW(ReadJsonFile((dir_ / "two.json").string()), nlohmann::json::parse_error);
}

TEST_F(FileUtilTest, QuarantineTakesTheFirstFreeName) {
  WriteFile(dir_ / "config.json", "broken");
  WriteFile(dir_ / "config.json.bad", "1");
  WriteFile(dir_ / "config.json.bad2", "2");
  EXPECT_EQ(QuarantineBadFile(dir_ / "config.json"), dir_ / "config.json.bad3");
  EXPECT_EQ(ReadFile(dir_ / "config.json.bad3"), "broken");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "config.json"));
  EXPECT_EQ(QuarantineBadFile(dir_ / "missing.json"), std::filesystem::path());
}

TEST_F(FileUtilTest, RepeatedQuarantinesNumberFromTwo) {
  const auto file = dir_ / "cameras.json";
  for (const std::string suffix : {".bad", ".bad2", ".bad3"}) {
    WriteFile(file, "broken" + suffix);
    EXPECT_EQ(QuarantineBadFile(file), dir_ / ("cameras.json" + suffix));
    EXPECT_EQ(ReadFile(dir_ / ("cameras.json" + suffix)), "broken" + suffix);
  }
}

struct PlainNameCase {
  std::string label;
  std::string name;
  bool plain;
};

void PrintTo(const PlainNameCase& c, std::ostream* os) { *os << c.label; }

class PlainFileNameTest : public ::testing::TestWithParam<PlainNameCase> {};

TEST_P(PlainFileNameTest, OnlyNamesThatStayInTheirFolderPass) {
  EXPECT_EQ(IsPlainFileName(GetParam().name), GetParam().plain) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Names,
                         PlainFileNameTest,
                         ::testing::ValuesIn(std::vector<PlainNameCase>{
                             {"Ordinary", "walk_01", true},
                             {"DotsInside", "..fbx", true},
                             {"LeadingDot", ".hidden", true},
                             {"ColonLater", "ab:c", true},
                             {"DigitColon", "1:x", true},
                             {"Unicode", "Jos\xc3\xa9", true},
                             {"Empty", "", false},
                             {"Dot", ".", false},
                             {"DotDot", "..", false},
                             {"Slash", "a/b", false},
                             {"ParentPath", "../cameras", false},
                             {"Backslash", "a\\b", false},
                             {"Nul", std::string("a\0b", 3), false},
                             {"DriveUpper", "C:x", false},
                             {"DriveLower", "d:", false},
                         }),
                         testing::CaseLabel());

struct FolderNameCase {
  std::string label;
  std::string path;
  std::string name;
};

void PrintTo(const FolderNameCase& c, std::ostream* os) { *os << c.label; }

class FolderNameTest : public ::testing::TestWithParam<FolderNameCase> {};

TEST_P(FolderNameTest, NamesTheLastFolder) {
  EXPECT_EQ(FolderName(GetParam().path), GetParam().name) << GetParam().path;
}

INSTANTIATE_TEST_SUITE_P(Paths,
                         FolderNameTest,
                         ::testing::ValuesIn(std::vector<FolderNameCase>{
                             {"Absolute", "/data/walk_01", "walk_01"},
                             {"TrailingSeparator", "/data/walk_01/", "walk_01"},
                             {"Relative", "takes/walk_01", "walk_01"},
                             {"BareName", "walk_01", "walk_01"},
                             {"Unicode", "/data/Jos\xc3\xa9/", "Jos\xc3\xa9"},
                             {"Empty", "", ""},
                         }),
                         testing::CaseLabel());

// What stands at a recent project's place, made in a fresh folder, and whether the folder counts
// as gone. Only a folder that is not there is gone; one that cannot be looked at is not.
struct FolderGoneCase {
  std::string label;
  std::string place;  // relative to the fresh folder
  bool gone;
};

void PrintTo(const FolderGoneCase& c, std::ostream* os) { *os << c.label; }

class FolderGoneTest : public ::testing::TestWithParam<FolderGoneCase> {};

TEST_P(FolderGoneTest, OnlyAFolderThatIsNotThereIsGone) {
  testing::TempDir dir;
  std::filesystem::create_directory(dir / "shoot");
  WriteFile(dir / "notes.txt", "x");
  // A link to itself: looking at it fails with "Too many levels of symbolic links".
  std::filesystem::create_symlink(dir / "loop", dir / "loop");
  EXPECT_EQ(FolderGone(dir / GetParam().place), GetParam().gone);
}

INSTANTIATE_TEST_SUITE_P(Places,
                         FolderGoneTest,
                         ::testing::ValuesIn(std::vector<FolderGoneCase>{
                             {"AFolder", "shoot", false},
                             {"Nothing", "drive", true},
                             {"BelowNothing", "drive/shoot", true},
                             {"AFile", "notes.txt", true},
                             {"BelowAFile", "notes.txt/shoot", true},
                             {"ALinkThatCannotBeFollowed", "loop", false},
                         }),
                         testing::CaseLabel());

// ---------------------------------------------------------------------------------------------
// Whole-file copies and renames that replace nothing.

namespace fs = std::filesystem;

// What stands at a copy's target, or its temporary, before the copy.
struct CopyCase {
  std::string label;
  // Prepares the folder: the copy goes from "source.fbx" to "copy.fbx".
  std::function<void(const fs::path& dir)> prepare;
  // The system's reason the copy gives; empty: it succeeds.
  std::string reason;
  // The bytes at "copy.fbx" after the copy; empty: no file is there.
  std::string target;
  // A file-size limit of 0 bytes while the copy runs.
  bool size_limit = false;
};

void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.label; }

const std::string kSourceBytes("Kaydara FBX\0binary", 18);

class CopyFileWholeTest : public ::testing::TestWithParam<CopyCase> {
 protected:
  testing::TempDir dir_;
};

TEST_P(CopyFileWholeTest, CopiesWholeOrLeavesNothing) {
  const CopyCase& c = GetParam();
  WriteFile(dir_ / "source.fbx", kSourceBytes);
  // A file of the user's beside the copy: "kept.txt".
  WriteFile(dir_ / "kept.txt", "the user's");
  c.prepare(dir_.path());
  std::error_code error;
  if (c.size_limit) {
    const testing::FileSizeLimit limit(0);
    CopyFileWhole(dir_ / "source.fbx", dir_ / "copy.fbx", error);
  } else {
    CopyFileWhole(dir_ / "source.fbx", dir_ / "copy.fbx", error);
  }
  EXPECT_EQ(error ? error.message() : std::string(), c.reason);
  const fs::file_status target = fs::symlink_status(dir_ / "copy.fbx");
  if (c.target.empty()) {
    EXPECT_FALSE(fs::is_regular_file(target));
  } else {
    EXPECT_EQ(ReadFile(dir_ / "copy.fbx"), c.target);
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "copy.fbx.tmp")));
  EXPECT_EQ(ReadFile(dir_ / "kept.txt"), "the user's");
}

INSTANTIATE_TEST_SUITE_P(
    Targets,
    CopyFileWholeTest,
    ::testing::ValuesIn(std::vector<CopyCase>{
        {"IntoAFreeName", [](const fs::path&) {}, "", kSourceBytes},
        {"OverTheTemporaryOfACutCopy",
         [](const fs::path& dir) { WriteFile(dir / "copy.fbx.tmp", "cut short"); },
         "",
         kSourceBytes},
        {"NotThroughALinkAtTheTemporary",
         [](const fs::path& dir) { fs::create_symlink(dir / "kept.txt", dir / "copy.fbx.tmp"); },
         "",
         kSourceBytes},
        {"OntoAFileThere",
         [](const fs::path& dir) { WriteFile(dir / "copy.fbx", "the user's file"); },
         "File exists",
         "the user's file"},
        {"OntoALinkToNothing",
         [](const fs::path& dir) { fs::create_symlink(dir / "nowhere", dir / "copy.fbx"); },
         "File exists",
         ""},
        {"FromNothing",
         [](const fs::path& dir) { fs::remove(dir / "source.fbx"); },
         "No such file or directory",
         ""},
        {"PastAFileSizeLimit", [](const fs::path&) {}, "File too large", "", true},
    }),
    testing::CaseLabel());

// A file that appears at the target while the copy runs, after its look at the target, is kept
// and the copy refused. The source is a pipe: the copy opens it only after its look, and waits
// on its first read until the test has put the file there.
TEST_F(FileUtilTest, AFileThatAppearsAtTheTargetDuringTheCopyIsKept) {
  const fs::path source = dir_ / "source.fbx";
  ASSERT_EQ(::mkfifo(source.c_str(), 0600), 0) << std::strerror(errno);
  const fs::path target = dir_ / "copy.fbx";
  std::error_code error;
  std::thread copy([&] { CopyFileWhole(source, target, error); });
  // Opening the writing end succeeds once the copy has opened the reading end.
  int writer = -1;
  const bool opened = testing::WaitFor([&] {
    writer = ::open(source.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    return writer >= 0;
  });
  if (opened) {
    WriteFile(target, "the user's file");
    EXPECT_EQ(::write(writer, "copied bytes", 12), 12);
    ::close(writer);
  } else {
    // The copy never opened the source: open the reading end so that it can end.
    const int reader = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ::close(reader);
  }
  copy.join();
  ASSERT_TRUE(opened);
  EXPECT_EQ(error, std::errc::file_exists) << error.message();
  EXPECT_EQ(error.message(), "File exists");
  EXPECT_EQ(ReadFile(target), "the user's file");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "copy.fbx.tmp")));
}

// Both ways of renaming without replacing, the renameat2 flag and the link fallback, on every
// kind of entry at the new name.
struct NoReplaceCase {
  std::string label;
  std::function<int(const fs::path&, const fs::path&)> rename;
  // Puts something at "to"; nothing when empty.
  std::function<void(const fs::path& to)> occupy;
  int error;
};

void PrintTo(const NoReplaceCase& c, std::ostream* os) { *os << c.label; }

std::vector<NoReplaceCase> NoReplaceCases() {
  const std::vector<std::pair<std::string, std::function<int(const fs::path&, const fs::path&)>>>
      ways = {{"Rename", RenameWithoutReplacing}, {"Link", LinkWithoutReplacing}};
  const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> places = {
      {"ToAFreeName", nullptr},
      {"OntoAFile", [](const fs::path& to) { WriteFile(to, "there before"); }},
      {"OntoAnEmptyFolder", [](const fs::path& to) { fs::create_directory(to); }},
      {"OntoALinkToNothing",
       [](const fs::path& to) { fs::create_symlink(to.parent_path() / "nowhere", to); }},
  };
  std::vector<NoReplaceCase> cases;
  for (const auto& [way, rename] : ways) {
    for (const auto& [place, occupy] : places) {
      cases.push_back({way + place, rename, occupy, occupy ? EEXIST : 0});
    }
  }
  return cases;
}

class RenameWithoutReplacingTest : public ::testing::TestWithParam<NoReplaceCase> {
 protected:
  testing::TempDir dir_;
};

TEST_P(RenameWithoutReplacingTest, RefusesAnyEntryThereAndTouchesNothing) {
  const NoReplaceCase& c = GetParam();
  const fs::path from = dir_ / "copy.fbx.tmp";
  const fs::path to = dir_ / "copy.fbx";
  WriteFile(from, "new");
  if (c.occupy) c.occupy(to);
  const fs::file_type before = fs::symlink_status(to).type();
  EXPECT_EQ(c.rename(from, to), c.error);
  if (c.error == 0) {
    EXPECT_EQ(ReadFile(to), "new");
    EXPECT_FALSE(fs::exists(fs::symlink_status(from)));
  } else {
    EXPECT_EQ(ReadFile(from), "new");
    EXPECT_EQ(fs::symlink_status(to).type(), before);
    if (fs::is_regular_file(fs::symlink_status(to))) {
      EXPECT_EQ(ReadFile(to), "there before");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Ways,
                         RenameWithoutReplacingTest,
                         ::testing::ValuesIn(NoReplaceCases()),
                         testing::CaseLabel());

}  // namespace
}  // namespace quorvel
