/*
 * Builds the flat list of rows that the Library shows as a tree, and answers questions about its
 * takes and actors. BuildLibraryRows filters the takes, then adds the rows of each open take actor
 * by actor, with `depth` giving the indentation. Row ids are hashes of name-made keys, so the same
 * names give the same id in the next frame, and RowIds resolves clashes within one build. Rows
 * hold pointers into the takes passed in, so that list must neither change nor go away while they
 * are in use.
 */
#include "ui/postprocess/LibraryRows.h"

#include "app/toolkit/Translation.h"

#include <algorithm>
#include <cctype>
#include <unordered_set>

namespace quorvel {
namespace {

// Returns null when the result is not listed as outdated; otherwise the pointer leads into `actor`
// and lives no longer than it.
const OutdatedResult* OutdatedFor(const TakeActorEntry& actor, const std::string& character_id) {
  for (const OutdatedResult& result : actor.outdated) {
    if (result.character_id == character_id) return &result;
  }
  return nullptr;
}

// Whether `needle` (already lower-cased) occurs in `text` with its ASCII letters lower-cased.
bool ContainsFolded(const std::string& text, const std::string& needle) {
  if (needle.size() > text.size()) return false;
  const auto fold = [](char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  };
  const auto found =
      std::search(text.begin(), text.end(), needle.begin(), needle.end(), [&](char a, char b) {
        return fold(a) == b;
      });
  return found != text.end();
}

// Gives out the ids of one frame's rows, each only once.
class RowIds {
 public:
  explicit RowIds(std::size_t expected) { used_.reserve(expected); }
  // The first row to ask for an id gets the plain hash; a later row with the same id is hashed
  // again with 1, 2 and so on until one is free. Which row keeps the plain id thus depends on the
  // order of the calls. Each try starts from a copy of `key`, so suffixes do not pile up.
  ImGuiID Take(RowKeyHash key) {
    ImGuiID id = key.Id();
    // The suffix cannot occur in a name-made key, so a re-hashed key never equals a real one.
    for (std::uint64_t n = 1; !used_.insert(id).second; ++n) {
      id = RowKeyHash(key).Add("#\x1f").AddNumber(n).Id();
    }
    return id;
  }

 private:
  std::unordered_set<ImGuiID> used_;
};

}  // namespace

bool HasResultFor(const TakeActorEntry& actor, const std::string& character_id) {
  const auto& results = actor.result_characters;
  return std::find(results.begin(), results.end(), character_id) != results.end();
}

// Index 0 of take "walk" gives "walk" and index 1 gives "walk#2". The same string is looked up in
// `collapsed_actors`, so a change of form would lose the collapsed state kept there.
std::string ActorKey(const TakeInfo& take, std::size_t actor_index) {
  if (actor_index == 0) return take.name;
  return take.name + "#" + std::to_string(actor_index + 1);
}

// Must feed the same bytes as ActorKey writes. The hash advances byte by byte, so adding "walk",
// "#" and "2" separately equals hashing "walk#2" whole.
RowKeyHash ActorKeyHash(const TakeInfo& take, std::size_t actor_index) {
  RowKeyHash hash;
  hash.Add(take.name);
  if (actor_index != 0) hash.Add("#").AddNumber(actor_index + 1);
  return hash;
}

std::string CharacterLabel(const TakeActorEntry& actor) {
  if (!actor.character_name.empty()) return actor.character_name;
  if (actor.rig.empty()) return Translate("Default (Quor)");
  return actor.rig;
}

namespace {

// The character row of `actor` without its id.
LibraryRow CharacterRowOf(const TakeInfo& take,
                          const TakeActorEntry& actor,
                          const ProjectCharacters& characters) {
  LibraryRow row;
  row.kind = LibraryRowKind::Character;
  row.take = &take;
  row.actor = &actor;
  row.character_id = actor.character_id;
  row.label = CharacterLabel(actor);
  row.rig = actor.rig;
  row.has_result = HasResultFor(actor, actor.character_id);
  row.outdated = OutdatedFor(actor, actor.character_id);
  for (const CharacterEntry& character : characters.characters) {
    if (character.info.id != actor.character_id) continue;
    row.label = character.info.name;
    row.rig_usable = character.usable;
    break;
  }
  return row;
}

}  // namespace

// Uses the same key as BuildLibraryRows does for the actor's own character, so both give the same
// id, except where the list had to hash it again to resolve a clash.
LibraryRow MakeCharacterRow(const TakeInfo& take,
                            const TakeActorEntry& actor,
                            const ProjectCharacters& characters) {
  LibraryRow row = CharacterRowOf(take, actor, characters);
  row.id = ActorKeyHash(take, actor.index).Add("#character:").Add(actor.character_id).Id();
  return row;
}

// Actors are told apart by address, so all rows must come from one take list. Selecting a take row
// together with rows below it still gives each actor once.
std::vector<TakeActorPair> SelectedTakeActors(const std::vector<const LibraryRow*>& rows) {
  std::vector<TakeActorPair> pairs;
  // Pairs already listed, so that Ctrl+A over thousands of rows stays linear.
  std::unordered_set<const TakeActorEntry*> seen;
  const auto add = [&](const TakeInfo* take, const TakeActorEntry* actor) {
    // Rows of one actor follow one another: most need no look-up.
    if (!pairs.empty() && pairs.back().second == actor) return;
    if (seen.insert(actor).second) pairs.emplace_back(take, actor);
  };
  for (const LibraryRow* row : rows) {
    if (row->kind == LibraryRowKind::Take) {
      for (const TakeActorEntry& actor : row->take->actors) add(row->take, &actor);
    } else {
      add(row->take, row->actor);
    }
  }
  return pairs;
}

bool PassesFilters(const TakeInfo& take, const LibraryFilters& filters) {
  if (filters.good_only && take.rating != 1) return false;
  if (filters.hide_ng && take.rating == 2) return false;
  // A take counts as processed only when every actor has a result; with one of two actors done it
  // still passes. An empty actor list makes all_of true, so such a take is left out.
  if (filters.unprocessed_only &&
      std::all_of(take.actors.begin(), take.actors.end(), [](const TakeActorEntry& actor) {
        return !actor.result_characters.empty();
      })) {
    return false;
  }
  if (filters.search.empty()) return true;
  // The search text is folded once here, as ContainsFolded requires. It is matched as one piece,
  // spaces included, and a match in any single field is enough.
  std::string needle(filters.search);
  for (char& c : needle) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ContainsFolded(take.name, needle) || ContainsFolded(take.note, needle)) return true;
  for (const TakeActorEntry& actor : take.actors) {
    if (ContainsFolded(actor.name, needle) || ContainsFolded(actor.character_name, needle) ||
        ContainsFolded(actor.rig, needle)) {
      return true;
    }
  }
  return false;
}

