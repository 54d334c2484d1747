/*
 * Builds the player's request entries for an opened actor's companions in one walk over the take,
 * copying the fields of each actor that passes two tests: its position and a result of its own.
 */
#include "ui/postprocess/ListOtherActors.h"

#include <algorithm>

namespace quorvel {

std::vector<PostProcessRequestActor> ListOtherActors(const TakeInfo& take,
                                                     std::size_t actor_index) {
  std::vector<PostProcessRequestActor> others;
  for (std::size_t i = 0; i < take.actors.size(); ++i) {
    if (i == actor_index) continue;
    const TakeActorEntry& actor = take.actors[i];
    const auto& results = actor.result_characters;
    // Results for other characters do not count: an actor with character a and results {b} is
    // skipped.
    if (std::find(results.begin(), results.end(), actor.character_id) == results.end()) continue;
    PostProcessRequestActor other;
    other.results_dir = actor.results_dir.string();
    other.rig = actor.rig;
    other.character = actor.character_id;
    other.actor_name = actor.name;
    other.colour = actor.color;
    other.live_file = actor.live_capture_fbx.string();
    others.push_back(std::move(other));
  }
  return others;
}

}  // namespace quorvel
