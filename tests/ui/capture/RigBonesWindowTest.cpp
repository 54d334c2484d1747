// The rig bones editor: the working joint map from the saved map and the guess, the slot
// groups, the joint filter, and the window in the windowless harness on synthetic rigs (counts,
// flags, the status line, reset and apply, reloads, closing and the joint marker).
#include "support/CaseLabel.h"
#include "support/UiHarness.h"
#include "ui/capture/ActorsWindowTesting.h"
#include "ui/capture/PinnedWindow.h"
#include "ui/capture/RigBonesWindow.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using testing::BonesOf;
using ::testing::HasSubstr;
using testing::MakeCharacter;
using ::testing::Not;
using testing::RigSide;
using testing::SyntheticRig;
using testing::UiHarness;

// The tests search for this glyph right after a slot's name and one space to tell which slot is
// flagged, or on its own to show that nothing in the frame is.
constexpr const char* kWarning = "\uF071";

// ---- The working joint map ----

struct WorkingCase {
  std::string label;
  std::map<std::string, std::string> guess;
  std::map<std::string, std::optional<std::string>> saved;
  std::optional<std::string> expected;  // for the slot "Hips"
};

void PrintTo(const WorkingCase& c, std::ostream* os) { *os << c.label; }

class BuildWorkingJointMapTest : public ::testing::TestWithParam<WorkingCase> {};

TEST_P(BuildWorkingJointMapTest, TakesTheSavedEntryElseTheGuessElseNoJoint) {
  RigBones bones;
  bones.standard_joints = {"Hips", "Spine"};
  bones.end_joints = {false, false};
  bones.guessed_map = GetParam().guess;
  bones.saved_map = GetParam().saved;
  const WorkingJointMap working = BuildWorkingJointMap(bones);
  // Both slots must be keys of the result, even one that neither map gives a joint. In "Neither"
  // the maps say nothing about "Hips", yet `at("Hips")` must find an entry, holding no value,
  // instead of throwing.
  ASSERT_EQ(working.size(), 2u);
  EXPECT_EQ(working.at("Hips"), GetParam().expected);
}

// In "GuessOnly" the saved map is not empty but holds just "Spine", so "Hips" still falls back to
// the guessed "pelvis". The fallback is decided slot by slot, not by whether anything was saved.
const WorkingCase kWorkingCases[] = {
    {"SavedNullOverGuess", {{"Hips", "pelvis"}}, {{"Hips", std::nullopt}}, std::nullopt},
    {"SavedJointOverGuess", {{"Hips", "pelvis"}}, {{"Hips", "root"}}, "root"},
    {"GuessOnly", {{"Hips", "pelvis"}}, {{"Spine", "spine"}}, "pelvis"},
    {"Neither", {{"Spine", "spine"}}, {}, std::nullopt},
};
INSTANTIATE_TEST_SUITE_P(Entries,
                         BuildWorkingJointMapTest,
                         ::testing::ValuesIn(kWorkingCases),
                         testing::CaseLabel());

TEST(SlotGroupTest, CanonicalTableSplitsIntoBodyAndTwoHands) {
  std::map<SlotGroup, std::vector<std::string>> groups;
  for (const std::string& slot : CanonicalJointTable()) groups[SlotGroupOf(slot)].push_back(slot);
  // The three sizes add up to 65, the total that the window's status line counts against.
  EXPECT_EQ(groups[SlotGroup::kBody].size(), 25u);
  EXPECT_EQ(groups[SlotGroup::kLeftHand].size(), 20u);
  EXPECT_EQ(groups[SlotGroup::kRightHand].size(), 20u);
  // The wrists' names begin just like the finger slots' ("LeftHand" and "LeftHandThumb1"), so a
  // test of the prefix alone would put them with the fingers. They belong to the body, which is
  // why the hands hold 20 slots and not 21.
  for (const char* wrist : {"LeftHand", "RightHand"}) {
    EXPECT_EQ(SlotGroupOf(wrist), SlotGroup::kBody) << wrist;
  }
  EXPECT_EQ(SlotGroupOf("RightHandPinky4"), SlotGroup::kRightHand);
}

struct FilterCase {
  std::string label;
  std::string name;
  std::string filter;
  bool matches;
};

void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.label; }

class JointFilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(JointFilterTest, ComparesAsciiLettersCaseBlind) {
  EXPECT_EQ(JointFilterMatches(GetParam().name, GetParam().filter), GetParam().matches);
}

