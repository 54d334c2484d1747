// The Actors window in the windowless harness on made-up snapshots: the character panel (built-in
// characters, missing joints, the import follow-up, outside texts drawn as they are, the name
// field, a long reason and an import failure on one line each) and the actor list (the empty
// text, deletion, the rename editor and its long title).
#include "app/toolkit/Icons.h"
#include "support/CaseLabel.h"
#include "support/FbxTestSupport.h"
#include "support/StandInZenity.h"
#include "support/TempDir.h"
#include "support/UiHarness.h"
#include "ui/capture/ActorsWindowTesting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using testing::ActorsHost;
using testing::BonesOf;
using ::testing::HasSubstr;
using testing::MakeCharacter;
using ::testing::Not;
using testing::SyntheticRig;
using testing::UiHarness;

// The character panel's delete button and the actor rows' delete buttons share this label, so once
// actors are listed a lookup by label is ambiguous and the deletion test picks from FindItems by
// position.
const std::string kTrash = "\uF2ED";
const std::string kGear = "\uF013";
const std::string kBonesButton = "\uF5D7 Bones...";
constexpr const char* kWarningGlyph = "\uF071";

// Built once on first use and then shared by the tests that call it. It is handed out as a pointer
// to const, so no test can alter the bones another one sees.
std::shared_ptr<const RigBones> Bones() {
  static const std::shared_ptr<const RigBones> bones = BonesOf(SyntheticRig().Build());
  return bones;
}

// The two heights differ on purpose of comparison: a mix-up of height_m and measured_height_m
// would show in the save test. Other tests read these values back as text: 1.75 as "1.75 m" in the
// list and "1.750 m" in the editor, and the two bone lengths as "Bone lengths (2)".
std::shared_ptr<const ActorProfile> Profile(const std::string& id, const std::string& name) {
  auto profile = std::make_shared<ActorProfile>();
  profile->id = id;
  profile->name = name;
  profile->schema_version = "1";
  profile->keypoint_topology = "halpe26";
  profile->height_m = 1.75f;
  profile->measured_height_m = 1.72f;
  profile->bone_lengths_m = {{"head", 0.21f}, {"left_thigh", 0.43f}};
  profile->created_at = "2026-12-01T10:00:00Z";
  return profile;
}

// Runs the same two characters twice and changes just the selected id, so each difference in the
// panel comes from which character is chosen. Both have usable rigs with the same bones, which
// rules out the rig as the reason for a disabled button.
TEST(ActorsWindowTest, BuiltinCharacterHasNoNameFieldAndExplainsItsDisabledButtons) {
  UiHarness ui;
  ActorsHost host;
  host.SetCharacters({MakeCharacter("default", Bones()), MakeCharacter("hero", Bones())},
                     "default");
  ui.Frames(2, host.Drawer());
  // A null result means that the field is not drawn at all, unlike the two buttons, which are
  // drawn but disabled and must still give a tooltip.
  EXPECT_EQ(ui.FindItem("##character_name"), nullptr);
  EXPECT_TRUE(ui.IsDisabled(kTrash));
  EXPECT_TRUE(ui.IsDisabled(kBonesButton));
  ASSERT_TRUE(ui.Hover(kTrash, host.Drawer()));
  EXPECT_THAT(ui.DrawnText(), HasSubstr("Remove this character from the project"));
  ASSERT_TRUE(ui.Hover(kBonesButton, host.Drawer()));
  EXPECT_THAT(ui.DrawnText(), HasSubstr("The app's own rig is read as it is"));

  host.SetCharacters({MakeCharacter("default", Bones()), MakeCharacter("hero", Bones())}, "hero");
  ui.Frames(2, host.Drawer());
  EXPECT_NE(ui.FindItem("##character_name"), nullptr);
  EXPECT_FALSE(ui.IsDisabled(kTrash));
  EXPECT_FALSE(ui.IsDisabled(kBonesButton));
  ASSERT_TRUE(ui.Hover(kBonesButton, host.Drawer()));
  EXPECT_THAT(ui.DrawnText(), HasSubstr("Which joint of the rig plays each bone the app moves"));
  ASSERT_TRUE(ui.Click(kBonesButton, host.Drawer()));
  EXPECT_TRUE(host.window.RigBones().IsOpen());
}

// One list of missing joints and the line it must give, without the line's ending, which the test
// adds itself.
struct MissingCase {
  std::string label;
  std::vector<std::string> missing;
  std::string shown;
};

void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.label; }

class MissingJointsTest : public ::testing::TestWithParam<MissingCase> {};

TEST_P(MissingJointsTest, NamesTheFirstThreeAndCountsTheRest) {
  UiHarness ui;
  ActorsHost host;
  // Without bones data the inspection's list is all there is.
  CharacterEntry hero = MakeCharacter("hero", nullptr, false);
  hero.missing_joints = GetParam().missing;
  host.SetCharacters({hero}, "hero");
  ui.Frames(2, host.Drawer());
  // The newline pins the end of the text. With exactly three bones missing, a stray "and 0 more"
  // after the third name would otherwise still match.
  EXPECT_THAT(ui.DrawnText(), HasSubstr(GetParam().shown + "\n"));
}

