/*
 * Opens project folders in temporary directories through a ProjectController and checks the
 * character list it publishes: the built-in rigs, the rig files adopted as characters, the
 * selection, and what a missing or incomplete rig leaves in the list. Most tests first put rigs,
 * character files and a config into the project and then call Open(), because the open is what
 * reads them. Where log lines matter, the capture starts before the open, which logs its warnings
 * as it runs. After a command or a reload the tests ask the controller for its list again instead
 * of keeping the earlier one. The last two tests need no folder and check the look-ups of a
 * ProjectCharacters value alone.
 */
#include "ProjectTesting.h"
#include "core/AppConfig.h"
#include "project/ProjectCharacters.h"
#include "project/ProjectController.h"
#include "skeleton/RigInspection.h"
#include "support/LogCapture.h"
#include "support/RigFbxFile.h"
#include "support/SyntheticRig.h"
#include "support/SyntheticSkin.h"
#include "support/TempDir.h"
#include "takes/CharacterFiles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::MakeController;
using ::testing::Not;
using testing::RigSide;
using testing::SyntheticRig;
using testing::TempDir;

// Keeps the published order, so an ElementsAre on the result checks the order of the list as well
// as its members.
std::vector<std::string> Ids(const ProjectCharacters& characters) {
  std::vector<std::string> ids;
  for (const CharacterEntry& e : characters.characters) ids.push_back(e.info.id);
  return ids;
}

// Gives a pointer into the list passed in, or null when no entry has the id. It is good only while
// that list is alive and unchanged, so callers use it before they make the controller publish
// another.
const CharacterEntry* Find(const ProjectCharacters& characters, const std::string& id) {
  for (const CharacterEntry& e : characters.characters) {
    if (e.info.id == id) return &e;
  }
  return nullptr;
}

// The warning of the handless rig, with its reason: the rig's message, else the joints it
// lacks.
std::string HandlessLine(const std::string& rig, const RigReport& report) {
  // The rig's own message wins; the joints are spelled out only when it is empty. Two missing
  // joints A and B then give "missing joints A, B": a space before the first name, a comma before
  // each later one.
  std::string reason = report.error;
  if (reason.empty()) {
    reason = "missing joints";
    for (std::size_t i = 0; i < report.missing.size(); ++i) {
      reason += (i == 0 ? " " : ", ") + report.missing[i];
    }
  }
  return "warning|[ProjectController] character handless: rig " + rig + " is not usable: " + reason;
}

// A project folder beside a folder with the two built-in rigs: the skinned humanoid and a
// taller variant.
class ProjectCharactersTest : public ::testing::Test {
 protected:
  // The body runs after the members below have been set up, so builtin_ already names its folder
  // here.
  ProjectCharactersTest() { testing::WriteBuiltinRigs(builtin_); }

  // A rig file in the project's rigs/.
  void AddRig(const std::string& name, const SyntheticRig& rig = SyntheticRig()) {
    // The rig is written outside the project and then moved in, which needs rigs/ to exist first
    // and both folders to be on one file system.
    const std::string path = testing::WriteRigFbx(rigs_dir_, name, rig.Build());
    fs::create_directories(project_ / "rigs");
    fs::rename(path, project_ / "rigs" / name);
  }

  // Each call makes a new controller on the same folders, so a second one knows of the first only
  // what that one left on disk.
  std::unique_ptr<ProjectController> Open() { return MakeController(project_, builtin_); }

  // The three folders must stay declared above the paths: members are set up in this order, and
  // project_ and builtin_ are built from them.
  TempDir dir_;
  TempDir builtin_dir_;
  TempDir rigs_dir_;
  fs::path project_ = dir_ / "project";
  fs::path builtin_ = builtin_dir_.path();
};