// The filter may match anywhere in the name, so "arm" is found inside "rig:LeftForeArm". The
// filter longer than its name checks that the search stops at the name's end. In the last two
// cases the accented letter differs in one byte, BC against 9C, and bytes outside ASCII must be
// equal to match.
const FilterCase kFilterCases[] = {
    {"LowerFindsCapitals", "LeftArm", "arm", true},
    {"FindsInsidePrefixedName", "rig:LeftForeArm", "arm", true},
    {"UpperFindsLower", "rig:spine", "SPINE", true},
    {"EmptyKeepsAll", "Hips", "", true},
    {"NoMatch", "LeftLeg", "arm", false},
    {"LongerThanName", "Arm", "Armature", false},
    {"Utf8Exact",
     "M\xC3\xBCller_Joint",
     "\xC3\xBC"
     "ller",
     true},
    {"Utf8OtherCaseBytesDiffer",
     "M\xC3\x9Cller_Joint",
     "\xC3\xBC"
     "ller",
     false},
};
INSTANTIATE_TEST_SUITE_P(Names,
                         JointFilterTest,
                         ::testing::ValuesIn(kFilterCases),
                         testing::CaseLabel());

// ---- The window ----

// The editor alone, drawn with the controller's characters snapshot each frame.
struct RigBonesHost {
  // The order of the members matters: the controller is built in `folder`, and the window takes
  // the controller's raw pointer and the marker. Destruction runs the other way, so the window
  // goes before what it points to.
  testing::TempDir folder;
  std::unique_ptr<ProjectController> project = testing::MakeProjectController(folder / "project");
  std::shared_ptr<JointMarker> marker = std::make_shared<JointMarker>();
  RigBonesWindow window{project.get(), marker};
  float width = 800.0f;

  void Draw() {
    testing::PinWindow(testing::kRigBonesName, ImVec2(0.0f, 0.0f), ImVec2(width, 790.0f));
    // The snapshot is fetched anew for this draw, so characters published between two frames reach
    // the window with the next one.
    window.Render(*project->characters());
  }
  std::function<void()> Drawer() {
    return [this] { Draw(); };
  }
  // Replaces the whole list and the selection together. A character left out of `characters` is
  // gone from the next snapshot.
  void SetCharacters(std::vector<CharacterEntry> characters, const std::string& selected) {
    ProjectCharacters value;
    value.characters = std::move(characters);
    value.selected_id = selected;
    ProjectControllerTesting::SetCharacters(*project, std::move(value));
  }
  // Publishes "hero" on `bones`, selected, and opens the editor on it.
  void OpenHero(std::shared_ptr<const RigBones> bones, bool usable = true) {
    CharacterEntry hero = MakeCharacter("hero", std::move(bones), usable);
    SetCharacters({MakeCharacter("default", nullptr), hero}, "hero");
    // The entry opened is the one just published, with the same bones object, and it is the
    // selected one. Selecting another character would close the editor at the next frame.
    window.Open(hero);
  }
  // Picks the rig bones commands out of the drained queue and passes over other kinds, so a test
  // that also needs those must drain the queue itself.
  std::vector<ProjectSetRigBonesCommand> Applied() {
    std::vector<ProjectSetRigBonesCommand> found;
    for (ProjectCommand& command : project->DrainForTest()) {
      if (auto* c = std::get_if<ProjectSetRigBonesCommand>(&command)) found.push_back(*c);
    }
    return found;
  }
};

// Matches the pinned window at its default width of 800. A test that changes `RigBonesHost::width`
// can't use this rectangle to look for the window's items.
ImRect EditorRect() { return ImRect(0.0f, 0.0f, 800.0f, 790.0f); }

struct VariantCase {
  std::string label;
  // A function rather than a rig, so that the rig is made inside the running test and not while
  // the table of cases is set up.
  std::function<SyntheticRig()> rig;
  int placed;
  int made;
  int missing;
};

void PrintTo(const VariantCase& c, std::ostream* os) { *os << c.label; }

class RigBonesCountsTest : public ::testing::TestWithParam<VariantCase> {};

