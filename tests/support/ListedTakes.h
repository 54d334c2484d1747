// Actors of a listed take as the project's take listing describes them, made up for the tests
// of what reads the listing (opening a result, the take's other actors).
#pragma once

#include "project/TakeInfo.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::testing {

// Actor `index` of the take in `take_folder`: its results folder where the listing puts it,
// rig "<character>_rig", and `results` as the characters it has animations for.
inline TakeActorEntry ListedActor(const std::filesystem::path& take_folder,
                                  std::size_t index,
                                  const std::string& name,
                                  const std::string& character,
                                  std::vector<std::string> results) {
  TakeActorEntry actor;
  actor.index = index;
  actor.name = name;
  actor.character_id = character;
  actor.rig = character + "_rig";
  actor.results_dir =
      index == 0 ? take_folder : take_folder / ("actor_" + std::to_string(index + 1));
  actor.result_characters = std::move(results);
  actor.has_character_results = !actor.result_characters.empty();
  return actor;
}

}  // namespace quorvel::testing
