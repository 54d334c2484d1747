/*
 * Turns a task's choices into fit options and supplies both solves' settings as value-initialised
 * structs.
 */
#include "offline/OfflineSolveOptions.h"

#include <limits>
#include <stdexcept>
#include <string>

namespace quorvel {

KeypointFitOptions OfflineFitOptions(const OfflineJobOptions& task) {
  // Must come before the narrowing cast below: 2147483647 still passes, while 2147483648 would not
  // fit and could become a negative actor index.
  if (task.actor > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
    throw std::invalid_argument("actor index out of range: " + std::to_string(task.actor));
  }
  KeypointFitOptions options;
  options.actor = static_cast<std::int32_t>(task.actor);
  options.world_correction = task.refloor;
  options.actor_height_m = task.refloor ? task.height_m : 0.0;
  options.fit_hands = task.hands;
  return options;
}

ActorSolveOptions OfflineActorSolveOptions() { return ActorSolveOptions{}; }

CharacterSolveOptions OfflineCharacterSolveOptions() { return CharacterSolveOptions{}; }

}  // namespace quorvel
