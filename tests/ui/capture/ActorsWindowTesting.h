// A test host for the Actors window and its rig bones editor: the real project controller on a
// folder of the test with made-up characters and actor profiles set through the test access,
// the shared joint marker, and both windows placed side by side at fixed spots. Also the bones
// data of a synthetic rig, built the way the project builds it.
#pragma once

#include "app/toolkit/UiFrame.h"
#include "project/ProjectCharacters.h"
#include "project/ProjectController.h"
#include "skeleton/CanonicalJoints.h"
#include "skeleton/JointMatching.h"
#include "support/ProjectControllerTesting.h"
#include "support/SyntheticRig.h"
#include "support/TempDir.h"
#include "ui/capture/ActorsWindow.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace quorvel::testing {

inline constexpr const char* kActorsName = "Actors###actor.actors";
inline constexpr const char* kRigBonesName = "###rig_bones";

// The bones data of a rig: its joints and depths, the canonical slots with the end-joint rule,
// and the guess from the joint names; nothing saved.
inline std::shared_ptr<RigBones> BonesOf(const Skeleton& rig) {
  auto bones = std::make_shared<RigBones>();
  for (std::size_t i = 0; i < rig.JointCount(); ++i) {
    const SkeletonJoint& joint = rig.JointAt(i);
    bones->joint_names.push_back(joint.name);
    bones->joint_depths.push_back(joint.parent >= 0 ? bones->joint_depths[joint.parent] + 1 : 0);
  }
  bones->standard_joints = CanonicalJointTable();
  for (const std::string& slot : bones->standard_joints)
    bones->end_joints.push_back(IsEndJoint(slot));
  for (const auto& [slot, joint] : GuessJointMap(rig)) bones->guessed_map[slot] = joint;
  return bones;
}

// A character of the project with the given rig state.
inline CharacterEntry MakeCharacter(const std::string& id,
                                    std::shared_ptr<const RigBones> bones,
                                    bool usable = true) {
  CharacterEntry entry;
  entry.info.id = id;
  entry.info.name = id == "default" ? "Quor" : "Character " + id;
  entry.info.rig = id;
  entry.rig_path = "/project/rigs/" + id + ".fbx";
  entry.usable = usable;
  entry.bones = std::move(bones);
  return entry;
}

struct ActorsHost {
  TempDir folder;
  std::unique_ptr<ProjectController> project = MakeProjectController(folder / "project");
  std::shared_ptr<JointMarker> marker = std::make_shared<JointMarker>();
  ActorsWindow window{project.get(), marker};
  UiFrame frame = MakeUiFrame(nullptr);

  void Draw() {
    if (ImGui::FindWindowByName(kActorsName) != nullptr) {
      ImGui::SetWindowPos(kActorsName, ImVec2(0.0f, 0.0f), ImGuiCond_Always);
      ImGui::SetWindowSize(kActorsName, ImVec2(560.0f, 790.0f), ImGuiCond_Always);
    }
    if (ImGui::FindWindowByName(kRigBonesName) != nullptr) {
      ImGui::SetWindowPos(kRigBonesName, ImVec2(600.0f, 0.0f), ImGuiCond_Always);
      ImGui::SetWindowSize(kRigBonesName, ImVec2(660.0f, 790.0f), ImGuiCond_Always);
    }
    window.Render(frame);
  }
  std::function<void()> Drawer() {
    return [this] { Draw(); };
  }

  // Publishes the characters with `selected` chosen.
  void SetCharacters(std::vector<CharacterEntry> characters, const std::string& selected) {
    ProjectCharacters value;
    value.characters = std::move(characters);
    value.selected_id = selected;
    ProjectControllerTesting::SetCharacters(*project, std::move(value));
  }

  // The commands of type T posted since the last call (the others are dropped).
  template <typename T>
  std::vector<T> Posted() {
    std::vector<T> found;
    for (ProjectCommand& command : project->DrainForTest()) {
      if (T* c = std::get_if<T>(&command)) found.push_back(std::move(*c));
    }
    return found;
  }
};

}  // namespace quorvel::testing
