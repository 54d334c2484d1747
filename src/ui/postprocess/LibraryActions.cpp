/*
 * Turns Library rows, and the takes and actors they point to, into what can be done with them: a
 * result to open, a name to export under, deletions to confirm, ratings to post. Row pointers lead
 * into the frame's take list, so RowResult, which keeps those pointers, is valid no longer than
 * the row; PendingDeletion copies its strings and path and can wait for the user. CollectDeletions
 * works in two passes, because a character's deletion can be judged only once every actor deletion
 * is known. Nothing here deletes or opens anything: the functions return descriptions, and only
 * PostTakeRatings sends commands.
 */
#include "ui/postprocess/LibraryActions.h"

#include "app/toolkit/Translation.h"
#include "project/CaptureActors.h"
#include "takes/TakeNames.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace quorvel {
namespace {

constexpr float kDefaultActorHeight_m = 1.75f;

// The isfinite test turns away NaN and infinity; both bounds themselves are accepted.
bool PlausibleHeight(float height_m) {
  return std::isfinite(height_m) && height_m >= kMinActorHeight_m && height_m <= kMaxActorHeight_m;
}

// "-" for an actor without a name.
const std::string& ShownName(const TakeActorEntry& actor) {
  static const std::string kNone = "-";
  return actor.name.empty() ? kNone : actor.name;
}

}  // namespace

// `total` only decides whether a number is shown, while `count` is the number: a count of 2 with a
// total of 5 gives "label (2)", and a count of 0 still shows "(0)".
std::string CountedLabel(const std::string& label, std::size_t count, std::size_t total) {
  if (total <= 1) return label;
  return label + " (" + std::to_string(count) + ")";
}

// The flags are independent, so several reasons can follow one another in the fixed order below.
// With none set, the first sentence stands alone, without a trailing line break.
std::string OutOfDateText(const OutdatedResult& result) {
  std::string text = Translate("Out of date: retarget it again to bring it up to date.");
  const std::pair<bool, const char*> reasons[] = {
      {result.actor_changed, "The actor performance was solved again since."},
      {result.clip_changed, "The clip file changed since."},
      {result.rig_changed, "The character's rig changed since."},
      {result.options_changed, "The take was processed with other options since."},
  };
  for (const auto& [set, reason] : reasons) {
    if (!set) continue;
    text += '\n';
    text += Translate(reason);
  }
  return text;
}

// NaN is tested first because every comparison with it is false, so std::clamp would hand it
// straight back. Infinity needs no case of its own: it becomes 3.0 or, when negative, 0.5.
float ClampActorHeight(float height_m) {
  if (std::isnan(height_m)) return kDefaultActorHeight_m;
  return std::clamp(height_m, kMinActorHeight_m, kMaxActorHeight_m);
}

float TakeActorHeight(const std::vector<std::shared_ptr<const ActorProfile>>& profiles,
                      const TakeActorEntry& actor) {
  const std::shared_ptr<const ActorProfile> profile = FindActorProfile(profiles, actor);
  if (profile != nullptr && profile->measured_height_m > 0.0f &&
      PlausibleHeight(profile->measured_height_m)) {
    return profile->measured_height_m;
  }
  // The range is tested on the sum, not on the entered height: 1.80 gives 1.85, 180 gives 180.05
  // and falls through to 1.75, and 2.97 is refused too because 3.02 is above the limit.
  if (profile != nullptr && profile->height_m > 0.0f &&
      PlausibleHeight(profile->height_m + 0.05f)) {
    return profile->height_m + 0.05f;
  }
  return kDefaultActorHeight_m;
}

// A project without a profile list gets the same default as an actor without a profile. The local
// `profiles` holds the list while the other overload reads it.
float TakeActorHeight(const ProjectController& project, const TakeActorEntry& actor) {
  const auto profiles = project.actor_profiles();
  if (profiles == nullptr) return kDefaultActorHeight_m;
  return TakeActorHeight(*profiles, actor);
}

