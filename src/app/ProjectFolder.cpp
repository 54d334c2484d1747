#include "app/ProjectFolder.h"

#include "core/AsideWork.h"
#include "core/Log.h"
#include "project/CommandFailure.h"
#include "project/ProjectController.h"

#include <algorithm>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <utility>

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

bool SameFolder(const fs::path& a, const fs::path& b) {
  std::error_code error;
  const bool same = fs::equivalent(a, b, error);
  return !error && same;
}

// The default project, made when missing, with what older layouts left moved in and, when it
// is new, the sample copied in.
fs::path MakeDefaultProject(const fs::path& executable_dir,
                            const fs::path& cwd,
                            const fs::path& default_project) {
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

// The start-up's choice once the last project has been looked at: `last_state` is its answer,
// none when it did not answer in time.
fs::path ChooseGivenAnswer(const fs::path& executable_dir,
                           const std::string& last_project,
                           const fs::path& cwd,
                           const fs::path& default_project,
                           const std::optional<ProjectFolderState>& last_state) {
  if (!last_project.empty()) {
    const fs::path last(last_project);
    if (!last_state) {
      LogLine(kLogWarning) << "[QuorvelApp] the last project " << last
                           << " did not answer; the default project opens";
    } else if (*last_state != ProjectFolderState::kGone) {
      return last;
    }
  }
  return MakeDefaultProject(executable_dir, cwd, default_project);
}

struct StartChoice {
  fs::path folder;
  // It is the settings' last project (not the default project).
  bool last = false;
  // The settings' last project (not the default project) did not answer in time: the default
  // project opens in its place.
  bool last_unanswered = false;
};

// The default project opened only in the last one's place: the last project stays the one the
// next start tries first, until the user opens another. The open has just made the default project
// the last one. The controller thread has not started, so this thread may publish and save.
void KeepLastProject(ProjectController& controller, const std::string& last_project) {
  controller.UpdateUserSettings(
      [&last_project](UserSettings& kept) { kept.last_project = last_project; });
}

// How a refused open names its folder: absolute and normal, as the controller's open does.
std::string OpenSubject(const fs::path& folder) {
  std::error_code error;
  const fs::path absolute = fs::absolute(folder, error);
  return (error ? folder : absolute).lexically_normal().string();
}

// Looks at the last and the recent projects side by side, cleans the recent list by the
// answers and chooses the project folder (see OpenStartProject).
StartChoice ChooseStartProject(UserSettings& settings,
                               const fs::path& executable_dir,
                               const fs::path& cwd,
                               const fs::path& default_project,
                               const FolderLook& look,
                               std::chrono::milliseconds limit) {
  // Each folder looked at once: the last project is nearly always a recent one too.
  std::vector<std::string> names;
  const auto add = [&names](const std::string& name) {
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(name);
    }
  };
  add(settings.last_project);
  for (const std::string& name : settings.recent_projects) add(name);
  const std::vector<std::optional<ProjectFolderState>> answers =
      LookAtProjectFoldersWithin(look, std::vector<fs::path>(names.begin(), names.end()), limit);
  const auto answer_of = [&](const std::string& name) {
    return answers[static_cast<std::size_t>(std::find(names.begin(), names.end(), name) -
                                            names.begin())];
  };

  // A folder that did not answer may only be slow (a drive waking up): it stays, and the menu
  // shows it as not answered yet.
  KeepRecentProjects(settings.recent_projects, [&](const std::string& name) {
    return answer_of(name) != ProjectFolderState::kGone;
  });
  std::vector<std::string> warned;
  for (const std::string& name : settings.recent_projects) {
    if (name == settings.last_project || answer_of(name) ||
        std::find(warned.begin(), warned.end(), name) != warned.end()) {
      continue;
    }
    warned.push_back(name);
    LogLine(kLogWarning) << "[QuorvelApp] the recent project " << fs::path(name)
                         << " did not answer; it stays in the list";
  }

  std::optional<ProjectFolderState> last_state;
  if (!settings.last_project.empty()) last_state = answer_of(settings.last_project);
  StartChoice choice;
  choice.folder =
      ChooseGivenAnswer(executable_dir, settings.last_project, cwd, default_project, last_state);
  // The default project as the last one has nothing to fall back on.
  const bool last_not_default =
      !settings.last_project.empty() &&
      fs::path(settings.last_project).lexically_normal() != default_project.lexically_normal();
  choice.last = last_not_default && last_state && *last_state != ProjectFolderState::kGone;
  choice.last_unanswered = last_not_default && !last_state;
  return choice;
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
                             LookAtStartFolder,
                             ProjectController::kFolderAnswerWait);
}

fs::path ChooseProjectFolder(const fs::path& executable_dir,
                             const std::string& last_project,
                             const fs::path& cwd,
                             const fs::path& default_project,
                             const FolderLook& look,
                             std::chrono::milliseconds limit) {
  std::optional<ProjectFolderState> last_state;
  if (!last_project.empty()) {
    // Bounded as every open is: a folder on a share that hangs must not keep the window from
    // ever appearing.
    last_state = LookAtProjectFolderWithin(look, fs::path(last_project), limit);
  }
  return ChooseGivenAnswer(executable_dir, last_project, cwd, default_project, last_state);
}