// Five names leave 5 - 3 = 2 for the count at the end, three is the last size that is named in
// full, and one checks the singular "bone".
const MissingCase kMissingCases[] = {
    {"Five",
     {"Neck", "Head", "LeftArm", "LeftLeg", "RightLeg"},
     "5 bones not found: Neck, Head, LeftArm and 2 more"},
    {"Three", {"Neck", "Head", "LeftArm"}, "3 bones not found: Neck, Head, LeftArm"},
    {"One", {"Neck"}, "1 bone not found: Neck"},
};
INSTANTIATE_TEST_SUITE_P(Counts,
                         MissingJointsTest,
                         ::testing::ValuesIn(kMissingCases),
                         testing::CaseLabel());

// The character's line and the rig bones window count the same bones from the joint map being
// edited: a bone placed in the editor leaves one fewer in both, before it is applied.
TEST(ActorsWindowTest, BonesNotFoundFollowTheJointMapBeingEdited) {
  // Leaving out the left fingers keeps their slots out of the map guessed from the joint names, so
  // they start as not found.
  const auto bones = BonesOf(SyntheticRig().WithoutFingers(testing::RigSide::Left).Build());
  UiHarness ui;
  ActorsHost host;
  CharacterEntry hero = MakeCharacter("hero", bones, false);
  // What the rig's inspection lists: every left finger joint, the tips the app makes included.
  for (const std::string& slot : CanonicalJointTable()) {
    // rfind with position 0 is a prefix test. It takes in the finger slots, whose names begin with
    // the hand's, while the second condition leaves out the hand itself.
    if (slot.rfind("LeftHand", 0) == 0 && slot != "LeftHand") {
      hero.missing_joints.push_back("mixamorig:" + slot);
    }
  }
  // Five fingers of four joints make 20. The window is expected to say 15, one fewer per finger,
  // because the fingertips are made by the app and do not count as lost.
  ASSERT_EQ(hero.missing_joints.size(), 20u);
  host.SetCharacters({hero}, "hero");
  ui.Frames(2, host.Drawer());
  ASSERT_TRUE(ui.Click(kBonesButton, host.Drawer()));
  ui.Frames(2, host.Drawer());
  ASSERT_TRUE(host.window.RigBones().IsOpen());
  const std::string before = ui.DrawnText();
  // The names lack the "mixamorig:" prefix given to missing_joints above, and the count is 15
  // rather than 20, so the line must come from the joint map and not from the inspection's list.
  // Three names shown leave 15 - 3 = 12.
  EXPECT_THAT(before,
              HasSubstr("15 bones not found: LeftHandThumb1, LeftHandThumb2, "
                        "LeftHandThumb3 and 12 more\n"));
  // This is the rig bones window's own line. It ends right after the count, which tells it apart
  // from the character's line with its names.
  EXPECT_THAT(before, HasSubstr(std::string(kWarningGlyph) + " 15 bones not found\n"));

  // Must match the place where ActorsHost::Draw pins the rig bones window: position (600, 0) and
  // size 660 by 790 reach to (1260, 790). The helpers below find tabs and combos by their position
  // inside this rectangle.
  const ImRect editor(600.0f, 0.0f, 1260.0f, 790.0f);
  // ShowTab asserts inside a void helper, which ends just the helper. The wrapper ends this test
  // too, so that no combo of a wrong tab is clicked. Tab 1 is the left hand.
  ASSERT_NO_FATAL_FAILURE(testing::ShowTab(ui, 1, editor, host.Drawer()));
  // Collected after the tab is shown, since the combos found are those of the tab on screen. They
  // come in slot order, so the first one is the thumb's first joint.
  const std::vector<testing::UiItem> combos = testing::JointCombos(ui, editor);
  ASSERT_FALSE(combos.empty());
  ui.ClickAt(combos[0].rect.GetCenter(), host.Drawer());  // LeftHandThumb1
  // The combo's list needs a frame to be drawn before an entry in it can be clicked.
  ui.Frame(host.Drawer());
  // The rig has no left finger joint to offer, so the hand's joint is placed instead. The count
  // depends on the slot being filled, not on the joint being a fitting one.
  ASSERT_TRUE(ui.Click("mixamorig:LeftHand", host.Drawer()));
  ui.Frames(2, host.Drawer());
  const std::string after = ui.DrawnText();
  // Shows that the map is still an unapplied edit when the counts below are read. With the thumb's
  // first joint placed, the names move up by one and LeftHandIndex1 becomes the third, leaving 14
  // - 3 = 11.
  EXPECT_THAT(after, HasSubstr("Not applied yet."));
  EXPECT_THAT(after,
              HasSubstr("14 bones not found: LeftHandThumb2, LeftHandThumb3, "
                        "LeftHandIndex1 and 11 more\n"));
  EXPECT_THAT(after, HasSubstr(std::string(kWarningGlyph) + " 14 bones not found\n"));
}

