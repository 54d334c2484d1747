#include "project/ProjectFolderState.h"

#include "core/FileUtil.h"

#include <exception>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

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
  // The promise is shared with the looking thread: a look that answers after the wait sets a
  // value nobody reads any more.
  auto answer = std::make_shared<std::promise<ProjectFolderState>>();
  std::future<ProjectFolderState> answered = answer->get_future();
  std::thread looker;
  try {
    looker = std::thread([look, folder, answer] {
      try {
        answer->set_value(look(folder));
      } catch (...) {
        answer->set_exception(std::current_exception());
      }
    });
  } catch (const std::system_error&) {
    return look(folder);
  }
  if (answered.wait_for(limit) != std::future_status::ready) {
    // A look held by the file system cannot be ended: it is left to return when it may.
    looker.detach();
    return std::nullopt;
  }
  // It has answered and only returns now: no thread is left behind.
  looker.join();
  return answered.get();
}

}  // namespace quorvel
