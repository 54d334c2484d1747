// The rows of the Library's results tree: every complete take that passes the filters, and
// under an open take, per actor, its live result, its actor performance and one row per
// character of the project. Rows are rebuilt from the published snapshots every frame and point
// into them; their ids are made from names, so a selection survives the rebuild.
//
// Thread safety: pure functions of their arguments, used on the GUI thread (CharacterLabel
// translates, which keeps its cache there).
#pragma once

#include "project/ProjectCharacters.h"
#include "project/TakeInfo.h"

#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel {

enum class LibraryRowKind : std::int32_t {
  Take = 0,
  LiveResult = 1,
  Performance = 2,
  Character = 3
};

struct LibraryRow {
  LibraryRowKind kind = LibraryRowKind::Take;
  // Point into the frame's take list; valid for that frame only.
  const TakeInfo* take = nullptr;
  // For a take row: the take's first actor.
  const TakeActorEntry* actor = nullptr;
  // Indentation: 0 for take rows, 1 or 2 below them.
  int depth = 0;
  // Selection key and ImGui id of the row.
  ImGuiID id = 0;
  // Character rows only.
  std::string character_id;
  std::string label;
  std::string rig;
  bool has_result = false;
  // True when the character is not among the project's characters.
  bool rig_usable = true;
  const OutdatedResult* outdated = nullptr;
};

// 64-bit FNV-1a over key bytes fed piece by piece, folded to 32 bits, so that keys made of
// several parts are hashed without building them.
class RowKeyHash {
 public:
  RowKeyHash& Add(std::string_view part) {
    for (const char c : part) {
      hash_ ^= static_cast<unsigned char>(c);
      hash_ *= 0x100000001b3ull;
    }
    return *this;
  }
  RowKeyHash& AddNumber(std::uint64_t number) { return Add(std::to_string(number)); }
  // The low 32 bits XOR the high 32 bits; 0 becomes 1.
  ImGuiID Id() const {
    const auto id = static_cast<ImGuiID>((hash_ & 0xffffffffull) ^ (hash_ >> 32));
    return id == 0 ? 1u : id;
  }

 private:
  std::uint64_t hash_ = 0xcbf29ce484222325ull;
};

// The id of a row key.
inline ImGuiID RowId(std::string_view key) { return RowKeyHash().Add(key).Id(); }

// The take name for actor 0; the take name, "#" and index + 1 for any other actor.
std::string ActorKey(const TakeInfo& take, std::size_t actor_index);
// The hash of ActorKey, ready for a suffix.
RowKeyHash ActorKeyHash(const TakeInfo& take, std::size_t actor_index);

// Whether the actor's results hold an animation of the character.
bool HasResultFor(const TakeActorEntry& actor, const std::string& character_id);

// The actor's character name; else "Default (Quor)" (translated) when it has no rig name; else
// the rig name.
std::string CharacterLabel(const TakeActorEntry& actor);

// The row of the actor's own character: its label and rig usability from the project's
// character of that id when there is one. Depth is left at 0.
LibraryRow MakeCharacterRow(const TakeInfo& take,
                            const TakeActorEntry& actor,
                            const ProjectCharacters& characters);

// The distinct (take, actor) pairs the rows cover, first met first: a take row covers every
// actor of its take, any other row its own actor.
using TakeActorPair = std::pair<const TakeInfo*, const TakeActorEntry*>;
std::vector<TakeActorPair> SelectedTakeActors(const std::vector<const LibraryRow*>& rows);

// The filters over the take list.
struct LibraryFilters {
  std::string_view search;
  bool good_only = false;
  bool hide_ng = false;
  bool unprocessed_only = false;
};

// Good takes only, hide NG takes, unprocessed only, then the search text, ASCII letters folded,
// as a substring of the take name, its note, or an actor's name, character name or rig name.
bool PassesFilters(const TakeInfo& take, const LibraryFilters& filters);

// Whether a take row can open into results.
bool TakeCanOpen(const TakeInfo& take);

// The rows of the take list, highest take name first: complete takes that pass the filters;
// under a take whose name is in `expanded_takes`, its actors' rows, the character rows of an
// actor whose key is in `collapsed_actors` left out. A row whose id another row of the list
// already has gets its key hashed again with a suffix until the id is free.
std::vector<LibraryRow> BuildLibraryRows(
    const std::vector<TakeInfo>& takes,
    const ProjectCharacters& characters,
    const LibraryFilters& filters,
    const std::set<std::string, std::less<>>& expanded_takes,
    const std::set<std::string, std::less<>>& collapsed_actors);

}  // namespace quorvel