TEST_P(RigBonesCountsTest, CountsPlacedMadeAndMissingSlots) {
  const SyntheticRig rig = GetParam().rig();
  const auto bones = BonesOf(rig.Build());
  // Every guessed joint is the one the variant really has for the slot.
  const std::map<std::string, std::string> truth = rig.CanonicalNames();
  // This loop proves that no guess is wrong, but a slot without a guess is passed over. Such a gap
  // shows further down, where the number of placed slots would be too low.
  for (const auto& [slot, joint] : bones->guessed_map) {
    ASSERT_TRUE(truth.count(slot)) << slot;
    EXPECT_EQ(truth.at(slot), joint) << slot;
  }

  UiHarness ui;
  RigBonesHost host;
  // The usable flag is handed in rather than worked out from the bones: a rig counts as usable
  // here when no slot is missing, even if some joints have to be made.
  host.OpenHero(bones, GetParam().missing == 0);
  ui.Frames(2, host.Drawer());
  ASSERT_TRUE(host.window.IsOpen());
  const std::string drawn = ui.DrawnText();
  // For the rig without end joints this looks for "52 of 65 placed · 13 made by the app".
  EXPECT_THAT(drawn,
              HasSubstr(std::to_string(GetParam().placed) + " of 65 placed · " +
                        std::to_string(GetParam().made) + " made by the app"));
  // Made joints are no reason for a warning: with 13 made and none missing, the frame must be free
  // of the warning glyph and call the rig usable.
  if (GetParam().missing > 0) {
    EXPECT_THAT(drawn, HasSubstr(std::to_string(GetParam().missing) + " missing"));
  } else {
    EXPECT_THAT(drawn, Not(HasSubstr("missing")));
    EXPECT_THAT(drawn, HasSubstr("The rig can be used."));
    EXPECT_THAT(drawn, Not(HasSubstr(kWarning)));
  }
}

// The three counts of a case add up to 65. Without the left fingers, the 20 slots of that hand
// split into 5 tips the app can make and 15 that are missing, which leaves 45 placed.
const VariantCase kVariantCases[] = {
    {"Complete", [] { return SyntheticRig(); }, 65, 0, 0},
    {"WithoutEndJoints", [] { return SyntheticRig().WithoutEndJoints(); }, 52, 13, 0},
    {"WithoutLeftFingers", [] { return SyntheticRig().WithoutFingers(RigSide::Left); }, 45, 5, 15},
};
INSTANTIATE_TEST_SUITE_P(Variants,
                         RigBonesCountsTest,
                         ::testing::ValuesIn(kVariantCases),
                         testing::CaseLabel());

TEST(RigBonesWindowTest, MissingFingerSlotsShowNoneAndMadeTipsShowTheAppMakesThem) {
  UiHarness ui;
  RigBonesHost host;
  host.OpenHero(BonesOf(SyntheticRig().WithoutFingers(RigSide::Left).Build()), false);
  ui.Frames(2, host.Drawer());
  // The finger slots are not on the tab shown first, so their rows are not in the drawn text until
  // this tab is picked. The wrapper ends the test if the helper fails, as a fatal failure inside a
  // helper leaves just the helper.
  ASSERT_NO_FATAL_FAILURE(testing::ShowTab(ui, 1, EditorRect(), host.Drawer()));
  const std::string drawn = ui.DrawnText();
  EXPECT_THAT(drawn, HasSubstr(std::string("LeftHandThumb1 ") + kWarning));
  EXPECT_THAT(drawn, HasSubstr("(none)"));
  EXPECT_THAT(drawn, HasSubstr("(made by the app)"));
  // A tip the app makes is not flagged.
  EXPECT_THAT(drawn, HasSubstr("LeftHandThumb4"));
  // This means something because the slot's name was found just before: the flag is absent from a
  // row that is really drawn.
  EXPECT_THAT(drawn, Not(HasSubstr(std::string("LeftHandThumb4 ") + kWarning)));
}

TEST(RigBonesWindowTest, ALongFileNameIsShortenedInTheTitleWithTheWholeNameAsTooltip) {
  const std::string file =
      "Winter studio character with the long coat, rigged for the second unit.fbx";
  UiHarness ui;
  RigBonesHost host;
  // Narrow enough that the title with this file name can't fit.
  host.width = 420.0f;
  CharacterEntry hero = MakeCharacter("hero", BonesOf(SyntheticRig().Build()));
  hero.rig_path = "/project/rigs/" + file;
  host.SetCharacters({MakeCharacter("default", nullptr), hero}, "hero");
  host.window.Open(hero);
  ui.Frames(2, host.Drawer());
  ASSERT_TRUE(host.window.IsOpen());
  // The window has to shorten the title itself. A title merely clipped at the edge would turn up
  // among the cut texts with its "Bones of" start.
  for (const testing::CutText& cut : ui.CutTexts()) {
    EXPECT_EQ(cut.text.find("Bones of"), std::string::npos) << cut.text;
  }
  // Checked before hovering, so that the whole name found afterwards can come from nothing but the
  // tooltip.
  EXPECT_THAT(ui.DrawnText(), Not(HasSubstr(file)));
  // The title bar, hovered.
  ui.HoverAt(ImVec2(0.5f * host.width, 0.5f * ImGui::GetFrameHeight()), host.Drawer());
  ui.Frame(host.Drawer());
  EXPECT_THAT(ui.DrawnText(), HasSubstr(file));
}