// The warning beside a character whose rig cannot be used says why when pointed at.
class UnusableRigWarningTest : public ::testing::TestWithParam<testing::UnusableRigCase> {};

TEST_P(UnusableRigWarningTest, SaysWhyTheRigCannotBeUsed) {
  UiHarness ui;
  ActorsHost host;
  // The case's Character() gives its entry the id "hero" whatever the case, so the selected id can
  // be written out here.
  host.SetCharacters({MakeCharacter("default", Bones()), GetParam().Character()}, "hero");
  ui.Frames(2, host.Drawer());
  const testing::UiItem* combo = ui.FindItem("##character");
  ASSERT_NE(combo, nullptr);
  // The hover below aims at the glyph by its distance from the combo, so the glyph has to be on
  // screen first. The drawn text is printed on failure to show what was there instead.
  ASSERT_NE(ui.DrawnText().find(std::string(kWarningGlyph) + " "), std::string::npos)
      << ui.DrawnText();
  // The glyph stands one item spacing before the combo.
  ui.HoverAt(
      ImVec2(combo->rect.Min.x - ImGui::GetStyle().ItemSpacing.x - 4.0f, combo->rect.GetCenter().y),
      host.Drawer());
  ui.Frames(2, host.Drawer());
  // The reason may itself be several lines, such as the bones not found followed by the rig's
  // path, so it is matched as one block right under the heading.
  EXPECT_THAT(ui.DrawnText(), HasSubstr("The rig cannot be used\n" + GetParam().reason));
}

INSTANTIATE_TEST_SUITE_P(Rigs,
                         UnusableRigWarningTest,
                         ::testing::ValuesIn(testing::UnusableRigCases()),
                         testing::CaseLabel());

// An imported rig's state and whether the rig bones editor must open by itself: it opens for a rig
// that cannot be used and stays shut for one that can.
struct ImportCase {
  std::string label;
  bool usable;
  bool opens;
};

void PrintTo(const ImportCase& c, std::ostream* os) { *os << c.label; }

class ImportFollowUpTest : public ::testing::TestWithParam<ImportCase> {};

TEST_P(ImportFollowUpTest, OpensTheEditorOnceForAnUnusableImport) {
  UiHarness ui;
  ActorsHost host;
  // The window is drawn before the import is published, so that the new character reaches it as a
  // change and not as part of the first snapshot it sees.
  ui.Frames(2, host.Drawer());
  ProjectCharacters value;
  value.characters = {MakeCharacter("default", nullptr),
                      MakeCharacter("hero", Bones(), GetParam().usable)};
  // The import is told by added_id together with added_serial, not by the selection alone.
  // ActorsHost::SetCharacters sets neither of the two, which is why the snapshot is filled by hand
  // and published directly.
  value.selected_id = "hero";
  value.added_id = "hero";
  value.added_serial = 1;
  ProjectControllerTesting::SetCharacters(*host.project, value);
  ui.Frames(2, host.Drawer());
  EXPECT_EQ(host.window.RigBones().IsOpen(), GetParam().opens);
  // A usable import opens no editor, so there is nothing left to close.
  if (!GetParam().opens) return;
  EXPECT_EQ(host.window.RigBones().CharacterId(), "hero");
  ASSERT_TRUE(ui.Click("Close", host.Drawer()));
  // The snapshot with added_serial 1 is still published during these frames. An editor that opened
  // whenever it saw an unusable added character would come back here.
  ui.Frames(3, host.Drawer());
  EXPECT_FALSE(host.window.RigBones().IsOpen());
}

const ImportCase kImportCases[] = {{"Usable", true, false}, {"NotUsable", false, true}};
INSTANTIATE_TEST_SUITE_P(Imports,
                         ImportFollowUpTest,
                         ::testing::ValuesIn(kImportCases),
                         testing::CaseLabel());

TEST(ActorsWindowTest, OutsideTextsAreDrawnAsTheyAre) {
  // These are printf conversions. Text handed to ImGui as a format instead of as an argument would
  // make %s and %n look for arguments that were never passed.
  const std::string hostile = "100% %s %n";
  UiHarness ui;
  ActorsHost host;
  CharacterEntry hero = MakeCharacter("hero", nullptr, false);
  hero.message = hostile;
  hero.missing_joints = {"%n%s"};
  ProjectCharacters value;
  value.characters = {hero};
  value.selected_id = "hero";
  value.import_error = hostile;
  ProjectControllerTesting::SetCharacters(*host.project, value);
  ui.Frames(2, host.Drawer());
  const std::string drawn = ui.DrawnText();
  // The same text is both the rig's message and the import error, so it must be drawn twice.
  // Searching again from one past the first match finds the second place.
  const std::size_t first = drawn.find(hostile);
  ASSERT_NE(first, std::string::npos) << drawn;
  EXPECT_NE(drawn.find(hostile, first + 1), std::string::npos) << drawn;
  // The joint's name takes another path than the two texts above: it is built into a sentence with
  // a count, and must come through that unchanged as well.
  EXPECT_THAT(drawn, HasSubstr("1 bone not found: %n%s"));
}

