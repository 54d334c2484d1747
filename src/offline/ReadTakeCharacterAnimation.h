// Finding a character's animation in a take's or clip's results: the character's own folder
// first, else the older single-character animation in the offline folder, which then stands
// for every character. The export job and the opening of results for playback read through it.
//
// Thread safety: no state; each call belongs to the thread that makes it.
#pragma once

#include "skeleton/CharacterPerformance.h"

#include <filesystem>
#include <optional>
#include <string>

namespace quorvel {

// `results` is an actor's or an imported clip's results folder (ActorResultsPath). None when
// neither offline/characters/<id> (id "default" when empty) nor offline itself holds an
// animation. Passes on the animation reader's errors for a damaged file, and
// std::invalid_argument for a character id that is not a plain file name.
std::optional<CharacterPerformance> ReadTakeCharacterAnimation(const std::filesystem::path& results,
                                                               const std::string& character_id);

}  // namespace quorvel
