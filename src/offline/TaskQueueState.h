// The task queue's published snapshot: every pending entry in the order it will run (the
// running one first), then the last finished entries, newest first, with the two flags that
// pause the queue. The windows read it each frame to list tasks, to tell whether a take, an
// actor or a character has work pending, and to draw a task's overall progress.
//
// Thread safety: the queue builds a new snapshot for every change and publishes it as a
// pointer to a constant; readers on any thread keep the one they loaded.
#pragma once

#include "offline/TakeTask.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvel {

// One entry of the queue.
struct TaskEntry {
  enum class Status : std::int32_t { Queued = 0, Running = 1, Done = 2, Failed = 3, Cancelled = 4 };

  // 1 for the first task of the run, counting up, never reused.
  std::uint64_t id = 0;
  TakeTask task;
  Status status = Status::Queued;
  // Key of the stage the running job reported last; empty at first.
  std::string stage;
  // Fraction reported last within that stage.
  float progress = 0.0f;
  // A failed task's error text; a finished export's written file (UTF-8); otherwise empty.
  std::string message;

  // Queued or running.
  bool IsPending() const { return status == Status::Queued || status == Status::Running; }
};

struct TaskQueueState {
  // Pending entries in queue order (the running one first), then finished ones, newest first.
  std::vector<TaskEntry> entries;
  bool pause_while_recording = true;
  bool recording = false;

  // The lookups below consider only pending entries and never compare the kind; each returns
  // the first match, or null. The pointer lives as long as this snapshot.

  // Whether some entry is queued or running.
  bool HasPendingTasks() const;
  // The first pending entry of the take folder (compared as paths).
  const TaskEntry* FindForTake(const std::filesystem::path& take) const;
  // ... with that actor index in its options.
  const TaskEntry* FindForActor(const std::filesystem::path& take, std::uint64_t actor) const;
  // ... with that actor index and that character.
  const TaskEntry* FindForCharacter(const std::filesystem::path& take,
                                    std::uint64_t actor,
                                    const std::string& character) const;
};

// The whole task's fraction done, from the stage and the fraction within it. A process task
// weighs its stages "triangulate" 0.1, "fit" 0.3, "hands" 0.05, "solve" 0.4 and "retarget" 0.15
// and gives 0 for any other stage; a retarget counts only its "retarget" stage; an export (and
// any other kind) is the reported fraction itself.
float TaskOverallProgress(const TaskEntry& entry);

}  // namespace quorvel
