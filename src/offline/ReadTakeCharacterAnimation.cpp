/*
 * Tries the character's own folder, then the offline folder itself.
 */
#include "offline/ReadTakeCharacterAnimation.h"

#include "takes/CharacterAnimationFiles.h"
#include "takes/TakeLayout.h"

namespace quorvel {

std::optional<CharacterPerformance> ReadTakeCharacterAnimation(const std::filesystem::path& results,
                                                               const std::string& character_id) {
  // Only an empty result falls through; an exception from a damaged file skips the older
  // animation.
  if (auto animation = ReadCharacterPerformance(TakeCharacterResultsDir(results, character_id))) {
    return animation;
  }
  return ReadCharacterPerformance(TakeOfflineDir(results));
}

}  // namespace quorvel
