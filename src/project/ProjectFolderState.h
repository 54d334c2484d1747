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
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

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

// `ask` on a short-lived thread, waiting at most `limit` for its answer: none when it did not
// answer in time (it is left to end on its own, holding only its copy of `ask`). What `ask`
// throws passes to the caller. When no thread can be made, `ask` runs on the calling thread.
template <typename Answer>
std::optional<Answer> AnswerWithin(std::function<Answer()> ask, std::chrono::milliseconds limit) {
  // The promise is shared with the asking thread: an answer that comes after the wait sets a
  // value nobody reads any more.
  auto answer = std::make_shared<std::promise<Answer>>();
  std::future<Answer> answered = answer->get_future();
  std::thread asker;
  try {
    asker = std::thread([ask, answer] {
      try {
        answer->set_value(ask());
      } catch (...) {
        answer->set_exception(std::current_exception());
      }
    });
  } catch (const std::system_error&) {
    return ask();
  }
  if (answered.wait_for(limit) != std::future_status::ready) {
    // A look held by the file system cannot be ended: it is left to return when it may.
    asker.detach();
    return std::nullopt;
  }
  // It has answered and only returns now: no thread is left behind.
  asker.join();
  return answered.get();
}

// `look` at `folder` through AnswerWithin: none when the folder did not answer in time.
std::optional<ProjectFolderState> LookAtProjectFolderWithin(const FolderLook& look,
                                                            const std::filesystem::path& folder,
                                                            std::chrono::milliseconds limit);

}  // namespace quorvel
