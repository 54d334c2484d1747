// What a folder that should hold a project holds: a recent project's folder may be gone (a
// drive not mounted, a folder moved) or be there without any of a project's files (the empty
// mount point an unmounted drive leaves). Neither may be opened as that project: opening makes
// an empty project in its place.
//
// Thread safety: no state; safe on any thread. A folder on a network share that does not
// answer holds up the calling thread: the GUI asks on threads of its own, and
// LookAtProjectFolderWithin leaves such a look behind on a thread of its own.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

namespace quorvel {

enum class ProjectFolderState {
  // It holds at least one of a project's files or folders, or it cannot be looked at for
  // another reason (no access, a failing disk): opening it then says why.
  kProject,
  // Nothing of that name, something else in its place, or a parent that is gone.
  kGone,
  // A folder that holds none of a project's files and folders.
  kNoProject,
};

// Looks at one folder: LookAtProjectFolder, or a test's stand-in.
using FolderLook = std::function<ProjectFolderState(const std::filesystem::path& folder)>;

// Looks at `folder` (see ProjectFolderState).
ProjectFolderState LookAtProjectFolder(const std::filesystem::path& folder);

// `look` at `folder` as work run aside ("the look at the project folder <folder>", see CallWithin),
// waiting at most `limit` for its answer: none when the folder did not answer in time (the look
// is left to end on its own, holding only copies of `look` and `folder`, and the exit names it
// while it runs). What the look throws passes to the caller. When no thread can be made,
// the look runs on the calling thread.
std::optional<ProjectFolderState> LookAtProjectFolderWithin(const FolderLook& look,
                                                            const std::filesystem::path& folder,
                                                            std::chrono::milliseconds limit);

}  // namespace quorvel