TEST_F(ProjectCharactersTest, AFreshProjectListsTheBuiltInCharactersAndPreviewsTheDefaultRig) {
  auto controller = Open();
  const auto characters = controller->characters();
  EXPECT_THAT(Ids(*characters), ElementsAre("default", "quorl"));
  EXPECT_EQ(characters->selected_id, "default");
  for (const CharacterEntry& e : characters->characters) {
    EXPECT_TRUE(e.usable) << e.info.id << ": " << e.message;
    EXPECT_THAT(e.rig_signature, ::testing::MatchesRegex("[0-9a-f]{16}"));
    // An ASSERT, not an EXPECT, because the next line reads through the pointer.
    ASSERT_NE(e.bones, nullptr);
    EXPECT_THAT(e.bones->unplayed_joints, IsEmpty());
  }
  EXPECT_EQ(characters->characters[0].rig_path, builtin_ / "Quor.fbx");
  EXPECT_EQ(characters->characters[1].rig_path, builtin_ / "Quorl.fbx");
  // The two rigs differ in proportion, so the skeletons they play differ too.
  EXPECT_NE(characters->characters[0].rig_signature, characters->characters[1].rig_signature);

  const auto views = controller->character_views();
  ASSERT_EQ(views->size(), 1u);
  ActorRenderView view = views->front();
  EXPECT_EQ(view.id, "rig");
  ASSERT_NE(view.mesh, nullptr);
  EXPECT_FALSE(view.mesh->vertices.empty());
  // The preview stands in the rest pose of the rig file.
  const SyntheticRig truth;
  // The preview's joints carry the names of the rig file, so each canonical name is translated by
  // NameOf before it is looked for.
  const Skeleton& skeleton = *view.skeleton;
  for (const char* canonical : {"Hips", "LeftHand", "RightFoot", "Head"}) {
    // Without this flag a joint that is missing from the preview would be skipped by the loop and
    // the test would pass without comparing anything.
    bool found = false;
    for (std::size_t i = 0; i < skeleton.JointCount(); ++i) {
      if (skeleton.JointAt(i).name != truth.NameOf(canonical)) continue;
      found = true;
      // isApprox takes its tolerance relative to the length of the vectors: a joint 2 units from
      // the origin may be off by about 0.0002.
      EXPECT_TRUE(view.pose.GlobalPosition(static_cast<std::int32_t>(i))
                      .isApprox(*truth.RestPosition(canonical), 1e-4))
          << canonical;
    }
    EXPECT_TRUE(found) << canonical;
  }
}

