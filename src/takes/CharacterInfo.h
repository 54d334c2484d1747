// One character of a project: what an actor's motion is put on. The two built-in characters
// and the project's own (one file each in characters/) share this form.
#pragma once

#include <string>

namespace quorvel {

struct CharacterInfo {
  // Unique key; the file characters/<id>.json of a project character. "default" and "quorl"
  // are the built-in characters.
  std::string id;
  // Display name.
  std::string name;
  // Name of the rig: the stem of an FBX file; empty means the built-in default rig file.
  std::string rig;

  bool operator==(const CharacterInfo&) const = default;
};

}  // namespace quorvel