// A file that is no character rig, chosen with Import FBX... after another such file: the
// Character panel shows its refusal as an error (the warning glyph, the error colour) naming the
// file, in place of the one before.
struct BadRigCase {
  // The file is made by a function and not stored as a path, because the folder it goes into
  // exists only while the test runs.
  std::string label;
  // Writes the file into the folder and returns it.
  std::function<std::filesystem::path(const std::filesystem::path&)> file;
  // The error shown, without the file's path at its end.
  std::string error;
};

void PrintTo(const BadRigCase& c, std::ostream* os) { *os << c.label; }

class BadRigImportTest : public ::testing::TestWithParam<BadRigCase> {};

TEST_P(BadRigImportTest, IsAnErrorNamingTheFileInPlaceOfTheLastOne) {
  const BadRigCase& c = GetParam();
  testing::TempDir files;
  const std::filesystem::path before = files / "before.fbx";
  testing::WriteFile(before, "neither");
  const std::filesystem::path file = c.file(files.path());
  testing::StandInFolderPicker picker;
  ActorsHost host;
  UiHarness ui;
  ui.Frames(2, host.Drawer());
  const auto import = [&](const std::filesystem::path& chosen) {
    // The answer has to be ready before the click, since the click is what asks the picker for a
    // file.
    picker.Answer(chosen.string());
    ASSERT_TRUE(ui.Click("Import FBX...", host.Drawer()));
    host.project->DrainCommands();
    ui.Frames(2, host.Drawer());
  };
  import(before);
  // Makes sure the first refusal was really on screen. Without this, the later check that its path
  // is gone would pass even if it had never been shown.
  ASSERT_THAT(ui.DrawnText(), HasSubstr(before.string()));

  import(file);
  const std::string text = ui.DrawnText();
  // On one line, shortened: the whole message is its tooltip.
  EXPECT_THAT(text, HasSubstr(std::string(kIconTriangleExclamation.utf8) + " " + c.error));
  EXPECT_THAT(text, Not(HasSubstr(before.string()))) << "the last refusal replaces the one before";
  // A refused file adds no character, so the serial stays at 0 and gives the window no import to
  // follow up.
  EXPECT_EQ(host.project->characters()->added_serial, 0);
}

// The files fail at different points: one has content that is not FBX, one has no bytes at all,
// and one is an FBX file that can be read but holds no skeleton.
const BadRigCase kBadRigCases[] = {
    {"NotAnFbxFile",
     [](const std::filesystem::path& dir) {
       testing::WriteFile(dir / "notes.fbx", "not an FBX file");
       return dir / "notes.fbx";
     },
     "Failed to initialize FBX importer: not an FBX file: "},
    {"Empty",
     [](const std::filesystem::path& dir) {
       testing::WriteFile(dir / "empty.fbx", "");
       return dir / "empty.fbx";
     },
     "Failed to initialize FBX importer: the file is empty: "},
    {"NoSkeleton",
     [](const std::filesystem::path& dir) {
       std::filesystem::copy_file(fbx::testing::FixturePath("prop_crate.fbx"), dir / "crate.fbx");
       return dir / "crate.fbx";
     },
     "the file has no skeleton: "},
};

INSTANTIATE_TEST_SUITE_P(Files,
                         BadRigImportTest,
                         ::testing::ValuesIn(kBadRigCases),
                         testing::CaseLabel());

// Why the selected character's rig cannot be used, however long, keeps to one line in the
// disabled colour, shortened after a whole character, and is whole in its tooltip: the buttons
// and the actors' list below keep their place.
// A long text that an outside source names: a rig's reason, an actor's name.
struct LongTextCase {
  // A text used here must be too wide for the line or title bar it is tried in, as the tests
  // expect it not to be drawn whole until the tooltip shows it.
  std::string label;
  std::string text;
};

void PrintTo(const LongTextCase& c, std::ostream* os) { *os << c.label; }

class UnusableRigReasonLine : public ::testing::TestWithParam<LongTextCase> {};

