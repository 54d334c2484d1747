// What a clip's source names in the project: the imported clip, or the take and its actor, as
// the project lists them, with the retarget state the Sources window and the Inspector show.
// Also the short label a source is shown under and the drag payload of a dragged source.
//
// Thread safety: GUI thread; the pointers point into the project's published snapshots of the
// frame and are not kept beyond it.
#pragma once

#include "compose/document/CompositionDocument.h"

#include <string>
#include <vector>

namespace quorvel {

class ProjectController;
class TaskQueue;
struct AnimationFileInfo;
struct CharacterInfo;
struct OutdatedResult;
struct TakeActorEntry;
struct TakeInfo;
struct TaskEntry;
struct TaskQueueState;

// The drag-and-drop tag of a take or clip dragged from the Sources window; the payload holds
// nothing, the source travels in the compose session's dragged source slot.
inline constexpr const char* kComposeSourcePayload = "compose.source";

// The label a clip's source is shown under: its id, and " #" with the actor's number from the
// second actor of a take on.
std::string ClipSourceLabel(const ClipSource& source);

struct SourceRef {
  // An imported clip sets `clip`; a take sets `take` and `actor`; none set: the source is gone.
  const AnimationFileInfo* clip = nullptr;
  const TakeInfo* take = nullptr;
  const TakeActorEntry* actor = nullptr;

  // A clip always; a take's actor only when its performance was kept.
  bool CanRetarget() const;
  bool HasResultsFor(const std::string& character) const;
  // The first out-of-date note about the character, or null.
  const OutdatedResult* OutOfDateNote(const std::string& character) const;
  // The queued or running retarget of this source onto the character, or null.
  const TaskEntry* FindRetargetTask(const TaskQueueState& state,
                                    const std::string& character) const;
};

// The listed records of `source`; an actor entry only when it has character results.
SourceRef ResolveSource(const std::vector<TakeInfo>& takes,
                        const std::vector<AnimationFileInfo>& clips,
                        const ClipSource& source);

// Queues the retarget of `source` onto `character` (nothing unless it can be retargeted). A take
// keeps its actor's last retarget options, else retargets with hands and the actor's posture
// correction.
void RetargetSource(const ProjectController& project,
                    TaskQueue& queue,
                    const SourceRef& source,
                    const CharacterInfo& character);

}  // namespace quorvel
