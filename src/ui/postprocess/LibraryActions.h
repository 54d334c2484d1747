// The Library's helpers for offline work, playback and deletion that hold no window state: the
// counted labels and out-of-date texts, the actor height the offline options start from, the
// export name and folder, what a row opens and whether the player shows it, the deletions a
// set of rows asks for, and the rating commands.
//
// Thread safety: GUI thread (the texts are translated, and commands are posted from there).
#pragma once

#include "core/ActorProfile.h"
#include "offline/PostProcessState.h"
#include "offline/TaskQueueState.h"
#include "project/ProjectController.h"
#include "ui/postprocess/LibraryRows.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// The label, with " (count)" appended when `total` is above 1.
std::string CountedLabel(const std::string& label, std::size_t count, std::size_t total);

// "Out of date: retarget it again to bring it up to date." and one line per reason set.
std::string OutOfDateText(const OutdatedResult& result);

// The plausible standing heights, in metres, that the world correction can rescale to.
inline constexpr float kMinActorHeight_m = 0.5f;
inline constexpr float kMaxActorHeight_m = 3.0f;
// `height_m` brought into that range; a value that is not a number gives the default 1.75.
float ClampActorHeight(float height_m);

// The height the re-levelling starts from for a take actor: the profile's measured height; else
// its entered height plus 5 cm; else 1.75. A profile height outside 0.5 to 3 m, or not a
// number, counts as missing (a height typed in centimetres would rescale the world a hundred
// times).
float TakeActorHeight(const std::vector<std::shared_ptr<const ActorProfile>>& profiles,
                      const TakeActorEntry& actor);
float TakeActorHeight(const ProjectController& project, const TakeActorEntry& actor);

// The project's "exports" folder.
std::filesystem::path ExportsFolder(const ProjectController& project);
// The take name, "_" and the character id; for an actor past the first, "_" and its number.
std::string ExportName(const TakeInfo& take, std::size_t actor_index, const std::string& character);

// What a row opens.
struct RowResult {
  enum class Kind { None, Character, Live };
  Kind kind = Kind::None;
  const TakeInfo* take = nullptr;
  const TakeActorEntry* actor = nullptr;
  // Character results.
  std::string character_id;
  std::string rig;
  // ActorKey + "#offline:" + the character id, or ActorKey + "#live"; empty for none.
  std::string key;
};
RowResult ResultOfRow(const LibraryRow& row);

// Whether the player has `path` open (compared as filesystem paths).
bool IsOpenInPlayer(const PostProcessState* state, const std::filesystem::path& path);

// While the player's next open waits for its folder to answer, what the Library and the Sequencer
// say: "Opening <take>: waiting for its folder to answer", the take (or file) named as the
// Sequencer names what it plays; empty otherwise.
std::string OpeningWaitText(const PostProcessState* state);

// One deletion waiting for the user's confirmation.
struct PendingDeletion {
  std::string take;
  std::uint64_t actor_index = 0;
  std::filesystem::path results_dir;
  // Set: that character's animation only; empty: everything processed of the actor.
  std::optional<std::string> character;
  std::string label;
};

// Appends the deletion of everything processed of the actor, unless it has nothing processed
// or the list already deletes something of that actor.
void AddActorDeletion(std::vector<PendingDeletion>& list,
                      const TakeInfo& take,
                      const TakeActorEntry& actor);
// The deletions the rows ask for, rows of takes with a pending task left out: actor deletions
// in row order, then character deletions not covered by an actor deletion.
std::vector<PendingDeletion> CollectDeletions(const std::vector<const LibraryRow*>& rows,
                                              const TaskQueueState& queue);

// One rating command per distinct take, first seen first.
void PostTakeRatings(const std::vector<const TakeInfo*>& takes,
                     ProjectController& project,
                     int rating);

// The distinct takes of the rows, first seen first.
std::vector<const TakeInfo*> DistinctTakes(const std::vector<const LibraryRow*>& rows);

}  // namespace quorvel