TEST_F(ProjectCharactersTest, RigFilesBecomeCharactersInNameOrderOnce) {
  // Added with b before a, so that the expected order cannot come from the order of creation. The
  // file with the upper-case ending becomes no character: "notes" is absent from both lists below.
  AddRig("b.fbx");
  AddRig("a.fbx");
  AddRig("notes.FBX");
  testing::LogCapture log;
  {
    // The inner block ends this controller before the second open, which then has to find the
    // adopted characters in their files.
    auto controller = Open();
    EXPECT_THAT(Ids(*controller->characters()), ElementsAre("default", "quorl", "a", "b"));
    const CharacterEntry* a = Find(*controller->characters(), "a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->info.rig, "a");
    EXPECT_EQ(a->rig_path, project_ / "rigs" / "a.fbx");
    EXPECT_TRUE(a->usable) << a->message;
  }
  EXPECT_TRUE(fs::exists(project_ / "characters" / "a.json"));
  EXPECT_TRUE(fs::exists(project_ / "characters" / "b.json"));
  EXPECT_EQ(log.Count("info|[ProjectController] rig a became character a"), 1);
  // Opening again adopts nothing more.
  auto again = Open();
  EXPECT_THAT(Ids(*again->characters()), ElementsAre("default", "quorl", "a", "b"));
  EXPECT_EQ(log.Count("info|[ProjectController] rig a became character a"), 1);
  // Only a and b have a file; the built-in characters are listed without one in the project.
  EXPECT_EQ(
      std::distance(fs::directory_iterator(project_ / "characters"), fs::directory_iterator()), 2);
}

TEST_F(ProjectCharactersTest, ARigWhoseStemIsAnExistingIdGetsAUniqueId) {
  // The id "hero" is taken by a character that plays another rig, so the rig hero.fbx still has no
  // character of its own. It gets one under "hero_2", and the existing entry keeps its rig.
  SaveCharacterFile(project_, CharacterInfo{"hero", "Hero", "other"});
  AddRig("hero.fbx");
  auto controller = Open();
  const CharacterEntry* adopted = Find(*controller->characters(), "hero_2");
  ASSERT_NE(adopted, nullptr);
  EXPECT_EQ(adopted->info.rig, "hero");
  EXPECT_EQ(Find(*controller->characters(), "hero")->info.rig, "other");
}

TEST_F(ProjectCharactersTest, TheLegacyRigNameSelectsTheCharacterMadeForIt) {
  AppConfig config;
  // The old setting names a rig, not a character, and no character file exists yet. The character
  // has to be made from rig.fbx before the selection can find it; the setting then moves to
  // `character` and `rig` is emptied.
  config.ui_config.rig = "rig";
  testing::WriteProject(project_, config, {}, {});
  AddRig("rig.fbx");
  auto controller = Open();
  EXPECT_EQ(controller->characters()->selected_id, "rig");
  EXPECT_EQ(controller->app_config()->ui_config.character, "rig");
  EXPECT_EQ(controller->app_config()->ui_config.rig, "");
  EXPECT_EQ(controller->characters()->SelectedCharacter().info.id, "rig");
}

TEST_F(ProjectCharactersTest, ACharacterNotListedSelectsDefault) {
  AppConfig config;
  config.ui_config.character = "gone";
  testing::WriteProject(project_, config, {}, {});
  auto controller = Open();
  EXPECT_EQ(controller->characters()->selected_id, "default");
}

TEST_F(ProjectCharactersTest, ADeletedRigFileLeavesTheCharacterListedWithoutPreview) {
  // The character has a file but its rig has none. It stays selected, unlike an id that is not
  // listed at all, which falls back to "default".
  SaveCharacterFile(project_, CharacterInfo{"lost", "Lost", "lost"});
  AppConfig config;
  config.ui_config.character = "lost";
  testing::WriteProject(project_, config, {}, {});
  testing::LogCapture log;
  auto controller = Open();
  const auto characters = controller->characters();
  EXPECT_EQ(characters->selected_id, "lost");
  const CharacterEntry& lost = characters->SelectedCharacter();
  EXPECT_FALSE(lost.usable);
  EXPECT_EQ(lost.message, "rig file not found: " + (project_ / "rigs" / "lost.fbx").string());
  EXPECT_EQ(lost.bones, nullptr);
  EXPECT_THAT(*controller->character_views(), IsEmpty());
  // The path stands twice in the warning: once as the rig in question and once inside the entry's
  // message.
  const std::string rig = (project_ / "rigs" / "lost.fbx").string();
  EXPECT_EQ(log.Count("warning|[ProjectController] character lost: rig " + rig +
                      " is not usable: rig file not found: " + rig),
            1)
      << log.Text();
}

TEST_F(ProjectCharactersTest, ARigThatLoadsButCannotDriveTheSkeletonKeepsItsBones) {
  AddRig("handless.fbx", SyntheticRig().WithoutFingers(RigSide::Left));
  AppConfig config;
  config.ui_config.character = "handless";
  testing::WriteProject(project_, config, {}, {});
  testing::LogCapture log;
  auto controller = Open();
  const CharacterEntry& entry = controller->characters()->SelectedCharacter();
  ASSERT_EQ(entry.info.id, "handless");
  // The expected values come from inspecting the same file, so the test holds the entry to the
  // report and not to a fixed list of joints.
  const RigReport report = InspectRig((project_ / "rigs" / "handless.fbx").string());
  ASSERT_FALSE(report.ok);
  EXPECT_FALSE(entry.usable);
  EXPECT_EQ(entry.missing_joints, report.missing);
  EXPECT_THAT(entry.missing_joints, Not(IsEmpty()));
  EXPECT_EQ(entry.message, report.error);
  EXPECT_EQ(entry.rig_signature, "");
  ASSERT_NE(entry.bones, nullptr);
  // The same rig built in memory gives the joint names in order, to compare with those read from
  // the file.
  const Skeleton rig = SyntheticRig().WithoutFingers(RigSide::Left).Build();
  ASSERT_EQ(entry.bones->joint_names.size(), rig.JointCount());
  for (std::size_t i = 0; i < rig.JointCount(); ++i) {
    EXPECT_EQ(entry.bones->joint_names[i], rig.JointAt(i).name);
    const int parent = rig.JointAt(i).parent;
    // A root has depth 0 and any other joint one more than its parent, so a root, its child and
    // its grandchild have 0, 1 and 2.
    EXPECT_EQ(entry.bones->joint_depths[i], parent < 0 ? 0 : entry.bones->joint_depths[parent] + 1);
  }
  EXPECT_EQ(entry.bones->standard_joints.size(), entry.bones->end_joints.size());
  EXPECT_EQ(entry.bones->guessed_map.at("Hips"), SyntheticRig().NameOf("Hips"));
  // The rig cannot be used but its file loads, so there is still one preview; a rig file that is
  // not found leaves none.
  EXPECT_EQ(controller->character_views()->size(), 1u);
  EXPECT_EQ(log.Count(HandlessLine((project_ / "rigs" / "handless.fbx").string(), report)), 1)
      << log.Text();
}

// A rig that cannot be used is logged once, not again at every rebuild of the character list
// (the project opened again, a character chosen) while its problem stays; another problem is.
TEST_F(ProjectCharactersTest, ARigProblemIsLoggedOnceWhileItStays) {
  AddRig("handless.fbx", SyntheticRig().WithoutFingers(RigSide::Left));
  const fs::path rig = project_ / "rigs" / "handless.fbx";
  // Worked out up front, while the file is still there to inspect; it is removed further down.
  const std::string line = HandlessLine(rig.string(), InspectRig(rig.string()));
  testing::LogCapture log;
  auto controller = Open();
  const CharacterEntry* handless = Find(*controller->characters(), "handless");
  ASSERT_NE(handless, nullptr);
  ASSERT_FALSE(handless->usable);
  // Two occasions to log again follow, a second open and a selection, with the rig unchanged. The
  // count must still be 1 after both.
  controller->OpenProject(project_);
  ProjectCommand select = ProjectSelectCharacterCommand{"handless"};
  controller->HandleCommand(select);
  ASSERT_EQ(controller->characters()->selected_id, "handless");
  EXPECT_EQ(log.Count(line), 1) << log.Text();

  // Removing the file changes the problem from missing joints to a missing file. That is a new
  // line, logged once, while the count of the old one stays at 1.
  fs::remove(rig);
  controller->OpenProject(project_);
  ASSERT_EQ(controller->characters()->SelectedCharacter().message,
            "rig file not found: " + rig.string());
  EXPECT_EQ(log.Count(line), 1) << log.Text();
  EXPECT_EQ(log.Count("warning|[ProjectController] character handless: rig " + rig.string() +
                      " is not usable: rig file not found: " + rig.string()),
            1)
      << log.Text();
}

// A character file that cannot be read is logged once when the project opens, though the open
// reads the folder twice, and it is listed among the open's problems.
TEST_F(ProjectCharactersTest, ADamagedCharacterFileIsLoggedOnceWhenTheProjectOpens) {
  const fs::path file = project_ / "characters" / "broken.json";
  // Valid JSON with an id but nothing that marks it as a character of this format, so the file is
  // refused as a whole.
  testing::WriteFile(file, R"({"id": "broken"})");
  const std::string problem =
      file.string() + ": not a character of this version (quorvel-character/1)";
  testing::LogCapture log;
  auto controller = Open();
  EXPECT_EQ(log.Count("warning|[config] cannot read character " + problem), 1) << log.Text();
  // The problem is listed without the prefix that the log line puts before it.
  EXPECT_THAT(*controller->open_problems(), Contains(problem));
}

TEST_F(ProjectCharactersTest, AddedSerialGrowsOncePerAddedCharacter) {
  auto controller = Open();
  EXPECT_EQ(controller->characters()->added_serial, 0);
  AddRig("a.fbx");
  // Rig and character file are put in place after the open, so the list learns of them only
  // through the reload below.
  SaveCharacterFile(project_, CharacterInfo{"a", "a", "a"});
  // The second argument becomes the import error and the third the added id. A non-empty id takes
  // the serial from 0 to 1.
  controller->LoadCharacters(project_, "", "a");
  EXPECT_EQ(controller->characters()->added_serial, 1);
  EXPECT_EQ(controller->characters()->added_id, "a");
  // A rebuild without an added id (a select, a failed import) keeps both.
  controller->LoadCharacters(project_, "no Hips joint", "");
  EXPECT_EQ(controller->characters()->added_serial, 1);
  EXPECT_EQ(controller->characters()->added_id, "a");
  EXPECT_EQ(controller->characters()->import_error, "no Hips joint");
  // An empty error clears the one before it, whereas an empty added id leaves added_id and
  // added_serial as they were.
  controller->LoadCharacters(project_, "", "");
  EXPECT_EQ(controller->characters()->import_error, "");
}

TEST(ProjectCharactersValueTest, SelectedCharacterFallsBackToTheFirstThenToAnEmptyEntry) {
  ProjectCharacters value;
  value.selected_id = "x";
  // With no characters at all the result is still an entry that can be read: empty id, not usable.
  EXPECT_EQ(value.SelectedCharacter().info.id, "");
  EXPECT_FALSE(value.SelectedCharacter().usable);
  value.characters.resize(2);
  value.characters[0].info.id = "first";
  value.characters[1].info.id = "x";
  EXPECT_EQ(value.SelectedCharacter().info.id, "x");
  value.selected_id = "y";
  EXPECT_EQ(value.SelectedCharacter().info.id, "first");
}

// The look-up of a capture actor's character: exact, the first match, the empty id as
// "default".
TEST(ProjectCharactersValueTest, FindCharacterMatchesExactlyAndTakesTheEmptyIdAsDefault) {
  ProjectCharacters value;
  for (const char* id : {"default", "Hero", "hero", "hero"}) {
    value.characters.emplace_back();
    value.characters.back().info.id = id;
  }
  // Comparing addresses tells the two "hero" entries apart, which their ids could not. The
  // pointers are taken after the list is filled, since growing a vector may move its elements.
  EXPECT_EQ(value.FindCharacter(""), &value.characters[0]);
  EXPECT_EQ(value.FindCharacter("Hero"), &value.characters[1]);
  EXPECT_EQ(value.FindCharacter("hero"), &value.characters[2]) << "the first of two";
  EXPECT_EQ(value.FindCharacter("HERO"), nullptr);
  EXPECT_EQ(value.FindCharacter("hero "), nullptr);
  // With "default" gone the empty id finds nothing; there is no fallback to the first entry as in
  // SelectedCharacter.
  value.characters.erase(value.characters.begin());
  EXPECT_EQ(value.FindCharacter(""), nullptr) << "no default listed";
}

}  // namespace
}  // namespace quorvel
