#include "project/ProjectFolderState.h"

#include "core/CallWithin.h"
#include "core/FileUtil.h"

#include <system_error>

namespace quorvel {
namespace fs = std::filesystem;

namespace {

// The entries a project folder has: what every open makes or writes, what its commands and
// jobs add, and the rig of the one-rig layout that the next open moves into rigs/.
constexpr const char* kProjectEntries[] = {
    "config.json",
    "cameras.json",
    "actors",
    "takes",
    "animations",
    "rigs",
    "characters",
    "compositions",
    "props",
    "derived",
    "exports",
    "renders",
    "calibration",
    "rig.fbx",
};

}  // namespace

ProjectFolderState LookAtProjectFolder(const fs::path& folder) {
  if (FolderGone(folder)) return ProjectFolderState::kGone;
  for (const char* name : kProjectEntries) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(folder / name, ec);
    // Anything of that name counts; so does an entry that cannot be looked at.
    if (fs::exists(status)) return ProjectFolderState::kProject;
    if (ec && ec != std::errc::no_such_file_or_directory) return ProjectFolderState::kProject;
  }
  return ProjectFolderState::kNoProject;
}

std::optional<ProjectFolderState> LookAtProjectFolderWithin(const FolderLook& look,
                                                            const fs::path& folder,
                                                            std::chrono::milliseconds limit) {
  return CallWithin<ProjectFolderState>([look, folder] { return look(folder); },
                                        limit,
                                        "the look at the project folder " + folder.string(),
                                        AsideWork::Kind::kLook);
}

}  // namespace quorvel
