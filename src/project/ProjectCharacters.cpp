#include "project/ProjectCharacters.h"

#include <algorithm>
#include <string>

namespace quorvel {

bool IsBuiltinCharacterId(const std::string& id) { return id == "default" || id == "quorl"; }

const CharacterEntry& ProjectCharacters::SelectedCharacter() const {
  // A function-local static is created once, thread-safely.
  static const CharacterEntry kNone;
  const auto it = std::find_if(characters.begin(), characters.end(), [&](const CharacterEntry& e) {
    return e.info.id == selected_id;
  });
  if (it != characters.end()) return *it;
  return characters.empty() ? kNone : characters.front();
}

const CharacterEntry* ProjectCharacters::FindCharacter(const std::string& id) const {
  // A capture actor without a character drives the built-in default one.
  const std::string wanted = id.empty() ? std::string("default") : id;
  const auto it = std::find_if(characters.begin(), characters.end(), [&](const CharacterEntry& e) {
    return e.info.id == wanted;
  });
  return it == characters.end() ? nullptr : &*it;
}

}  // namespace quorvel
