#include "app/ProjectFolder.h"

#include "core/Log.h"
#include "project/ProjectController.h"

#include <optional>

namespace quorvel {
namespace fs = std::filesystem;

namespace {

void RenameEntry(const fs::path& from, const fs::path& to, std::error_code& error) {
  fs::rename(from, to, error);
}

bool IsFolder(const fs::path& path) {
  std::error_code ignored;
  return fs::is_directory(path, ignored);
}

// The start-up's look at the last project: a folder is one, anything else (or a folder that
// cannot be examined) is not.
ProjectFolderState LookAtFolder(const fs::path& folder) {
  return IsFolder(folder) ? ProjectFolderState::kProject : ProjectFolderState::kGone;
}

bool SameFolder(const fs::path& a, const fs::path& b) {
  std::error_code error;
  const bool same = fs::equivalent(a, b, error);
  return !error && same;
}

}  // namespace

std::error_code MoveIfAbsent(const fs::path& from, const fs::path& to) {
  return MoveIfAbsent(from, to, RenameEntry);
}

std::error_code MoveIfAbsent(const fs::path& from,
                             const fs::path& to,
                             const RenameFunction& rename) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(from, error);
  if (status.type() == fs::file_type::not_found) return {};
  if (error) return error;
  if (fs::exists(to, error)) return {};
  // A target whose status cannot be read is treated as absent: the rename then reports it.
  error.clear();
  rename(from, to, error);
  if (!error) return {};
  error.clear();
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::skip_existing, error);
  if (error) LogLine(kLogWarning) << "Could not move " << from << ": " << error.message();
  return error;
}

fs::path ChooseProjectFolder(const fs::path& executable_dir,
                             const std::string& last_project,
                             const fs::path& cwd,
                             const fs::path& default_project) {
  return ChooseProjectFolder(executable_dir,
                             last_project,
                             cwd,
                             default_project,
                             LookAtFolder,
                             ProjectController::kFolderAnswerWait);
}

fs::path ChooseProjectFolder(const fs::path& executable_dir,
                             const std::string& last_project,
                             const fs::path& cwd,
                             const fs::path& default_project,
                             const FolderLook& look,
                             std::chrono::milliseconds limit) {
  if (!last_project.empty()) {
    // Bounded as every open is: a folder on a share that hangs must not keep the window from
    // ever appearing.
    const fs::path last(last_project);
    const std::optional<ProjectFolderState> state = LookAtProjectFolderWithin(look, last, limit);
    if (!state) {
      LogLine(kLogWarning) << "[QuorvelApp] the last project " << last
                           << " did not answer; the default project opens";
    } else if (*state != ProjectFolderState::kGone) {
      return last;
    }
  }

  const fs::path& project = default_project;
  std::error_code error;
  const bool existed = fs::exists(project, error) && !error;
  fs::create_directories(project, error);

  const fs::path config = executable_dir / "config";
  if (IsFolder(config)) {
    for (fs::directory_iterator it(config, error), end; !error && it != end; it.increment(error)) {
      MoveIfAbsent(it->path(), project / it->path().filename());
    }
  }
  // Only the layout this migrates keeps its folders in the working directory, that is the
  // executable's folder; anywhere else they are the user's own.
  if (SameFolder(cwd, executable_dir)) {
    MoveIfAbsent(cwd / "takes", project / "takes");
    MoveIfAbsent(cwd / "animations", project / "animations");
  }

  const fs::path sample = executable_dir / "sample";
  if (!existed && IsFolder(sample)) {
    for (const char* name : {"takes", "actors"}) {
      std::error_code copy_error;
      fs::copy(sample / name,
               project / name,
               fs::copy_options::recursive | fs::copy_options::skip_existing,
               copy_error);
      if (copy_error) {
        LogLine(kLogWarning) << "[QuorvelApp] cannot copy the sample " << name << ": "
                             << copy_error.message();
      }
    }
    LogLine(kLogInfo) << "[QuorvelApp] new project " << project << " starts with the sample";
  }
  return project;
}

}  // namespace quorvel