TEST_P(UnusableRigReasonLine, KeepsToOneLineWholeInItsTooltip) {
  const std::string& reason = GetParam().text;
  UiHarness ui;
  ActorsHost host;
  CharacterEntry hero = MakeCharacter("hero", Bones(), false);
  hero.message = reason;
  host.SetCharacters({MakeCharacter("default", Bones()), hero}, "hero");
  ui.Frames(2, host.Drawer());
  // Read together with the next two checks: nothing is clipped, the whole reason is absent, and
  // its beginning is present. That leaves shortening as the way the line was made to fit.
  EXPECT_THAT(ui.CutTexts(), ::testing::IsEmpty());
  EXPECT_THAT(ui.DrawnText(), Not(HasSubstr(reason)));
  EXPECT_THAT(ui.DrawnText(), HasSubstr(reason.substr(0, 20)));
  const testing::UiItem* field = ui.FindItem("##character_name");
  const testing::UiItem* bones = ui.FindItem(kBonesButton);
  ASSERT_NE(field, nullptr);
  ASSERT_NE(bones, nullptr);
  // The gap allowed below is one text line, the item spacing above and below it, and one pixel for
  // rounding. A reason wrapped onto a second line would add another line height and go over it.
  const ImGuiStyle& style = ImGui::GetStyle();
  // One line of text between the name field and the buttons.
  EXPECT_LE(bones->rect.Min.y - field->rect.Max.y,
            ImGui::GetTextLineHeight() + 2.0f * style.ItemSpacing.y + 1.0f);

  // Aims at the reason line by its layout: one item spacing under the name field, then half a line
  // down, and 40 pixels in from the left so that the pointer is over the text.
  ui.HoverAt(ImVec2(field->rect.Min.x + 40.0f,
                    field->rect.Max.y + style.ItemSpacing.y + 0.5f * ImGui::GetTextLineHeight()),
             host.Drawer());
  ui.Frames(2, host.Drawer());
  // The panel was shown above not to draw the whole reason, so finding it now means that the
  // tooltip gave it.
  EXPECT_THAT(ui.DrawnText(), HasSubstr(reason));
}

INSTANTIATE_TEST_SUITE_P(
    Reasons,
    UnusableRigReasonLine,
    ::testing::Values(
        LongTextCase{"Latin",
                     "the rig /project/rigs/hero.fbx has no joint that reads as the hips: none "
                     "of its 214 joints is named as Mixamo, Unreal, VRoid or Character Creator "
                     "name them, and no joint has both legs below it"},
        LongTextCase{"Accented",
                     "le squelette /project/rigs/h\u00e9ro\u00efne.fbx n\u2019a aucune "
                     "articulation qui se lise comme les hanches : aucune des 214 "
                     "articulations n\u2019est nomm\u00e9e comme l\u2019\u00e9crivent les "
                     "outils habituels"}),
    testing::CaseLabel());

// A rig that could not be copied into the project, imported after a file that was no rig: its
// failure shows in place of the older refusal, which the characters still hold, so that the
// panel keeps one error line.
TEST(ActorsWindowTest, ARigThatCannotBeCopiedInReplacesTheOlderRefusal) {
  // Held in the snapshot's import_error through the first half of the test. The newer failure has
  // to win on screen while this text is still there.
  const std::string refusal =
      "Failed to initialize FBX importer: not an FBX file: /shoot/notes.fbx";
  testing::StandInFolderPicker picker;
  UiHarness ui;
  ActorsHost host;
  ProjectCharacters value;
  value.characters = {MakeCharacter("default", Bones())};
  value.selected_id = "default";
  value.import_error = refusal;
  ProjectControllerTesting::SetCharacters(*host.project, value);
  ui.Frames(2, host.Drawer());
  ASSERT_THAT(ui.DrawnText(), HasSubstr("Failed to initialize FBX importer"));

  picker.Answer("/shoot/rig.fbx");
  ASSERT_TRUE(ui.Click("Import FBX...", host.Drawer()));
  // Posted also takes the command off the queue, so the import is never carried out. The failure
  // is then reported by hand, as if copying the rig had run out of space.
  ASSERT_EQ(host.Posted<ProjectImportRigCommand>().size(), 1u);
  host.project->ReportCommandFailure(
      CommandArea::kCharacters, "/shoot/rig.fbx", "Error importing rig: No space left on device");
  ui.Frames(2, host.Drawer());
  EXPECT_THAT(ui.DrawnText(), HasSubstr("Error importing rig: No space left on device"));
  EXPECT_THAT(ui.DrawnText(), Not(HasSubstr("Failed to initialize FBX importer")));

  // A later refusal of its own shows again.
  value.import_error = "Failed to initialize FBX importer: the file is empty: /shoot/empty.fbx";
  // Nothing here withdraws the reported copy failure. The newly published refusal has to take its
  // place by being the later of the two.
  ProjectControllerTesting::SetCharacters(*host.project, value);
  ui.Frames(2, host.Drawer());
  EXPECT_THAT(ui.DrawnText(), HasSubstr("the file is empty"));
}

TEST(ActorsWindowTest, LongUtf8CharacterNameSurvivesAnEdit) {
  std::string long_name;
  // Each character is two bytes in UTF-8, so 75 of them make 150 bytes. A name cut short on its
  // way through the edit field would show in the size, and one cut inside a character would show
  // in the comparison.
  for (int i = 0; i < 75; ++i) long_name += "\xC3\xBC";  // 150 bytes
  UiHarness ui;
  ActorsHost host;
  CharacterEntry hero = MakeCharacter("hero", Bones());
  hero.info.name = long_name;
  host.SetCharacters({hero}, "hero");
  ui.Frames(2, host.Drawer());
  ASSERT_TRUE(ui.Type("##character_name", "x", host.Drawer()));
  ui.Frames(2, host.Drawer());
  // Typing one character is expected to post one rename by itself, with no button to confirm it.
  const auto renames = host.Posted<ProjectRenameCharacterCommand>();
  ASSERT_EQ(renames.size(), 1u);
  EXPECT_EQ(renames[0].character_id, "hero");
  EXPECT_EQ(renames[0].name.size(), long_name.size() + 1);
  // Where the typed letter lands in the name is left open. It is a single ASCII byte and cannot
  // match part of a two-byte character, so taking it out must give back the old name exactly.
  std::string without_x = renames[0].name;
  without_x.erase(without_x.find('x'), 1);
  EXPECT_EQ(without_x, long_name);
}

