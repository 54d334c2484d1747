// The Actors window of the actor workspace: the "Character" panel picks the project's character,
// says whether its rig can be used and why not, renames or removes it (never a built-in one),
// imports an FBX rig as a new character and opens the rig bones editor, which it owns and draws;
// the "Actors" panel lists the measured actors, marks those chosen for capture, and renames (in
// an editor window per actor) or deletes each one.
//
// The window holds no project data of its own: each frame it reads the project controller's
// snapshots, and every change is a command posted to the controller. Actor rows follow the
// order of the snapshot's profile list.
//
// Thread safety: GUI thread only; snapshots are loaded once per frame and only read.
#pragma once

#include "app/toolkit/JointMarker.h"
#include "app/toolkit/UiWindow.h"
#include "core/ActorProfile.h"
#include "ui/capture/ActorEditor.h"
#include "ui/capture/RigBonesWindow.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvel {

class ProjectController;
struct CharacterEntry;
struct ProjectCharacters;

class ActorsWindow : public UiWindow {
 public:
  // `project` outlives the window; `joint_marker` (may be null) is handed to the bones editor.
  ActorsWindow(ProjectController* project, std::shared_ptr<JointMarker> joint_marker);
  ~ActorsWindow() override;

  bool IsClosable() const override { return true; }

  const RigBonesWindow& RigBones() const { return rig_bones_; }

 protected:
  void OnRender(const UiFrame& frame) override;
  // The character name being typed, the actors' editors and the deletions waiting were of the
  // other project's characters and actors.
  void OnProjectChanged() override;
  int WindowFlags() const override { return 0; }
  bool HasPadding() const override { return true; }

 private:
  struct ActorRow {
    std::shared_ptr<const ActorProfile> profile;
    ActorEditor editor;
    bool delete_confirmed = false;
    bool save_requested = false;
  };

  void RenderCharacterPanel();
  void RenderCharacterRows(const std::shared_ptr<const ProjectCharacters>& characters_snapshot);
  void RenderCharacterName(const CharacterEntry& selected);
  void RenderActorList();
  void RenderActorRow(ActorRow& row, bool chosen);

  ProjectController* project_;
  std::string name_;
  bool name_active_ = false;
  std::string name_owner_;
  RigBonesWindow rig_bones_;
  int seen_import_count_ = 0;
  std::unordered_map<std::string, std::unique_ptr<ActorRow>> rows_;
  std::vector<std::string> to_delete_;
  std::set<std::string> deleted_;
  // Failures of actor and character commands up to this serial are not shown: met before the
  // window's last save or import (or before the window).
  std::uint64_t failure_floor_ = 0;
  // The characters shown when Import FBX was last pressed: the import refusal they hold is older
  // than that import, and is no more shown. Held, so that no later snapshot takes its address.
  std::shared_ptr<const ProjectCharacters> import_floor_;
};

}  // namespace quorvel
