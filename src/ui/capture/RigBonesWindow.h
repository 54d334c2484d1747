// The rig bones editor: for a character imported from an FBX file, which joint of its rig plays
// each joint of the standard skeleton (the slots). It starts from the joint map saved beside the
// rig, else from the guess made from the joint names; the user corrects it slot by slot on three
// tabs (body, left hand, right hand) and "Apply" posts the whole answer to the project, which
// stores what differs from the guess and reloads the characters. End joints the app can make may
// stay empty; any other empty slot, and a rig joint chosen for two slots, is flagged.
//
// A floating window owned and drawn by the Actors window, never offered for the built-in
// characters. While the user points at a rig joint here its name goes into the shared joint
// marker, which the scene marks on the character; the marker is emptied every frame.
//
// Thread safety: GUI thread only; the bones data is a shared constant object of the project.
#pragma once

#include "app/toolkit/JointMarker.h"
#include "project/ProjectCharacters.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

class ProjectController;

// Slot (standard joint name) to the rig joint that plays it; an empty optional is "no joint".
using WorkingJointMap = std::map<std::string, std::optional<std::string>>;

// For every slot: the saved entry when there is one (a saved null stays "no joint"), else the
// guessed joint, else "no joint".
WorkingJointMap BuildWorkingJointMap(const RigBones& bones);

// The slots of `map` that no rig joint plays and that the app cannot make, in slot order: the
// bones both the Actors window and this window report as not found.
std::vector<std::string> MissingSlots(const RigBones& bones, const WorkingJointMap& map);

// The bones of `character` not found in the joint map the project stores; without bones data,
// the joints the project's inspection did not find.
std::vector<std::string> StoredMissingBones(const CharacterEntry& character);

// "5 bones not found: Neck, Head, LeftArm and 2 more": how many bones `missing` holds, the first
// three by name; translated.
std::string BonesNotFoundText(const std::vector<std::string>& missing);

// Why the rig of `character` cannot be used, for the tooltip of the warning beside it: "The rig
// cannot be used", then a line each for what its inspection said, the bones not found
// (`missing`, when any) and the rig file (unless what was said names it); translated.
std::string UnusableRigText(const CharacterEntry& character,
                            const std::vector<std::string>& missing);

// The tab a slot is listed on. Finger joints ("Hand" directly followed by a finger name) go to
// the hand of their side; everything else, the wrists included, is body.
enum class SlotGroup { kBody, kLeftHand, kRightHand };
SlotGroup SlotGroupOf(std::string_view slot);

// Whether `name` holds `filter`, with ASCII letters compared case-blind and every other byte as
// it is (a UTF-8 sequence must match exactly). An empty filter matches everything.
bool JointFilterMatches(std::string_view name, std::string_view filter);

class RigBonesWindow {
 public:
  // `project` outlives the window; `joint_marker` may be null.
  RigBonesWindow(ProjectController* project, std::shared_ptr<JointMarker> joint_marker);

  // Starts editing `character`: nothing for a built-in character or one without bones data.
  void Open(const CharacterEntry& character);
  // Draws the window for this frame with the latest characters snapshot; call every frame.
  void Render(const ProjectCharacters& characters);

  bool IsOpen() const { return open_; }
  // The character's bones not found in its current joint map: the one being edited here, while
  // this window edits that character; else the one the project stores. Without bones data, the
  // joints the project's inspection did not find.
  std::vector<std::string> MissingBones(const CharacterEntry& character) const;
  const std::string& CharacterId() const { return character_id_; }

 private:
  void RenderSlotTable(SlotGroup group);
  void RenderJointCombo(std::size_t slot_index);
  bool SetByUser(const std::string& slot) const;

  ProjectController* project_;
  std::shared_ptr<JointMarker> joint_marker_;
  bool open_ = false;
  std::string character_id_;
  std::string rig_file_name_;
  std::shared_ptr<const RigBones> bones_;
  WorkingJointMap working_;
  std::string filter_;
  // The stored joint map's missing bones of the last character asked for, by its bones snapshot
  // (the project replaces it whole on a change): the Actors window asks every frame.
  mutable std::shared_ptr<const RigBones> stored_missing_of_;
  mutable std::vector<std::string> stored_missing_;
};

}  // namespace quorvel