TEST(ActorsWindowTest, EmptyListPointsToMeasuring) {
  UiHarness ui;
  ActorsHost host;
  ui.Frames(2, host.Drawer());
  EXPECT_THAT(ui.DrawnText(), HasSubstr("No actors yet. Measure one below."));
  ProjectControllerTesting::SetActorProfiles(*host.project, {Profile("a1", "Ann")});
  ui.Frame(host.Drawer());
  // The hint and the rows exclude each other: one profile is enough for the hint to go.
  EXPECT_THAT(ui.DrawnText(), Not(HasSubstr("No actors yet.")));
  EXPECT_THAT(ui.DrawnText(), HasSubstr("Ann"));
  EXPECT_THAT(ui.DrawnText(), HasSubstr("1.75 m"));
}

TEST(ActorsWindowTest, ChosenActorIsMarked) {
  UiHarness ui;
  ActorsHost host;
  ProjectControllerTesting::SetActorProfiles(*host.project,
                                             {Profile("a1", "Ann"), Profile("a2", "Bob")});
  AppConfig config = *host.project->app_config();
  // Cleared first so that "a2" is the single actor chosen, whatever the configuration held before.
  // The change is made on a copy and then published as a new snapshot.
  config.ui_config.capture_actors.clear();
  config.ui_config.capture_actors.emplace_back().actor_id = "a2";
  ProjectControllerTesting::SetAppConfig(*host.project, config);
  ui.Frames(2, host.Drawer());
  // Rows follow the snapshot's order.
  const std::string drawn = ui.DrawnText();
  // Ties the positions to the names for the rest of the test: the first gear is Ann's and the
  // second is Bob's.
  ASSERT_LT(drawn.find("Ann"), drawn.find("Bob"));
  const std::vector<testing::UiItem> gears = ui.FindItems(kGear);
  ASSERT_EQ(gears.size(), 2u);
  // The person glyph begins each row, inside the window's padding and the list's half padding.
  const float glyph_x = 1.5f * ImGui::GetStyle().WindowPadding.x + 3.0f;
  ui.HoverAt(ImVec2(glyph_x, gears[1].rect.GetCenter().y), host.Drawer());
  EXPECT_THAT(ui.DrawnText(), HasSubstr("Chosen for capture"));
  // Ann's row is the counter-check: without it, a glyph that gave the same tooltip on each row
  // would pass.
  ui.HoverAt(ImVec2(glyph_x, gears[0].rect.GetCenter().y), host.Drawer());
  EXPECT_THAT(ui.DrawnText(), Not(HasSubstr("Chosen for capture")));
}

TEST(ActorsWindowTest, DeletedActorStaysHiddenUntilTheSnapshotDropsIt) {
  UiHarness ui;
  ActorsHost host;
  const auto ann = Profile("a1", "Ann");
  const auto bob = Profile("a2", "Bob");
  ProjectControllerTesting::SetActorProfiles(*host.project, {ann, bob});
  ui.Frames(2, host.Drawer());
  std::vector<testing::UiItem> trash = ui.FindItems(kTrash);
  ASSERT_EQ(trash.size(), 3u);  // the character's, then one per actor
  ui.ClickAt(trash[1].rect.GetCenter(), host.Drawer());
  ui.Frame(host.Drawer());
  EXPECT_THAT(ui.DrawnText(), HasSubstr("Delete the actor Ann?"));
  ASSERT_TRUE(ui.Click("Delete", host.Drawer()));
  ui.Frames(2, host.Drawer());
  const auto removed = host.Posted<ProjectRemoveActorProfileCommand>();
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].actor_id, "a1");
  // The command was taken from the queue and not carried out, so the snapshot still holds Ann. Her
  // row is gone because the window hides it in the meantime.
  EXPECT_THAT(ui.DrawnText(), Not(HasSubstr("Ann")));
  EXPECT_THAT(ui.DrawnText(), HasSubstr("Bob"));

  ProjectControllerTesting::SetActorProfiles(*host.project, {bob});
  // The window has to draw once without Ann in the snapshot to learn that she is gone. Only then
  // does her return count as an actor to show again, even under the same id.
  ui.Frame(host.Drawer());
  ProjectControllerTesting::SetActorProfiles(*host.project, {ann, bob});
  ui.Frame(host.Drawer());
  EXPECT_THAT(ui.DrawnText(), HasSubstr("Ann"));
  EXPECT_EQ(ui.FindItems(kGear).size(), 2u);
}

