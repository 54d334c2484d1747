/*
 * Answers questions about pending work from one snapshot and turns a task's stage and fraction
 * into a single progress figure. The lookups share one search and differ only in the match they
 * hand it.
 */
#include "offline/TaskQueueState.h"

#include <algorithm>

namespace quorvel {

namespace {

template <typename Match>
const TaskEntry* FindPending(const std::vector<TaskEntry>& entries, Match match) {
  // Finished entries sit in the same list, so the pending test comes first: a take whose jobs are
  // all done gives null. The result points into the vector passed in.
  const auto it = std::find_if(entries.begin(), entries.end(), [&](const TaskEntry& e) {
    return e.IsPending() && match(e);
  });
  return it == entries.end() ? nullptr : &*it;
}

}  // namespace

bool TaskQueueState::HasPendingTasks() const {
  return FindPending(entries, [](const TaskEntry&) { return true; }) != nullptr;
}

const TaskEntry* TaskQueueState::FindForTake(const std::filesystem::path& take) const {
  return FindPending(entries, [&](const TaskEntry& e) { return e.task.take == take; });
}

const TaskEntry* TaskQueueState::FindForActor(const std::filesystem::path& take,
                                              std::uint64_t actor) const {
  return FindPending(entries, [&](const TaskEntry& e) {
    return e.task.take == take && e.task.options.actor == actor;
  });
}

const TaskEntry* TaskQueueState::FindForCharacter(const std::filesystem::path& take,
                                                  std::uint64_t actor,
                                                  const std::string& character) const {
  return FindPending(entries, [&](const TaskEntry& e) {
    return e.task.take == take && e.task.options.actor == actor && e.task.character == character;
  });
}

float TaskOverallProgress(const TaskEntry& entry) {
  const double p = entry.progress;
  const std::string& stage = entry.stage;
  switch (entry.task.kind) {
    case TakeTask::Kind::Process:
      // Each offset is the sum of the weights before it (0.1, 0.4, 0.45, 0.85), so changing one
      // weight shifts all later offsets. Half of "solve" gives 0.45 + 0.4 * 0.5 = 0.65. The empty
      // stage of a task that has not reported gives 0.
      if (stage == "triangulate") return static_cast<float>(0.1 * p);
      if (stage == "fit") return static_cast<float>(0.1 + 0.3 * p);
      if (stage == "hands") return static_cast<float>(0.4 + 0.05 * p);
      if (stage == "solve") return static_cast<float>(0.45 + 0.4 * p);
      if (stage == "retarget") return static_cast<float>(0.85 + 0.15 * p);
      return 0.0f;
    case TakeTask::Kind::Retarget:
      return stage == "retarget" ? static_cast<float>(p) : 0.0f;
    default:
      return static_cast<float>(p);
  }
}

}  // namespace quorvel