TEST(RigBonesWindowTest, OpenIgnoresBuiltinAndBonelessCharacters) {
  RigBonesHost host;
  const auto bones = BonesOf(SyntheticRig().Build());
  // The first two entries have bones, so it must be their ids that keep the editor closed. The
  // third has an ordinary id and no bones.
  for (const CharacterEntry& entry : {MakeCharacter("default", bones),
                                      MakeCharacter("quorl", bones),
                                      MakeCharacter("hero", nullptr)}) {
    host.window.Open(entry);
    EXPECT_FALSE(host.window.IsOpen()) << entry.info.id;
  }
}

TEST(RigBonesWindowTest, OneJointOnTwoSlotsFlagsBothAcrossTabs) {
  auto bones = BonesOf(SyntheticRig().Build());
  const std::string hips = bones->guessed_map.at("Hips");
  // A saved entry beats the guess, so the thumb slot now works with the joint that "Hips" still
  // has from its guess. The two slots are on different tabs, which is why the test looks at both.
  bones->saved_map["LeftHandThumb1"] = hips;
  UiHarness ui;
  RigBonesHost host;
  host.OpenHero(bones);
  ui.Frames(2, host.Drawer());
  EXPECT_THAT(ui.DrawnText(), HasSubstr(std::string("Hips ") + kWarning));
  ASSERT_NO_FATAL_FAILURE(testing::ShowTab(ui, 1, EditorRect(), host.Drawer()));
  EXPECT_THAT(ui.DrawnText(), HasSubstr(std::string("LeftHandThumb1 ") + kWarning));
  // The neighbouring slot has a joint of its own and stays unflagged, so the flag belongs to the
  // slot and not to the whole hand.
  EXPECT_THAT(ui.DrawnText(), Not(HasSubstr(std::string("LeftHandThumb2 ") + kWarning)));
}

TEST(RigBonesWindowTest, ResetToGuessIsUnappliedAndApplyPostsEverySlot) {
  auto bones = BonesOf(SyntheticRig().Build());
  // Saving "no joint" over an existing guess gives the reset something to change. With an empty
  // saved map the working map would already equal the guess.
  bones->saved_map["HeadTop_End"] = std::nullopt;
  UiHarness ui;
  RigBonesHost host;
  host.OpenHero(bones);
  ui.Frames(2, host.Drawer());
  // Differing from the guess is not an unapplied edit: what counts is the difference from what is
  // saved.
  EXPECT_THAT(ui.DrawnText(), Not(HasSubstr("Not applied yet.")));
  ASSERT_TRUE(ui.Click("Reset to guess", host.Drawer()));
  ui.Frame(host.Drawer());
  EXPECT_THAT(ui.DrawnText(), HasSubstr("Not applied yet."));
  // The button reads "Cancel" while there is an unapplied change and "Close" once there is none,
  // as checked at the end.
  ASSERT_NE(ui.FindItem("Cancel"), nullptr);

  ASSERT_TRUE(ui.Click("Apply", host.Drawer()));
  const std::vector<ProjectSetRigBonesCommand> applied = host.Applied();
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0].character_id, "hero");
  // The command carries the full map of 65 slots, although the reset changed a single one.
  EXPECT_EQ(applied[0].bones.size(), 65u);
  EXPECT_EQ(applied[0].bones.at("HeadTop_End"), bones->guessed_map.at("HeadTop_End"));
  EXPECT_TRUE(host.window.IsOpen());

  // The project reloads the characters: a new bones object with nothing saved.
  auto reloaded = std::make_shared<RigBones>(*bones);
  // With nothing saved, the reloaded map is the plain guess, which is just what was applied,
  // "HeadTop_End" included. The editor therefore has to drop its unapplied state by itself.
  reloaded->saved_map.clear();
  host.SetCharacters({MakeCharacter("hero", reloaded)}, "hero");
  ui.Frames(2, host.Drawer());
  EXPECT_THAT(ui.DrawnText(), Not(HasSubstr("Not applied yet.")));
  EXPECT_THAT(ui.DrawnText(), HasSubstr("The rig can be used."));
  ASSERT_NE(ui.FindItem("Close"), nullptr);
}