ProjectFolderState LookAtStartFolder(const fs::path& folder) {
  return IsFolder(folder) ? ProjectFolderState::kProject : ProjectFolderState::kGone;
}

std::vector<std::optional<ProjectFolderState>> LookAtProjectFoldersWithin(
    const FolderLook& look, const std::vector<fs::path>& folders, std::chrono::milliseconds limit) {
  std::vector<std::future<ProjectFolderState>> looks;
  looks.reserve(folders.size());
  // Every look is under way before the wait for any begins: one bound for them all.
  for (const fs::path& folder : folders) {
    // Shared with the look: one that answers after the wait sets a value nobody reads any more.
    auto promise = std::make_shared<std::promise<ProjectFolderState>>();
    looks.push_back(promise->get_future());
    const auto answer = [look, folder, promise] {
      try {
        promise->set_value(look(folder));
      } catch (...) {
        promise->set_exception(std::current_exception());
      }
    };
    // A look held by the file system cannot be ended: it is left to return when it may, known
    // to the exit as work run aside.
    if (!AsideWork::Instance().Start(
            "the start-up's look at " + folder.string(), answer, AsideWork::Kind::kLook)) {
      answer();
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::vector<std::optional<ProjectFolderState>> answers(folders.size());
  for (std::size_t i = 0; i < looks.size(); ++i) {
    if (looks[i].wait_until(deadline) != std::future_status::ready) continue;
    answers[i] = looks[i].get();
  }
  return answers;
}

std::unique_ptr<ProjectController> OpenStartProject(UserSettings settings,
                                                    const fs::path& executable_dir,
                                                    const fs::path& cwd,
                                                    const fs::path& default_project,
                                                    const fs::path& builtin_rig_file,
                                                    const FolderLook& look,
                                                    std::chrono::milliseconds limit) {
  const StartChoice choice =
      ChooseStartProject(settings, executable_dir, cwd, default_project, look, limit);
  const std::string last_project = settings.last_project;
  if (!choice.last) {
    auto controller =
        std::make_unique<ProjectController>(choice.folder, builtin_rig_file, std::move(settings));
    if (choice.last_unanswered) {
      KeepLastProject(*controller, last_project);
      // Said in the window as a refused last project is, after the open that withdraws the
      // failures of kProjects; the log has had its warning (ChooseGivenAnswer).
      const std::string subject = OpenSubject(last_project);
      controller->ReportCommandFailure(
          CommandArea::kProjects,
          subject,
          "Cannot open project " + subject + ": the folder did not answer",
          /*log=*/false);
    }
    return controller;
  }
  // The controller owns the settings it is given: a copy stays for the default project.
  UserSettings default_settings = settings;
  std::string subject;
  std::string refusal;
  bool still_opening = false;
  try {
    // Bounded from its beginning as the looks were: a project on a slow share, whose every call
    // answers, would otherwise keep the window from appearing for as long as its open takes.
    auto controller = std::make_unique<ProjectController>(choice.folder,
                                                          builtin_rig_file,
                                                          std::move(settings),
                                                          std::chrono::steady_clock::now() + limit);
    if (!controller->ProjectPath().empty()) return controller;
    // Refused: the controller has logged why and published it; with no project open at all the
    // user could only start a new one elsewhere.
    if (const auto failure = controller->command_failure(CommandArea::kProjects)) {
      subject = failure->subject;
      refusal = failure->message;
    } else {
      still_opening = true;
    }
  } catch (const std::exception& e) {
    // Part-way through the open (a characters/ that cannot be made): were it fatal, every
    // later start would end the same way, since the last project stays in the settings.
    subject = OpenSubject(choice.folder);
    refusal = "Cannot open project " + subject + ": " + e.what();
    // Said before the default project opens, as a refused open says it.
    LogLine(kLogError) << refusal;
  }
  auto controller =
      std::make_unique<ProjectController>(MakeDefaultProject(executable_dir, cwd, default_project),
                                          builtin_rig_file,
                                          std::move(default_settings));
  // After the open, which withdraws the failures of kProjects: the status bar shows it as it
  // shows a refused open (already logged). The controller thread has not started, so this
  // thread may publish.
  if (!refusal.empty()) {
    controller->ReportCommandFailure(CommandArea::kProjects, subject, refusal, /*log=*/false);
  }
  if (still_opening) {
    // Its open goes on behind the window as an open the user asked for does ("Opening
    // <project>..."), and lands in the default project's place; a project chosen meanwhile gives
    // it up. Posted now, it is the first command the thread takes once started.
    LogLine(kLogInfo) << "[QuorvelApp] the last project " << choice.folder
                      << " is still opening; the default project is shown meanwhile";
    KeepLastProject(*controller, last_project);
    controller->RequestOpen(
        ProjectOpenCommand{.path = choice.folder.string(), .replaceable = true});
  }
  return controller;
}

}  // namespace quorvel