// The actor editor, opened on "Ann" from her row.
class ActorEditorTest : public ::testing::Test {
 protected:
  // A failed assertion here keeps the test body from running, so the tests may rely on the editor
  // being open and on editor_ not being null.
  void SetUp() override {
    ProjectControllerTesting::SetActorProfiles(*host_.project, {ann_});
    ui_.Frames(2, host_.Drawer());
    const std::vector<testing::UiItem> gears = ui_.FindItems(kGear);
    ASSERT_EQ(gears.size(), 1u);
    ui_.ClickAt(gears[0].rect.GetCenter(), host_.Drawer());
    ui_.Frames(2, host_.Drawer());
    ASSERT_THAT(ui_.DrawnText(), HasSubstr("Edit Actor: Ann"));
    // ImGui takes a window's identity from the part after "###". The editor is therefore found by
    // the actor's id, whatever name its title shows.
    editor_ = ImGui::FindWindowByName("###edit_actor.a1");
    ASSERT_NE(editor_, nullptr);
    // Out of the Actors window's way.
    ImGui::SetWindowPos(editor_, ImVec2(700.0f, 100.0f), ImGuiCond_Always);
    // The move takes effect as frames are drawn. The items must be recorded at their new places
    // before a test clicks them.
    ui_.Frames(2, host_.Drawer());
  }

  UiHarness ui_;
  ActorsHost host_;
  // The same object is in the published snapshot, and stays unchanged, so tests can compare a
  // saved profile with it.
  std::shared_ptr<const ActorProfile> ann_ = Profile("a1", "Ann");
  ImGuiWindow* editor_ = nullptr;
};

TEST_F(ActorEditorTest, ShowsTheMeasurementsAndKeepsItsProfileWhileOpen) {
  const std::string drawn = ui_.DrawnText();
  EXPECT_THAT(drawn, HasSubstr("halpe26"));
  EXPECT_THAT(drawn, HasSubstr("1.750 m"));
  EXPECT_THAT(drawn, HasSubstr("Bone lengths (2)"));
  EXPECT_THAT(drawn, HasSubstr("left_thigh"));
  EXPECT_THAT(drawn, HasSubstr("0.430 m"));

  // A copy under the same id with a new name, as if the profile had changed elsewhere while the
  // editor was open.
  auto renamed = std::make_shared<ActorProfile>(*ann_);
  renamed->name = "Anna";
  ProjectControllerTesting::SetActorProfiles(*host_.project, {renamed});
  ui_.Frames(2, host_.Drawer());
  // The drawn text covers both windows, so neither the editor nor the actor's row may show the new
  // name yet. It appears once the editor is closed by Cancel.
  EXPECT_THAT(ui_.DrawnText(), Not(HasSubstr("Anna")));

  ASSERT_TRUE(ui_.Click("Cancel", host_.Drawer()));
  ui_.Frames(2, host_.Drawer());
  EXPECT_THAT(ui_.DrawnText(), HasSubstr("Anna"));
  EXPECT_TRUE(host_.Posted<ProjectUpdateActorProfileCommand>().empty());
}

// Checks that a save hands back the profile it was opened on with nothing but the name replaced,
// by comparing the other fields one by one with the original.
TEST_F(ActorEditorTest, SaveChangesOnlyTheName) {
  ASSERT_TRUE(ui_.Type("##name", "Z", host_.Drawer()));
  ASSERT_TRUE(ui_.Click("Save", host_.Drawer()));
  ui_.Frame(host_.Drawer());
  const auto updates = host_.Posted<ProjectUpdateActorProfileCommand>();
  ASSERT_EQ(updates.size(), 1u);
  ActorProfile expected = *ann_;
  const std::string& name = updates[0].profile->name;
  // "Ann" has three letters and one is typed, which makes four. The test accepts the letter at any
  // position in the name.
  ASSERT_EQ(name.size(), 4u);
  EXPECT_NE(name.find('Z'), std::string::npos);
  expected.name = name;
  EXPECT_EQ(updates[0].profile->id, expected.id);
  EXPECT_EQ(updates[0].profile->height_m, expected.height_m);
  EXPECT_EQ(updates[0].profile->measured_height_m, expected.measured_height_m);
  EXPECT_EQ(updates[0].profile->bone_lengths_m, expected.bone_lengths_m);
  EXPECT_EQ(updates[0].profile->created_at, expected.created_at);
  EXPECT_EQ(updates[0].profile->keypoint_topology, expected.keypoint_topology);
}

TEST_F(ActorEditorTest, SaveIsDisabledForAnEmptyName) {
  // The click gives the field the keyboard focus, so that Ctrl+A and Delete reach it and empty it.
  ASSERT_TRUE(ui_.Click("##name", host_.Drawer()));
  ui_.PressKey(ImGuiKey_A, host_.Drawer(), ImGuiMod_Ctrl);
  ui_.PressKey(ImGuiKey_Delete, host_.Drawer());
  ui_.Frame(host_.Drawer());
  EXPECT_TRUE(ui_.IsDisabled("Save"));
  // Click succeeds here although the button is disabled, so its result says nothing about a save.
  // What counts is that no command was posted.
  ASSERT_TRUE(ui_.Click("Save", host_.Drawer()));
  ui_.Frame(host_.Drawer());
  EXPECT_TRUE(host_.Posted<ProjectUpdateActorProfileCommand>().empty());
}