TEST(RigBonesWindowTest, ClosesWhenAnotherCharacterIsSelected) {
  const auto bones = BonesOf(SyntheticRig().Build());
  UiHarness ui;
  RigBonesHost host;
  host.OpenHero(bones);
  ui.Frames(2, host.Drawer());
  ASSERT_TRUE(host.window.IsOpen());
  // The hero stays in the list with the same bones object, so the change of selection alone must
  // close the editor.
  host.SetCharacters({MakeCharacter("default", nullptr), MakeCharacter("hero", bones)}, "default");
  ui.Frame(host.Drawer());
  EXPECT_FALSE(host.window.IsOpen());
  // ImGui keeps a window it has once drawn, so the lookup still finds it. `Active` tells that it
  // was not drawn in the last frame.
  EXPECT_EQ(ImGui::FindWindowByName(testing::kRigBonesName)->Active, false);
}

TEST(RigBonesWindowTest, FilterFindsJointsCaseBlindWithoutIndent) {
  // The prefix keeps the joints' labels apart from the slot names, so looking for "rig:Hips" can't
  // hit the row of the slot "Hips".
  const auto bones = BonesOf(SyntheticRig().Prefix("rig:").Build());
  UiHarness ui;
  RigBonesHost host;
  host.OpenHero(bones);
  ui.Frames(2, host.Drawer());
  const std::vector<testing::UiItem> combos = JointCombos(ui, EditorRect());
  ASSERT_FALSE(combos.empty());
  ui.ClickAt(combos[0].rect.GetCenter(), host.Drawer());  // the slot "Hips"
  ui.Frame(host.Drawer());
  // All joints are listed, indented by depth.
  ASSERT_NE(ui.FindItem("rig:Hips"), nullptr);
  ASSERT_NE(ui.FindItem("rig:LeftForeArm"), nullptr);
  EXPECT_GT(ui.FindItem("rig:LeftForeArm")->rect.Min.x, ui.FindItem("rig:Hips")->rect.Min.x);

  ASSERT_TRUE(ui.Type("##filter", "arm", host.Drawer()));
  ui.Frame(host.Drawer());
  ASSERT_NE(ui.FindItem("rig:LeftArm"), nullptr);
  ASSERT_NE(ui.FindItem("rig:LeftForeArm"), nullptr);
  EXPECT_EQ(ui.FindItem("rig:Hips"), nullptr);
  // These two joints lie at different depths, but in a filtered list their parents may be hidden,
  // so they line up with each other and with the "(none)" entry.
  EXPECT_EQ(ui.FindItem("rig:LeftForeArm")->rect.Min.x, ui.FindItem("rig:LeftArm")->rect.Min.x);
  EXPECT_EQ(ui.FindItem("rig:LeftArm")->rect.Min.x, ui.FindItem("(none)")->rect.Min.x);

  ASSERT_TRUE(ui.Click("rig:LeftForeArm", host.Drawer()));
  ui.Frame(host.Drawer());
  EXPECT_THAT(ui.DrawnText(), HasSubstr(std::string("Hips ")));
  EXPECT_THAT(ui.DrawnText(), HasSubstr("Not applied yet."));

  // Opened again, the filter starts empty.
  ui.ClickAt(JointCombos(ui, EditorRect())[1].rect.GetCenter(), host.Drawer());
  ui.Frame(host.Drawer());
  // This joint does not match "arm", so finding it shows that the old filter is gone.
  EXPECT_NE(ui.FindItem("rig:Hips"), nullptr);
}

TEST(RigBonesWindowTest, JointMarkerHoldsTheHoveredJointOnlyWhileHovered) {
  const auto bones = BonesOf(SyntheticRig().Build());
  UiHarness ui;
  RigBonesHost host;
  host.OpenHero(bones);
  ui.Frames(2, host.Drawer());
  const std::vector<testing::UiItem> combos = JointCombos(ui, EditorRect());
  ASSERT_FALSE(combos.empty());
  ui.HoverAt(combos[0].rect.GetCenter(), host.Drawer());
  EXPECT_EQ(host.marker->joint, bones->guessed_map.at("Hips"));
  // A point outside the 800 by 790 editor, so nothing in it is hovered and the frame drawn here
  // must empty the marker.
  ui.HoverAt(ImVec2(1270.0f, 795.0f), host.Drawer());
  EXPECT_TRUE(host.marker->joint.empty());
}

}  // namespace
}  // namespace quorvel
