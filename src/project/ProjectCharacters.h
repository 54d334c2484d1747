// The characters of the open project as the project controller publishes them: the built-in
// characters first, then the project's own, each with the state of its rig, plus the selection
// and what the last rig import did.
#pragma once

#include "takes/CharacterInfo.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// The bone data of one rig, for the rig bones editor and the set-rig-bones command.
struct RigBones {
  // The rig's joint names in joint order, and per joint its depth (0 without a parent).
  std::vector<std::string> joint_names;
  std::vector<int> joint_depths;
  // The canonical joint names of the standard skeleton, and per one whether it is an end joint.
  std::vector<std::string> standard_joints;
  std::vector<bool> end_joints;
  // The automatic joint map, standard joint to rig joint.
  std::map<std::string, std::string> guessed_map;
  // The joint map saved beside the rig: standard joint to rig joint, or explicitly none.
  std::map<std::string, std::optional<std::string>> saved_map;
  std::vector<std::string> unplayed_joints;
};

// One character with the state of its rig.
struct CharacterEntry {
  CharacterInfo info;
  // The rig file it resolves to.
  std::filesystem::path rig_path;
  // The rig was inspected and can drive the standard skeleton.
  bool usable = false;
  std::vector<std::string> missing_joints;
  // Why the rig is not usable; empty otherwise.
  std::string message;
  // RigSignature of the standard skeleton as the rig plays it, when usable.
  std::string rig_signature;
  // Null when the rig could not be loaded.
  std::shared_ptr<const RigBones> bones;
};

// Whether the id is one of the built-in characters every project has ("default", "quorl"):
// they are never renamed, removed or given a joint map, and a character id copied into a new
// project survives only if it is one of them.
bool IsBuiltinCharacterId(const std::string& id);

struct ProjectCharacters {
  std::vector<CharacterEntry> characters;
  std::string selected_id;
  // The error of the rig import that produced this value, else empty.
  std::string import_error;
  // The character most recently added by a rig import, and how many imports added one.
  std::string added_id;
  int added_serial = 0;

  // The entry whose id is `selected_id`; else the first entry; else a shared empty entry.
  // A pure function of the value: any thread.
  const CharacterEntry& SelectedCharacter() const;
  // The first entry whose id is exactly `id` ("default" for an empty id); null when none is.
  // A pure function of the value: any thread.
  const CharacterEntry* FindCharacter(const std::string& id) const;
};

}  // namespace quorvel
