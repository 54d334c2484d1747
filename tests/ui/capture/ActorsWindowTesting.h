// A test host for the Actors window and its rig bones editor: the real project controller on a
// folder of the test with made-up characters and actor profiles set through the test access,
// the shared joint marker, and both windows placed side by side at fixed spots. Also the bones
// data of a synthetic rig, built the way the project builds it, and characters whose rigs
// cannot be used.
#pragma once

#include "app/toolkit/UiFrame.h"
#include "project/ProjectCharacters.h"
#include "project/ProjectController.h"
#include "skeleton/CanonicalJoints.h"
#include "skeleton/JointMatching.h"
#include "skeleton/RigCheck.h"
#include "support/ProjectControllerTesting.h"
#include "support/SyntheticRig.h"
#include "support/TempDir.h"
#include "support/UiHarness.h"
#include "ui/capture/ActorsWindow.h"
#include "ui/capture/PinnedWindow.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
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

// A character "hero" whose rig cannot be used, and why: what the rig's inspection said and the
// joints it did not find (there are no bones data), and the lines the warning's tooltip gives
// after "The rig cannot be used".
struct UnusableRigCase {
  std::string label;
  std::string message;
  std::vector<std::string> missing;
  std::string reason;

  CharacterEntry Character() const {
    CharacterEntry hero = MakeCharacter("hero", nullptr, false);
    hero.message = message;
    hero.missing_joints = missing;
    return hero;
  }
};

inline void PrintTo(const UnusableRigCase& c, std::ostream* os) { *os << c.label; }

inline const std::vector<UnusableRigCase>& UnusableRigCases() {
  static const std::vector<UnusableRigCase> cases = {
      {"RigFileNotFound",
       "rig file not found: /project/rigs/hero.fbx",
       {},
       "rig file not found: /project/rigs/hero.fbx"},
      {"NotAHumanoidRig",
       kNoHipsMessage,
       {},
       std::string(kNoHipsMessage) + "\n/project/rigs/hero.fbx"},
      {"BonesNotFound",
       "",
       {"mixamorig:Neck", "mixamorig:Head", "mixamorig:LeftArm", "mixamorig:RightArm"},
       "4 bones not found: mixamorig:Neck, mixamorig:Head, mixamorig:LeftArm and 1 more\n"
       "/project/rigs/hero.fbx"},
  };
  return cases;
}

// Combos report no label to the harness: the joint combos of the editor's shown tab, in slot
// order, are the wide unlabelled items of its right column. `editor` is the editor's rectangle.
inline std::vector<UiItem> JointCombos(const UiHarness& ui, const ImRect& editor) {
  std::vector<UiItem> found;
  for (const UiItem& item : ui.Items()) {
    if (item.label.empty() && item.id != 0 && editor.Contains(item.rect) &&
        item.rect.Min.x > editor.Min.x + 0.35f * editor.GetWidth() &&
        item.rect.GetWidth() > 0.4f * editor.GetWidth() && item.rect.GetHeight() < 30.0f &&
        item.rect.Min.y > editor.Min.y + 40.0f) {
      found.push_back(item);
    }
  }
  return found;
}

// Shows the tab "Body" (0), "Left hand" (1) or "Right hand" (2): the unlabelled items of the tab
// bar's row, left to right.
inline void ShowTab(UiHarness& ui,
                    int tab,
                    const ImRect& editor,
                    const std::function<void()>& draw) {
  const std::vector<UiItem> combos = JointCombos(ui, editor);
  ASSERT_FALSE(combos.empty());
  std::vector<ImRect> tabs;
  for (const UiItem& item : ui.Items()) {
    if (item.label.empty() && item.id != 0 && editor.Contains(item.rect) &&
        item.rect.Min.y > editor.Min.y + 25.0f && item.rect.Max.y < combos.front().rect.Min.y &&
        item.rect.GetHeight() > 15.0f && item.rect.GetWidth() < 200.0f) {
      tabs.push_back(item.rect);
    }
  }
  ASSERT_EQ(tabs.size(), 3u);
  std::sort(
      tabs.begin(), tabs.end(), [](const ImRect& a, const ImRect& b) { return a.Min.x < b.Min.x; });
  ui.ClickAt(tabs[static_cast<std::size_t>(tab)].GetCenter(), draw);
  ui.Frame(draw);
}

struct ActorsHost {
  // `prepare`, when given, fills the project folder before the controller opens it.
  explicit ActorsHost(const std::function<void(const std::filesystem::path&)>& prepare = {})
      : project(Open(folder / "project", prepare)) {}

  static std::unique_ptr<ProjectController> Open(
      const std::filesystem::path& folder,
      const std::function<void(const std::filesystem::path&)>& prepare) {
    if (prepare) {
      std::filesystem::create_directories(folder);
      prepare(folder);
    }
    return MakeProjectController(folder);
  }

  TempDir folder;
  std::unique_ptr<ProjectController> project;
  std::shared_ptr<JointMarker> marker = std::make_shared<JointMarker>();
  ActorsWindow window{project.get(), marker};
  UiFrame frame = MakeUiFrame(nullptr);

  void Draw() {
    PinWindow(kActorsName, ImVec2(0.0f, 0.0f), ImVec2(560.0f, 790.0f));
    PinWindow(kRigBonesName, ImVec2(600.0f, 0.0f), ImVec2(660.0f, 790.0f));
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
    return TakePosted<T>(*project);
  }
};

}  // namespace quorvel::testing