TEST_F(ActorEditorTest, TitleBarCloseSavesNothing) {
  const ImRect title = editor_->TitleBarRect();
  // The close button is a square of this size at the right end of the bar. Its centre is half of
  // it plus the frame padding from the edge: with a bar ending at 1000, a size of 20 and a padding
  // of 4, the click lands at 986.
  const float size = ImGui::GetFrameHeight();
  ui_.ClickAt(
      ImVec2(title.Max.x - size / 2.0f - ImGui::GetStyle().FramePadding.x, title.GetCenter().y),
      host_.Drawer());
  ui_.Frames(2, host_.Drawer());
  EXPECT_THAT(ui_.DrawnText(), Not(HasSubstr("Edit Actor")));
  EXPECT_TRUE(host_.Posted<ProjectUpdateActorProfileCommand>().empty());
}

// A long actor's name is shortened in the editor's title bar after a whole character, never
// cut at the close button, and the title is whole in the bar's tooltip.
class ActorEditorLongTitle : public ::testing::TestWithParam<LongTextCase> {};

TEST_P(ActorEditorLongTitle, IsFittedToTheBarWholeInItsTooltip) {
  const std::string title = "Edit Actor: " + GetParam().text;
  UiHarness ui;
  ActorsHost host;
  ProjectControllerTesting::SetActorProfiles(*host.project, {Profile("a1", GetParam().text)});
  ui.Frames(2, host.Drawer());
  ASSERT_EQ(ui.FindItems(kGear).size(), 1u);
  ui.ClickAt(ui.FindItems(kGear)[0].rect.GetCenter(), host.Drawer());
  ui.Frames(3, host.Drawer());
  ImGuiWindow* editor = ImGui::FindWindowByName("###edit_actor.a1");
  ASSERT_NE(editor, nullptr);
  // Out of the Actors window's way.
  ImGui::SetWindowPos(editor, ImVec2(700.0f, 100.0f), ImGuiCond_Always);
  ui.Frames(2, host.Drawer());
  // Nothing may be clipped, the full title may not be drawn, and its beginning must be there,
  // which together mean that the title was shortened to fit.
  EXPECT_THAT(ui.CutTexts(), ::testing::IsEmpty());
  EXPECT_THAT(ui.DrawnText(), Not(HasSubstr(title)));
  // The cut counts bytes. "Edit Actor: " takes 12, leaving 8 for the name: in the accented case
  // that is "Barth", the two bytes of its first accented letter and the "l" after it, so the piece
  // ends on a whole character.
  EXPECT_THAT(ui.DrawnText(), HasSubstr(title.substr(0, 20)));

  const ImRect bar = editor->TitleBarRect();
  // A point 30% along the bar is over the title's text and well away from the close button at the
  // right end.
  ui.HoverAt(ImVec2(bar.Min.x + 0.3f * bar.GetWidth(), bar.GetCenter().y), host.Drawer());
  ui.Frames(2, host.Drawer());
  EXPECT_THAT(ui.DrawnText(), HasSubstr(title));
}

INSTANTIATE_TEST_SUITE_P(
    Names,
    ActorEditorLongTitle,
    ::testing::Values(
        LongTextCase{
            "Latin",
            "Bartholomew_Featherstonehaugh_stunt_double_for_the_rooftop_chase_and_the_final_fall"},
        LongTextCase{"Accented",
                     "Barth\u00e9l\u00e9my_Feuillet\u00e9_doublure_cascades_de_la_poursuite_"
                     "sur_les_toits_et_chute_finale"}),
    testing::CaseLabel());

// Drives the editor by itself, with no controller or Actors window. The saved profile comes back
// as the result of Render instead of as a posted command.
TEST(ActorEditorAloneTest, LongUtf8NameIsSavedWhole) {
  std::string long_name;
  for (int i = 0; i < 75; ++i) long_name += "\xC3\xBC";  // 150 bytes
  UiHarness ui;
  ActorEditor editor;
  editor.Open(Profile("a1", long_name));
  std::optional<ActorProfile> saved;
  const auto draw = [&] {
    // Render is called each frame but gives a profile only when one is saved. Keeping just the
    // filled results stops a later empty one from wiping it out.
    if (auto result = editor.Render()) saved = std::move(result);
  };
  ui.Frames(2, draw);
  // The name is saved without being edited, so any loss would come from passing it through the
  // editor's own field.
  ASSERT_TRUE(ui.Click("Save", draw));
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->name, long_name);
  // Saving closes the editor by itself; nothing in the test asks it to close.
  EXPECT_FALSE(editor.IsOpen());
}

}  // namespace
}  // namespace quorvel
