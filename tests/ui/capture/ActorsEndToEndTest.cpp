// The Actors window against a real project controller on a temporary project: a rig imported
// through the file dialog (a stand-in zenity first on PATH) whose left hand the guess cannot
// place, its bones set in the editor and applied, the character renamed and removed, and a
// measured actor renamed and deleted, each checked in the project's files.
#include "core/ActorProfile.h"
#include "skeleton/JointMapFile.h"
#include "support/RecordFields.h"
#include "support/RigFbxFile.h"
#include "support/StandInZenity.h"
#include "support/UiHarness.h"
#include "ui/capture/ActorsWindowTesting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::SyntheticRig;
using testing::UiHarness;

constexpr const char* kPaw = "mixamorig:Paw_L";

// The parse throws on a missing, empty or malformed file, so a bad file fails the test instead of
// comparing as empty JSON.
nlohmann::json ReadJson(const fs::path& file) {
  std::ifstream in(file);
  return nlohmann::json::parse(in);
}

TEST(ActorsEndToEndTest, ImportSetBonesRenameRemoveAndEditAnActor) {
  // The synthetic rig with its left hand renamed so that the guess cannot place it.
  const SyntheticRig synthetic;
  const Skeleton base = synthetic.Build();
  const std::string hand = synthetic.NameOf("LeftHand");
  Skeleton rig;
  // Joints are copied in index order, so each parent index still points at the same joint in the
  // new skeleton; only the hand's name differs.
  for (std::size_t i = 0; i < base.JointCount(); ++i) {
    const SkeletonJoint& joint = base.JointAt(i);
    rig.AddJoint(joint.name == hand ? kPaw : joint.name, joint.parent, joint.rest);
  }
  // Maps each canonical slot to the joint name the rig really has, so the hand's entry must follow
  // the rename.
  std::map<std::string, std::string> truth = synthetic.CanonicalNames();
  truth["LeftHand"] = kPaw;
  const ResolvedJointMap guess = GuessJointMap(rig);
  std::vector<std::string> flagged;
  // The slots to set by hand are worked out from the guess itself: those it left out, except end
  // joints. An empty list would leave the editing loop below with nothing to do, hence the
  // assertion.
  for (const std::string& slot : CanonicalJointTable()) {
    if (guess.count(slot) == 0 && !IsEndJoint(slot)) flagged.push_back(slot);
  }
  ASSERT_FALSE(flagged.empty());

  testing::TempDir files;
  const std::string fbx = testing::WriteRigFbx(files, "critter.fbx", rig);
  testing::StandInFolderPicker picker;
  picker.Answer(fbx);

  ActorProfile ann;
  ann.id = "a1";
  ann.name = "Ann";
  ann.schema_version = "1";
  ann.keypoint_topology = "halpe26";
  ann.height_m = 1.7f;
  ann.measured_height_m = 1.68f;
  ann.bone_lengths_m = {{"head", 0.2f}, {"left_thigh", 0.42f}};
  ann.created_at = "2026-12-01T10:00:00Z";
  testing::ActorsHost host([&](const fs::path& project) {
    fs::create_directories(project / "actors");
    testing::WriteFile(project / "actors" / "a1.json", ActorProfileToJson(ann).dump(2));
  });
  const fs::path actor_file = host.project->ProjectPath() / "actors" / "a1.json";
  // Read before the controller starts, so the later comparison is against the file as it was first
  // written.
  const nlohmann::json ann_before = ReadJson(actor_file);
  host.project->Start();

  UiHarness ui;
  ui.Frames(2, host.Drawer());
  ASSERT_TRUE(ui.Click("Import FBX...", host.Drawer()));
  ASSERT_TRUE(ui.FramesUntil(host.Drawer(), [&] { return host.window.RigBones().IsOpen(); }));
  // The critter reference points into this list, so the list is kept in a local. The id and rig
  // path are copied because they are needed after the character has been renamed and removed.
  const auto characters = host.project->characters();
  const CharacterEntry& critter = characters->SelectedCharacter();
  EXPECT_EQ(critter.info.name, "critter");
  EXPECT_FALSE(critter.usable);
  EXPECT_EQ(host.window.RigBones().CharacterId(), critter.info.id);
  const std::string critter_id = critter.info.id;
  const fs::path rig_path = critter.rig_path;

  // Each flagged slot set on its tab by filter and click.
  ui.Frames(2, host.Drawer());
  const ImGuiWindow* editor = ImGui::FindWindowByName(testing::kRigBonesName);
  ASSERT_NE(editor, nullptr);
  for (const std::string& slot : flagged) {
    const SlotGroup group = SlotGroupOf(slot);
    // A fatal assertion inside the helper only returns from the helper; this wrapper ends the test
    // too, before clicks land on the wrong tab.
    ASSERT_NO_FATAL_FAILURE(
        testing::ShowTab(ui, static_cast<int>(group), editor->Rect(), host.Drawer()));
    // The combos are picked by position: the slot's place among its group's slots, in table order,
    // is taken as its place among the combos on the tab. A slot that is third in its group gives 2
    // and so the third combo. The bound check below stops the test if fewer combos were drawn.
    std::vector<std::string> tab;
    for (const std::string& s : CanonicalJointTable()) {
      if (SlotGroupOf(s) == group) tab.push_back(s);
    }
    const auto at = std::find(tab.begin(), tab.end(), slot) - tab.begin();
    const std::vector<testing::UiItem> combos = testing::JointCombos(ui, editor->Rect());
    ASSERT_LT(static_cast<std::size_t>(at), combos.size());
    ui.ClickAt(combos[static_cast<std::size_t>(at)].rect.GetCenter(), host.Drawer());
    ui.Frame(host.Drawer());
    // Filters by the last five characters of the joint name, so "mixamorig:Paw_L" is found by
    // typing "Paw_L". A name shorter than five would make the offset wrap and substr throw.
    ASSERT_TRUE(
        ui.Type("##filter", truth.at(slot).substr(truth.at(slot).size() - 5), host.Drawer()));
    ui.Frame(host.Drawer());
    ASSERT_TRUE(ui.Click(truth.at(slot), host.Drawer())) << slot;
    ui.Frame(host.Drawer());
  }
  ASSERT_TRUE(ui.Click("Apply", host.Drawer()));
  ASSERT_TRUE(ui.FramesUntil(host.Drawer(), [&] {
    return ui.DrawnText().find("The rig can be used.") != std::string::npos &&
           ui.FindItem("Close") != nullptr;
  })) << ui.DrawnText();
  const std::optional<JointMap> stored = ReadJointMap(JointMapPath(rig_path.string()));
  ASSERT_TRUE(stored.has_value());
  // The stored map must hold the flagged slots alone; a slot that the guess had already placed
  // would break the equality.
  JointMap expected;
  for (const std::string& slot : flagged) expected[slot] = truth.at(slot);
  EXPECT_EQ(*stored, expected);

  // The character renamed, then removed.
  ASSERT_TRUE(ui.Replace("##character_name", "Critter One", host.Drawer()));
  ASSERT_TRUE(ui.FramesUntil(host.Drawer(), [&] {
    return host.project->characters()->SelectedCharacter().info.name == "Critter One";
  }));
  ASSERT_TRUE(ui.Click("\uF2ED", host.Drawer()));
  ui.Frame(host.Drawer());
  ASSERT_TRUE(ui.Click("Remove", host.Drawer()));
  // Matched by id, since the name has changed since the import. The list is fetched anew on each
  // pass to see the removal.
  ASSERT_TRUE(ui.FramesUntil(host.Drawer(), [&] {
    const auto now = host.project->characters();
    return std::none_of(now->characters.begin(), now->characters.end(), [&](const auto& c) {
      return c.info.id == critter_id;
    });
  }));
  ui.Frames(2, host.Drawer());
  EXPECT_FALSE(host.window.RigBones().IsOpen());

  // The measured actor renamed: only the name changes in its file.
  std::vector<testing::UiItem> gears;
  for (const testing::UiItem& item : ui.Items()) {
    if (item.label == "\uF013") gears.push_back(item);
  }
  ASSERT_EQ(gears.size(), 1u);
  ui.ClickAt(gears[0].rect.GetCenter(), host.Drawer());
  ui.Frames(2, host.Drawer());
  ASSERT_TRUE(ui.Replace("##name", "Zed", host.Drawer()));
  ASSERT_TRUE(ui.Click("Save", host.Drawer()));
  // The save shows up on disk some frames after the click, so the file is polled until it has the
  // new name.
  ASSERT_TRUE(ui.FramesUntil(
      host.Drawer(), [&] { return testing::TextOf(ReadJson(actor_file), "name") == "Zed"; }));
  nlohmann::json after = ReadJson(actor_file);
  nlohmann::json before = ann_before;
  // With the name taken out of both, whole-object equality covers every other field, including the
  // height, bone lengths and creation time.
  after.erase("name");
  before.erase("name");
  EXPECT_EQ(after, before);

  // Then deleted.
  std::vector<testing::UiItem> trash;
  for (const testing::UiItem& item : ui.Items()) {
    if (item.label == "\uF2ED") trash.push_back(item);
  }
  // Both buttons carry the same label, so the actor's is picked by its place in the item order and
  // clicked by position.
  ASSERT_EQ(trash.size(), 2u);  // the character's, then the actor's
  ui.ClickAt(trash[1].rect.GetCenter(), host.Drawer());
  ui.Frame(host.Drawer());
  ASSERT_TRUE(ui.Click("Delete", host.Drawer()));
  // A non-fatal check, so the controller is still stopped if the file never goes away.
  EXPECT_TRUE(ui.FramesUntil(host.Drawer(), [&] { return !fs::exists(actor_file); }));
  EXPECT_THAT(ui.DrawnText(), HasSubstr("No actors yet."));
  host.project->Stop();
}

}  // namespace
}  // namespace quorvel