std::filesystem::path ExportsFolder(const ProjectController& project) {
  return project.ProjectPath() / "exports";
}

// Index 0 adds no number, and later ones count from 1: take "walk" with character "hero" gives
// "walk_hero" for index 0 and "walk_hero_2" for index 1.
std::string ExportName(const TakeInfo& take,
                       std::size_t actor_index,
                       const std::string& character) {
  std::string name = take.name + "_" + character;
  if (actor_index > 0) name += "_" + std::to_string(actor_index + 1);
  return name;
}

// Take and actor are filled in even when the row opens nothing, so callers must look at `kind` (or
// an empty `key`) to tell. For take "walk", actor index 1 and character "hero", the key is
// "walk#2#offline:hero".
RowResult ResultOfRow(const LibraryRow& row) {
  RowResult result;
  result.take = row.take;
  result.actor = row.actor;
  const auto character = [&](const std::string& id, const std::string& rig) {
    result.kind = RowResult::Kind::Character;
    result.character_id = id;
    result.rig = rig;
    result.key = ActorKey(*row.take, row.actor->index) + "#offline:" + id;
  };
  const auto live = [&] {
    result.kind = RowResult::Kind::Live;
    result.key = ActorKey(*row.take, row.actor->index) + "#live";
  };
  switch (row.kind) {
    case LibraryRowKind::Character:
      if (row.has_result) character(row.character_id, row.rig);
      break;
    // A take row opens its actor's own character when that has a result and falls back to the live
    // result otherwise. Results of other characters are not considered; they open from their own
    // rows.
    case LibraryRowKind::Take:
      if (HasResultFor(*row.actor, row.actor->character_id)) {
        character(row.actor->character_id, row.actor->rig);
      } else if (!row.actor->live_capture_fbx.empty()) {
        live();
      }
      break;
    case LibraryRowKind::LiveResult:
      if (!row.actor->live_capture_fbx.empty()) live();
      break;
    case LibraryRowKind::Performance:
      break;
  }
  return result;
}

// The comparison is lexical and does not touch the disk, so it cannot stall on a slow folder; two
// different spellings of one folder count as different.
bool IsOpenInPlayer(const PostProcessState* state, const std::filesystem::path& path) {
  if (state == nullptr || !state->open) return false;
  return std::filesystem::path(state->path) == path;
}

std::string OpeningWaitText(const PostProcessState* state) {
  if (state == nullptr || !state->open_waits || state->opening.empty()) return {};
  return FormatTranslated("Opening {}: waiting for its folder to answer",
                          ResultsShownName(std::filesystem::u8path(state->opening)));
}

namespace {

// A take with one actor is named by the take alone; with more, the actor follows, as in "walk ›
// Anna", or "walk › -" when the actor has no name.
std::string DeletionLabel(const TakeInfo& take, const TakeActorEntry& actor) {
  if (take.actors.size() < 2) return take.name;
  return take.name + " \u203A " + ShownName(actor);
}

bool SameActor(const PendingDeletion& deletion, const TakeInfo& take, std::uint64_t index) {
  return deletion.actor_index == index && deletion.take == take.name;
}

// A live result does not count: an actor that has nothing else gives no deletion.
bool HasAnythingProcessed(const TakeActorEntry& actor) {
  return !actor.result_characters.empty() || actor.has_performance;
}

PendingDeletion ActorDeletion(const TakeInfo& take, const TakeActorEntry& actor) {
  PendingDeletion deletion;
  deletion.take = take.name;
  deletion.actor_index = actor.index;
  deletion.results_dir = actor.results_dir;
  deletion.label = DeletionLabel(take, actor);
  return deletion;
}

}  // namespace

// The scan compares take name and actor index but not `character`, so a listed deletion of a
// single character also keeps the whole-actor deletion out.
void AddActorDeletion(std::vector<PendingDeletion>& list,
                      const TakeInfo& take,
                      const TakeActorEntry& actor) {
  if (!HasAnythingProcessed(actor)) return;
  for (const PendingDeletion& deletion : list) {
    if (SameActor(deletion, take, actor.index)) return;
  }
  list.push_back(ActorDeletion(take, actor));
}

