/*
 * Looks up the project record a clip's source names and answers from it whether the source can be
 * retargeted, what results it has and which task is pending. ResolveSource fills a SourceRef with
 * pointers into the lists it was given, so a ref is good only while those lists live unchanged.
 * The SourceRef queries read the clip when one is set and the actor otherwise. RetargetSource
 * turns such a ref into a TakeTask and queues it.
 */
#include "ui/compose/SourceLookups.h"

#include "offline/TakeTask.h"
#include "offline/TaskQueue.h"
#include "offline/TaskQueueState.h"
#include "project/FileListings.h"
#include "project/ProjectController.h"
#include "project/RigSearch.h"
#include "project/TakeInfo.h"
#include "takes/CharacterInfo.h"

#include <algorithm>

namespace quorvel {

namespace {

bool Contains(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

const OutdatedResult* FirstNote(const std::vector<OutdatedResult>& notes,
                                const std::string& character) {
  for (const OutdatedResult& note : notes) {
    if (note.character_id == character) return &note;
  }
  return nullptr;
}

}  // namespace

std::string ClipSourceLabel(const ClipSource& source) {
  // Actors count from zero and labels from one, so actor 0 of "walk" gives "walk" and actor 1
  // gives "walk #2".
  if (source.actor == 0) return source.id;
  return source.id + " #" + std::to_string(source.actor + 1);
}

bool SourceRef::CanRetarget() const {
  if (clip != nullptr) return true;
  return actor != nullptr && actor->has_performance;
}

bool SourceRef::HasResultsFor(const std::string& character) const {
  if (clip != nullptr) return Contains(clip->result_characters, character);
  return actor != nullptr && Contains(actor->result_characters, character);
}

const OutdatedResult* SourceRef::OutOfDateNote(const std::string& character) const {
  if (clip != nullptr) return FirstNote(clip->outdated, character);
  return actor != nullptr ? FirstNote(actor->outdated, character) : nullptr;
}

const TaskEntry* SourceRef::FindRetargetTask(const TaskQueueState& state,
                                             const std::string& character) const {
  // A clip's task is looked up by its results directory and actor 0, the same values
  // RetargetSource writes into the task; change the two together.
  if (clip != nullptr) return state.FindForCharacter(clip->results_dir, 0, character);
  if (take != nullptr && actor != nullptr) {
    return state.FindForCharacter(take->path, actor->index, character);
  }
  return nullptr;
}

SourceRef ResolveSource(const std::vector<TakeInfo>& takes,
                        const std::vector<AnimationFileInfo>& clips,
                        const ClipSource& source) {
  SourceRef ref;
  if (source.kind == ClipSourceKind::kClip) {
    for (const AnimationFileInfo& clip : clips) {
      if (clip.name == source.id) {
        ref.clip = &clip;
        break;
      }
    }
    return ref;
  }
  for (const TakeInfo& take : takes) {
    if (take.name != source.id) continue;
    ref.take = &take;
    for (const TakeActorEntry& actor : take.actors) {
      // An actor without character results leaves `take` set and `actor` null, so CanRetarget is
      // false and the queries find nothing.
      if (actor.index == source.actor && actor.has_character_results) {
        ref.actor = &actor;
        break;
      }
    }
    break;
  }
  return ref;
}

void RetargetSource(const ProjectController& project,
                    TaskQueue& queue,
                    const SourceRef& source,
                    const CharacterInfo& character) {
  // Past this check either `clip` or `actor` is set. The take branch below also dereferences
  // `take`, which ResolveSource sets before it looks for an actor.
  if (!source.CanRetarget()) return;
  TakeTask task;
  task.kind = TakeTask::Kind::Retarget;
  task.character = character.id;
  task.rig = character.rig;
  task.rigs = RigsOf(project);
  if (source.clip != nullptr) {
    task.take = source.clip->results_dir;
    task.clip = source.clip->path;
    task.options.actor = 0;
  } else {
    task.take = source.take->path;
    task.options.actor = source.actor->index;
    const AnimationOptions& last = source.actor->own_options;
    if (last.present) {
      task.options.retarget = last.retarget;
      task.options.hands = last.hands;
      task.options.posture_correction = last.posture_correction;
    } else {
      task.options.retarget = true;
      task.options.hands = true;
      task.options.posture_correction = source.actor->posture_correction;
    }
  }
  queue.Enqueue(std::move(task));
}

}  // namespace quorvel
