// What a recent project's folder holds, over temporary folders: gone, there without any of a
// project's files (an empty mount point), or a project.
#include "project/ProjectFolderState.h"
#include "support/CaseLabel.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::WriteFile;

struct FolderCase {
  const char* label;
  // Lays out the place and returns the folder to look at.
  std::function<fs::path(const fs::path& root)> place;
  ProjectFolderState state;
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.label; }

class ProjectFolderStateTest : public ::testing::TestWithParam<FolderCase> {};

TEST_P(ProjectFolderStateTest, Looks) {
  TempDir root;
  const fs::path folder = GetParam().place(root.path());
  EXPECT_EQ(LookAtProjectFolder(folder), GetParam().state);
}

// A folder that holds nothing but `entry`: a file when the name has an extension, else a
// folder.
std::function<fs::path(const fs::path&)> HoldingOnly(const std::string& entry) {
  return [entry](const fs::path& root) {
    const fs::path folder = root / "shoot";
    if (fs::path(entry).has_extension()) {
      WriteFile(folder / entry, "{}");
    } else {
      fs::create_directories(folder / entry);
    }
    return folder;
  };
}

const FolderCase kFolderCases[] = {
    {"Missing", [](const fs::path& root) { return root / "shoot"; }, ProjectFolderState::kGone},
    {"DriveNotMounted",
     [](const fs::path& root) { return root / "drive" / "shoot"; },
     ProjectFolderState::kGone},
    {"FileInItsPlace",
     [](const fs::path& root) {
       WriteFile(root / "shoot", "a file");
       return root / "shoot";
     },
     ProjectFolderState::kGone},
    {"EmptyMountPoint",
     [](const fs::path& root) {
       fs::create_directories(root / "shoot");
       return root / "shoot";
     },
     ProjectFolderState::kNoProject},
    {"OtherFilesOnly",
     [](const fs::path& root) {
       WriteFile(root / "shoot" / "notes.txt", "not a project");
       fs::create_directories(root / "shoot" / "photos");
       return root / "shoot";
     },
     ProjectFolderState::kNoProject},
    {"ConfigOnly", HoldingOnly("config.json"), ProjectFolderState::kProject},
    {"CamerasOnly", HoldingOnly("cameras.json"), ProjectFolderState::kProject},
    {"ActorsOnly", HoldingOnly("actors"), ProjectFolderState::kProject},
    {"TakesOnly", HoldingOnly("takes"), ProjectFolderState::kProject},
    {"AnimationsOnly", HoldingOnly("animations"), ProjectFolderState::kProject},
    {"RigsOnly", HoldingOnly("rigs"), ProjectFolderState::kProject},
    {"CharactersOnly", HoldingOnly("characters"), ProjectFolderState::kProject},
    {"CompositionsOnly", HoldingOnly("compositions"), ProjectFolderState::kProject},
    {"PropsOnly", HoldingOnly("props"), ProjectFolderState::kProject},
    {"DerivedOnly", HoldingOnly("derived"), ProjectFolderState::kProject},
    {"ExportsOnly", HoldingOnly("exports"), ProjectFolderState::kProject},
    {"RendersOnly", HoldingOnly("renders"), ProjectFolderState::kProject},
    {"CalibrationOnly", HoldingOnly("calibration"), ProjectFolderState::kProject},
    // The one-rig layout of older versions: the next open moves it into rigs/.
    {"OldRigOnly", HoldingOnly("rig.fbx"), ProjectFolderState::kProject},
    {"TakesLinkGoingNowhere",
     [](const fs::path& root) {
       fs::create_directories(root / "shoot");
       fs::create_symlink(root / "elsewhere", root / "shoot" / "takes");
       return root / "shoot";
     },
     ProjectFolderState::kProject},
    // Not looked into: opening it says why.
    {"LinkLoop",
     [](const fs::path& root) {
       fs::create_symlink(root / "shoot", root / "shoot");
       return root / "shoot";
     },
     ProjectFolderState::kProject},
};

INSTANTIATE_TEST_SUITE_P(Folders,
                         ProjectFolderStateTest,
                         ::testing::ValuesIn(kFolderCases),
                         testing::CaseLabel());

}  // namespace
}  // namespace quorvel
