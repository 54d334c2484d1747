// Where the application's project lives at start-up: the last project when it still exists,
// else the default project beside the executable, into which folders left by older layouts are
// moved and which a first start seeds from the sample data. Every look at a folder the user
// settings name is bounded: a share that hangs must not keep the window from appearing.
//
// Thread safety: main thread only, before any controller exists.
#pragma once

#include "core/UserSettings.h"
#include "project/ProjectFolderState.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace quorvel {

class ProjectController;

// Renames `from` to `to`, reporting a failure through `error`; a test puts a failing rename in
// its place to reach the copy.
using RenameFunction = std::function<void(
    const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& error)>;

// Moves `from` to `to` unless `to` exists. An absent `from` is no error. When the rename fails
// (for example across volumes) the source is copied recursively, skipping existing files, and
// left in place; when that fails too, the warning "Could not move "<from>": <message>" is
// logged and the error returned.
std::error_code MoveIfAbsent(const std::filesystem::path& from, const std::filesystem::path& to);
std::error_code MoveIfAbsent(const std::filesystem::path& from,
                             const std::filesystem::path& to,
                             const RenameFunction& rename);

// Chooses the project folder: `last_project` when it names an existing folder (looked at as
// every open looks, on a thread of its own for at most `limit`: a folder that does not answer
// within it is passed over as one that cannot be examined, with the warning "[QuorvelApp] the
// last project "<folder>" did not answer; the default project opens"); otherwise
// `default_project` (the per-user data folder's "project"), created with its parents when
// missing, with the entries of <executable_dir>/config moved in. The working directory's
// "takes" and "animations" are moved in only when `cwd` is the executable's folder (elsewhere
// they are the user's own folders). A default project that did not exist before is seeded with
// the executable's sample "takes" and "actors". Never throws: an unusable folder surfaces when
// the project opens. `look` answers kGone for anything that is not a folder; the first form
// looks with is_directory and waits as long as an open does (kFolderAnswerWait).
std::filesystem::path ChooseProjectFolder(const std::filesystem::path& executable_dir,
                                          const std::string& last_project,
                                          const std::filesystem::path& cwd,
                                          const std::filesystem::path& default_project);
std::filesystem::path ChooseProjectFolder(const std::filesystem::path& executable_dir,
                                          const std::string& last_project,
                                          const std::filesystem::path& cwd,
                                          const std::filesystem::path& default_project,
                                          const FolderLook& look,
                                          std::chrono::milliseconds limit);

// The start-up's look at a folder the user settings name: kProject for a folder, kGone for
// anything else (also a folder that cannot be examined).
ProjectFolderState LookAtStartFolder(const std::filesystem::path& folder);

// `look` at every one of `folders` side by side, each as work run aside ("the start-up's look at
// <folder>", see AsideWork), waiting at most `limit` for them all together (not `limit` each):
// per folder its answer, or none when it did not answer in time (that look is left to end on its
// own, holding only copies of `look` and its folder, and the exit names it while it runs). What a
// look throws passes to the caller. When no thread can be made, the look runs on the calling
// thread.
std::vector<std::optional<ProjectFolderState>> LookAtProjectFoldersWithin(
    const FolderLook& look,
    const std::vector<std::filesystem::path>& folders,
    std::chrono::milliseconds limit);

// The start-up's project controller (its thread not started), on `settings` as read from the
// file (ReadUserSettings). The last project and every recent project are looked at side by
// side with `look`, within `limit` for all. The recent projects answered kGone leave the list
// (KeepRecentProjects); one that did not answer stays as it is, with the warning
// "[QuorvelApp] the recent project "<folder>" did not answer; it stays in the list" (for the
// last project, ChooseProjectFolder's warning says so instead). The project folder is then
// chosen as ChooseProjectFolder chooses it. A last project that did not answer is said in the
// window too: its failure of kProjects "Cannot open project <folder>: the folder did not answer"
// is published once the default project has opened (not logged again), and it stays the last
// project of the settings (the default project only opens in its place), so that the next start
// tries it first, until the user opens another. A last project whose
// open is refused or throws is passed over like one that cannot be examined: the default project
// opens in its place (with the recent list kept), and the refusal stays published as its failure
// of kProjects "Cannot open project <folder>: <reason>" (the reason of a throw is its message),
// logged once. A last project whose open has not ended within `limit` from its beginning (a slow
// share: every call answers, but there are many) is given up there and the default project opens
// in its place, with the recent list and the last project kept and the info line "[QuorvelApp] the
// last project "<folder>" is still opening; the default project is shown meanwhile"; its open is
// then posted as a replaceable request (ProjectController::RequestOpen), the first command of the
// controller's thread: the window says "Opening <project>..." while it goes on, it takes the
// default project's place when it lands, and a project the user opens or makes meanwhile gives it
// up. What the open of the default project throws passes to the caller.
std::unique_ptr<ProjectController> OpenStartProject(UserSettings settings,
                                                    const std::filesystem::path& executable_dir,
                                                    const std::filesystem::path& cwd,
                                                    const std::filesystem::path& default_project,
                                                    const std::filesystem::path& builtin_rig_file,
                                                    const FolderLook& look,
                                                    std::chrono::milliseconds limit);

}  // namespace quorvel