// One actor with a result is enough when the take has neither a live capture nor 2D keypoints.
bool TakeCanOpen(const TakeInfo& take) {
  if (take.has_live_capture || take.has_keypoints2d) return true;
  return std::any_of(take.actors.begin(), take.actors.end(), [](const TakeActorEntry& actor) {
    return !actor.result_characters.empty();
  });
}

std::vector<LibraryRow> BuildLibraryRows(
    const std::vector<TakeInfo>& takes,
    const ProjectCharacters& characters,
    const LibraryFilters& filters,
    const std::set<std::string, std::less<>>& expanded_takes,
    const std::set<std::string, std::less<>>& collapsed_actors) {
  std::vector<LibraryRow> rows;
  rows.reserve(takes.size());
  RowIds ids(takes.size());
  // Walks the list backwards, so the order on screen is the reverse of the order of `takes`;
  // nothing is sorted here.
  for (auto it = takes.rbegin(); it != takes.rend(); ++it) {
    const TakeInfo& take = *it;
    if (!take.complete || !PassesFilters(take, filters)) continue;
    // A take, live-result or performance row.
    const auto add = [&](LibraryRowKind kind, const TakeActorEntry& actor, int depth, ImGuiID id) {
      LibraryRow row;
      row.kind = kind;
      row.take = &take;
      row.actor = &actor;
      row.depth = depth;
      row.id = id;
      rows.push_back(std::move(row));
    };
    // A take row stands for its first actor, so a take shown here must have at least one.
    add(LibraryRowKind::Take, take.actors.front(), 0, ids.Take(RowKeyHash().Add(take.name)));
    if (expanded_takes.find(take.name) == expanded_takes.end()) continue;
    for (const TakeActorEntry& actor : take.actors) {
      // Kept as the common start of this actor's row keys. Add changes the hash it is called on,
      // so each row below extends a copy.
      const RowKeyHash key = ActorKeyHash(take, actor.index);
      if (!actor.live_capture_fbx.empty()) {
        add(LibraryRowKind::LiveResult, actor, 1, ids.Take(RowKeyHash(key).Add("#live")));
      }
      // With neither keypoints nor results, the actor shows its live result at most.
      if (!take.has_keypoints2d && actor.result_characters.empty()) continue;
      int depth = 1;
      // The performance row is also the parent of the character rows, which move to depth 2 below
      // it. A single actor without a performance has no such row, so its characters sit at depth 1
      // and cannot be collapsed.
      if (take.actors.size() > 1 || actor.has_performance) {
        add(LibraryRowKind::Performance, actor, 1, ids.Take(RowKeyHash(key).Add("#actor")));
        depth = 2;
        if (collapsed_actors.find(ActorKey(take, actor.index)) != collapsed_actors.end()) {
          continue;
        }
      }
      // The actor's own character comes first, whether or not the project still has it.
      LibraryRow own = CharacterRowOf(take, actor, characters);
      own.depth = depth;
      own.id = ids.Take(RowKeyHash(key).Add("#character:").Add(actor.character_id));
      rows.push_back(std::move(own));
      for (const CharacterEntry& character : characters.characters) {
        // Its row was added above; a second one would repeat the key and be given a different id.
        if (character.info.id == actor.character_id) continue;
        LibraryRow row;
        row.kind = LibraryRowKind::Character;
        row.take = &take;
        row.actor = &actor;
        row.depth = depth;
        row.character_id = character.info.id;
        row.label = character.info.name;
        row.rig = character.info.rig;
        row.has_result = HasResultFor(actor, character.info.id);
        row.rig_usable = character.usable;
        row.outdated = OutdatedFor(actor, character.info.id);
        row.id = ids.Take(RowKeyHash(key).Add("#character:").Add(character.info.id));
        rows.push_back(std::move(row));
      }
    }
  }
  return rows;
}

}  // namespace quorvel