// Rows may come in any order and may overlap. Actor deletions are gathered at once, character
// deletions are set aside, and the two are joined at the end.
std::vector<PendingDeletion> CollectDeletions(const std::vector<const LibraryRow*>& rows,
                                              const TaskQueueState& queue) {
  std::vector<PendingDeletion> actors;
  std::vector<PendingDeletion> characters;
  // The actors already deleted whole, so that a selection of every row stays linear.
  std::set<std::pair<std::string_view, std::uint64_t>> whole;
  // The queue is asked once per take; its answer is remembered in one of these two sets, by the
  // take's address.
  std::unordered_set<const TakeInfo*> busy;
  std::unordered_set<const TakeInfo*> idle;
  // The order of the two tests matters: an actor with nothing processed must not enter `whole`,
  // and the insert both records the actor and tells whether it was there already. `whole` keeps
  // views of the take names, so the takes must stay in place during the call.
  const auto add_actor = [&](const TakeInfo& take, const TakeActorEntry& actor) {
    // AddActorDeletion with the look-up in a set.
    if (!HasAnythingProcessed(actor) || !whole.insert({take.name, actor.index}).second) return;
    actors.push_back(ActorDeletion(take, actor));
  };
  // Shortcut for neighbouring rows of one idle take, which skip both set look-ups.
  const TakeInfo* last_idle = nullptr;
  for (const LibraryRow* row : rows) {
    const TakeInfo& take = *row->take;
    if (&take != last_idle && busy.count(&take) != 0) continue;
    if (&take != last_idle && idle.count(&take) == 0) {
      if (queue.FindForTake(take.path) != nullptr) {
        busy.insert(&take);
        continue;
      }
      idle.insert(&take);
    }
    last_idle = &take;
    switch (row->kind) {
      case LibraryRowKind::Take:
        for (const TakeActorEntry& actor : take.actors) add_actor(take, actor);
        break;
      case LibraryRowKind::Performance:
        add_actor(take, *row->actor);
        break;
      case LibraryRowKind::Character:
        // Covered already by its actor's deletion (which comes first in row order), or kept
        // for the check below.
        if (row->has_result && whole.count({take.name, row->actor->index}) == 0) {
          PendingDeletion deletion;
          deletion.take = take.name;
          deletion.actor_index = row->actor->index;
          deletion.results_dir = row->actor->results_dir;
          deletion.character = row->character_id;
          deletion.label = DeletionLabel(take, *row->actor) + " \u203A " + row->label;
          characters.push_back(std::move(deletion));
        }
        break;
      case LibraryRowKind::LiveResult:
        break;
    }
  }
  // `whole` is complete only now. A character row met before its actor's take or performance row
  // passed the earlier test and is dropped here, so no character is listed beside the deletion of
  // its whole actor.
  for (PendingDeletion& deletion : characters) {
    if (whole.count({deletion.take, deletion.actor_index}) != 0) continue;
    actors.push_back(std::move(deletion));
  }
  return actors;
}

// Posts once per element, so the list should hold each take once, as DistinctTakes returns it.
void PostTakeRatings(const std::vector<const TakeInfo*>& takes,
                     ProjectController& project,
                     int rating) {
  for (const TakeInfo* take : takes) {
    project.Post(ProjectSetTakeRatingCommand{take->name, rating});
  }
}

// Takes are told apart by address, not by name, so the rows must all point into the same take
// list.
std::vector<const TakeInfo*> DistinctTakes(const std::vector<const LibraryRow*>& rows) {
  std::vector<const TakeInfo*> takes;
  std::unordered_set<const TakeInfo*> seen;
  for (const LibraryRow* row : rows) {
    // Rows of one take follow one another: most need no look-up.
    if (!takes.empty() && takes.back() == row->take) continue;
    if (seen.insert(row->take).second) takes.push_back(row->take);
  }
  return takes;
}

}  // namespace quorvel
