/*
 * Keeps a map from folder path to latest answer and a looking flag. LookAgain raises the flag and
 * starts a job; the job stores its answer and lowers the flag under one lock, so State and Looking
 * never meet a finished look with a stale answer. The look itself runs unlocked, so a slow folder
 * blocks no reader.
 */
#include "app/RecentFolderChecks.h"

#include "core/AsideWork.h"
#include "core/Log.h"

#include <exception>
#include <utility>

namespace quorvel {

RecentFolderChecks::RecentFolderChecks(Look look) : shared_(std::make_shared<Shared>()) {
  shared_->look = std::move(look);
}

void RecentFolderChecks::LookAgain(const std::vector<std::string>& entries) {
  for (const std::string& entry : entries) {
    {
      const std::lock_guard<std::mutex> lock(shared_->mutex);
      // Creates the entry, without a state, on first sight; a path listed twice is skipped while
      // its first look runs.
      Entry& known = shared_->entries[entry];
      if (known.looking) continue;
      known.looking = true;
    }
    // The job holds its own copies of the pointer and the path, since `entries` may be gone before
    // it ends.
    const bool started = AsideWork::Instance().Start(
        "the look at the recent project " + entry,
        [shared = shared_, entry] {
          // A folder that cannot be looked at counts as holding a project: opening it says why.
          ProjectFolderState state = ProjectFolderState::kProject;
          try {
            state = shared->look(std::filesystem::path(entry));
          } catch (const std::exception& e) {
            LogLine(kLogWarning) << "[RecentProjects] cannot look at " << entry << ": " << e.what();
          }
          const std::lock_guard<std::mutex> lock(shared->mutex);
          Entry& known = shared->entries[entry];
          known.state = state;
          known.looking = false;
        },
        AsideWork::Kind::kLook);
    if (!started) {
      // No thread to look with: the entry stays as it is shown, and the next opening tries again.
      LogLine(kLogWarning) << "[RecentProjects] cannot look at " << entry
                           << ": no thread could be made";
      const std::lock_guard<std::mutex> lock(shared_->mutex);
      // Left raised, the flag would make each later LookAgain skip this entry.
      shared_->entries[entry].looking = false;
    }
  }
}

std::optional<ProjectFolderState> RecentFolderChecks::State(const std::string& entry) const {
  const std::lock_guard<std::mutex> lock(shared_->mutex);
  const auto found = shared_->entries.find(entry);
  // Empty both for an unknown path and while a first look runs.
  return found == shared_->entries.end() ? std::nullopt : found->second.state;
}

bool RecentFolderChecks::Looking(const std::string& entry) const {
  const std::lock_guard<std::mutex> lock(shared_->mutex);
  const auto found = shared_->entries.find(entry);
  return found != shared_->entries.end() && found->second.looking;
}

}  // namespace quorvel
