// Where the application's project lives at start-up: the last project when it still exists,
// else the default project beside the executable, into which folders left by older layouts are
// moved and which a first start seeds from the sample data.
//
// Thread safety: main thread only, before any controller exists.
#pragma once

#include "project/ProjectFolderState.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

namespace quorvel {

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

}  // namespace quorvel
