// What the Project menu knows of each recent project's folder: whether it is gone or holds no
// project (project/ProjectFolderState.h). Each folder is looked at once each time the menu
// opens, on a thread of its own, so that a folder that does not answer (a network share that
// hangs) never holds up the window; an answer that comes later shows from the next frame on.
//
// Thread safety: the GUI thread calls every method. The looks are work run aside ("the look at
// the recent project <folder>", see AsideWork: a look that hangs cannot be ended; the exit waits
// for it within its one wait and names it); each hands its answer over under the lock of the
// state it shares with this object, which outlives it as long as a look runs.
#pragma once

#include "project/ProjectFolderState.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

class RecentFolderChecks {
 public:
  // Looks at one folder; called on the looking threads.
  using Look = FolderLook;

  explicit RecentFolderChecks(Look look = LookAtProjectFolder);

  // The menu opened: every entry is looked at again, except one whose last look has not
  // answered yet (its answer, when it comes, stands for this opening too).
  void LookAgain(const std::vector<std::string>& entries);
  // The latest answer for `entry`; none before its first look answers.
  std::optional<ProjectFolderState> State(const std::string& entry) const;
  // Whether a look at `entry` has begun and not answered yet: the menu does not open it
  // meanwhile, whatever an earlier look said.
  bool Looking(const std::string& entry) const;

 private:
  struct Entry {
    std::optional<ProjectFolderState> state;
    bool looking = false;
  };
  struct Shared {
    Look look;
    mutable std::mutex mutex;
    std::map<std::string, Entry> entries;  // under `mutex`
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace quorvel
