// The capture workspace's Actors window in the windowless harness on made-up project snapshots
// and capture controller states: the add list, what mocap locks, the edits it posts, the
// characters' rig states, the settings window's rows, the hand poses and the live state.
#include "app/toolkit/Icons.h"
#include "project/ProjectTesting.h"
#include "support/CaseLabel.h"
#include "support/MocapControllerTesting.h"
#include "support/ProjectControllerTesting.h"
#include "support/SyntheticCameraSource.h"
#include "support/TempDir.h"
#include "support/UiHarness.h"
#include "ui/capture/ActorsWindowTesting.h"
#include "ui/capture/CaptureActorsWindow.h"
#include "ui/capture/PinnedWindow.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace quorvel {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::MakeCharacter;
using ::testing::Not;
using testing::UiHarness;
using testing::UiItem;

// ImGui takes a window's id from what follows "###" alone, so this name finds the settings window
// whichever actor its title names.
constexpr const char* kSettingsName = "###capture_actor_settings";
// One such button stands in each row, so the harness finds one gear per captured actor, in row
// order; the tests use them both to click and to measure where a row lies.
const std::string kGear = kIconGear.utf8;
const std::string kTakeOff = std::string(kIconXmark.utf8) + "  Take off the capture";
const std::string kMeasureNew = std::string(kIconUserPlus.utf8) + "  Measure a new actor...";
// Serves in LiveCase both as a whole tooltip and as the first line before a calibration hint. The
// live state test compares a case's tooltip with it to know that no hint may follow.
const std::string kStand =
    "Stand with both feet on the floor, arms relaxed at your sides, head straight, and hold "
    "still.";

// A captured actor of `character` with both hands in a fist, changed over 0.7 s.
CaptureActor Captured(const std::string& id, const std::string& character = "hero") {
  // The values differ from what the edit cases choose (character "hero", colour 0.1/0.2/0.3,
  // fists), so an edit that leaves the actor as it was cannot pass for a change.
  CaptureActor actor = testing::Captured(id, character, std::array<double, 3>{0.1, 0.2, 0.3});
  actor.hand_pose.left = "fist";
  actor.hand_pose.right = "fist";
  actor.hand_pose.transition_s = 0.7;
  return actor;
}

// The colour square of the settings window: the unlabelled item between the character combo
// and the posture checkbox (colour buttons tell the harness no label).
const UiItem* SettingsColor(const UiHarness& ui) {
  // Finds the square by its place, measured against two labelled neighbours. The result points
  // into the harness's item list, so look it up again after drawing a frame rather than keeping
  // it.
  const UiItem* character = ui.FindItem("##character");
  const UiItem* posture = ui.FindItem("##posture");
  if (character == nullptr || posture == nullptr) return nullptr;
  for (const UiItem& item : ui.Items()) {
    // The item has to lie wholly below the combo and above the checkbox, and not start left of the
    // combo, which leaves out unlabelled items nearer the window's left edge.
    if (item.label.empty() && item.rect.Min.y >= character->rect.Max.y &&
        item.rect.Max.y <= posture->rect.Min.y && item.rect.Min.x >= character->rect.Min.x) {
      return &item;
    }
  }
  // Null also when the settings window is closed, as its two labelled neighbours are then not
  // drawn; callers assert on it before using the rectangle.
  return nullptr;
}

// Everything one Actors window needs, driven by hand: a test sets the actors, state or models,
// draws frames through Drawer(), clicks, and then takes the commands the window posted. Nothing
// here carries those commands out, so the project stays as it was until the test sets it again.
// The window's callback holds `this`, so a host must stay where it was built.
struct CaptureActorsHost {
  // Profiles a1, b2 and c3 are the people every test can capture. Setting them here, before the
  // first frame, means a test has to add only its actors.
  CaptureActorsHost() {
    SetProfiles({testing::Profile("a1", "Ann"),
                 testing::Profile("b2", "Bo"),
                 testing::Profile("c3", "Cy")});
    ProjectCharacters characters;
    // The false given for "villain" makes its rig unusable, which the warning tests rely on;
    // "hero" is the usable one that Captured() names by default.
    characters.characters = {MakeCharacter("default", nullptr),
                             MakeCharacter("hero", nullptr),
                             MakeCharacter("villain", nullptr, false)};
    characters.selected_id = "default";
    ProjectControllerTesting::SetCharacters(*project, characters);
  }

  // The order of the members matters: the project is made in the folder, the controller takes the
  // project and the source, and the window points at both. Members are destroyed in reverse, so
  // the window goes first and the folder last.
  testing::TempDir folder;
  std::unique_ptr<ProjectController> project = testing::MakeProjectController(folder / "project");
  std::shared_ptr<testing::SyntheticCameraSource> source =
      std::make_shared<testing::SyntheticCameraSource>(std::vector<testing::SyntheticCamera>{});
  MocapController mocap{*project, source};
  // Counts the runs of the callback behind "Measure a new actor...", which is the one trace that
  // entry leaves, since it posts no command.
  int measure_runs = 0;
  CaptureActorsWindow window{project.get(), &mocap, [this] { ++measure_runs; }};
  // Starts without a snapshot, as when no frame has come yet. Tests of the live state put one
  // built from their lanes in its place before drawing.
  UiFrame frame = MakeUiFrame(nullptr);
  float width = 600.0f;

  // The main window spans 0 to `width` and the settings window starts at 640, so at the usual 600
  // they leave a gap of 40 and a click or hover in one cannot land on the other. Keep `width`
  // below 640 when changing it.
  void Draw() {
    testing::PinWindow(window, ImVec2(0.0f, 0.0f), ImVec2(width, 780.0f));
    testing::PinWindow(kSettingsName, ImVec2(640.0f, 0.0f));
    window.Render(frame);
  }
  // The function reads the host anew on each call, so a changed width, frame or actor list shows
  // from the next frame on. It holds `this` and must not outlive the host.
  std::function<void()> Drawer() {
    return [this] { Draw(); };
  }

  void SetProfiles(ProjectController::ActorProfiles profiles) {
    ProjectControllerTesting::SetActorProfiles(*project, std::move(profiles));
  }
  // Builds a fresh config each time, so whatever else was in the app config falls back to its
  // defaults. It goes in through the test access and not as a command, which keeps it out of the
  // posted commands that the tests count.
  void SetActors(std::vector<CaptureActor> actors) {
    AppConfig config;
    config.ui_config.capture_actors = std::move(actors);
    ProjectControllerTesting::SetAppConfig(*project, config);
  }
  // Clicks the settings button of row `row`.
  void ClickSettings(UiHarness& ui, std::size_t row) {
    const std::vector<UiItem> gears = ui.FindItems(kGear);
    // A failed ASSERT returns from this helper alone, and the calling test runs on. Callers that
    // would then read wrong items wrap the call in ASSERT_NO_FATAL_FAILURE or check
    // SettingsOpen().
    ASSERT_LT(row, gears.size());
    // The button is a toggle: for the row whose settings are already open this closes them, and
    // for another row it moves the window there.
    ui.ClickAt(gears[row].rect.GetCenter(), Drawer());
    ui.Frames(2, Drawer());
  }
  // Points at the start of the one row's column that follows `weights` of the three and a third
  // weights of the stretch columns (1: the character, 2: the state), which begin after the
  // colour square (as wide as the settings button).
  void HoverColumn(UiHarness& ui, float weights) {
    // Columns are no items of their own, so their place is worked out from two things that are:
    // the add list, which gives the left edge, and the settings button, which gives the right one.
    const UiItem* add = ui.FindItem("##add_capture_actor");
    const std::vector<UiItem> gears = ui.FindItems(kGear);
    ASSERT_NE(add, nullptr);
    // With several rows it would be unclear which one to point at, so the test must have set
    // exactly one actor.
    ASSERT_EQ(gears.size(), 1u);
    const float left = add->rect.Min.x + gears[0].rect.GetWidth();
    const float span = gears[0].rect.Min.x - left;
    // With a span of 330, a weight counts for 100: `weights` 1 points at left + 114, in the
    // character column, and 2 at left + 214, in the state column. The extra 14 steps past the
    // column's start. If the window's column weights change, 3.3 has to change with them.
    ui.HoverAt(ImVec2(left + span * weights / 3.3f + 14.0f, gears[0].rect.GetCenter().y), Drawer());
    ui.Frames(2, Drawer());
  }
  // Opens the combo `combo` and clicks its entry `entry`.
  void Choose(UiHarness& ui, const std::string& combo, const std::string& entry) {
    ASSERT_TRUE(ui.Click(combo, Drawer())) << combo;
    // The entries exist as items only once the popup has been drawn, so a frame has to pass
    // between opening the combo and clicking in it.
    ui.Frame(Drawer());
    ASSERT_TRUE(ui.Click(entry, Drawer())) << entry;
    ui.Frame(Drawer());
  }
  template <typename T>
  std::vector<T> Posted() {
    return testing::TakePosted<T>(*project);
  }
};

struct AddListCase {
  std::string label;
  // Profile ids, whereas `listed` and `left_out` hold the names shown: "a1" is captured and "Ann"
  // is left out.
  std::vector<std::string> captured;
  std::vector<std::string> listed;
  std::vector<std::string> left_out;
  std::string added_id;  // of the first listed, which the test clicks
};

// GoogleTest finds this by argument lookup and prints the case's label in a failure, where it
// would otherwise dump the bytes of the struct.
void PrintTo(const AddListCase& c, std::ostream* os) { *os << c.label; }

class CaptureAddListTest : public ::testing::TestWithParam<AddListCase> {};

// Captures the case's actors, opens the add list and compares its entries with the profiles that
// are left, then clicks the first one to see which id is posted.
TEST_P(CaptureAddListTest, OffersTheProfilesNotCapturedYet) {
  const AddListCase& c = GetParam();
  UiHarness ui;
  CaptureActorsHost host;
  std::vector<CaptureActor> actors;
  for (const std::string& id : c.captured) actors.push_back(Captured(id));
  host.SetActors(actors);
  ui.Frames(2, host.Drawer());
  if (c.captured.empty()) {
    EXPECT_THAT(ui.DrawnText(), HasSubstr("No one is captured yet. Add an actor above."));
  } else {
    EXPECT_THAT(ui.DrawnText(), Not(HasSubstr("No one is captured yet.")));
  }
  ASSERT_TRUE(ui.Click("##add_capture_actor", host.Drawer()));
  ui.Frame(host.Drawer());
  for (const std::string& name : c.listed) EXPECT_NE(ui.FindItem(name), nullptr) << name;
  for (const std::string& name : c.left_out) {
    // Looks among the items and not in the drawn text, because a captured actor's name is still
    // drawn in their own row.
    EXPECT_EQ(ui.FindItems(name).size(), 0u) << name;
  }
  // Holds for all three cases: even when everyone is captured the list still opens and offers to
  // measure someone new.
  EXPECT_NE(ui.FindItem(kMeasureNew), nullptr);
  // With everyone captured there is no entry to click, so that case's empty `added_id` is never
  // compared.
  if (!c.listed.empty()) {
    ASSERT_TRUE(ui.Click(c.listed.front(), host.Drawer()));
    const auto added = host.Posted<ProjectAddCaptureActorCommand>();
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].actor_id, c.added_id);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Captured,
    CaptureAddListTest,
    ::testing::Values(AddListCase{"NoneCaptured", {}, {"Ann", "Bo", "Cy"}, {}, "a1"},
                      AddListCase{"AnnCaptured", {"a1"}, {"Bo", "Cy"}, {"Ann"}, "b2"},
                      AddListCase{"AllCaptured", {"a1", "b2", "c3"}, {}, {"Ann", "Bo", "Cy"}, ""}),
    testing::CaseLabel());

// Each profile can be captured once, so a row's combo has to leave out those of other rows, yet
// keep its own or the current choice would be missing. Here row 0 is Ann and row 1 is Bo, which
// leaves Ann and Cy.
TEST(CaptureActorsWindowTest, TheActorListOffersTheRowsOwnProfileButNoOtherRowsOne) {
  UiHarness ui;
  CaptureActorsHost host;
  host.SetActors({Captured("a1"), Captured("b2")});
  ui.Frames(2, host.Drawer());
  host.ClickSettings(ui, 0);
  ASSERT_TRUE(ui.Click("##actor", host.Drawer()));
  ui.Frame(host.Drawer());
  EXPECT_EQ(ui.FindItems("Ann").size(), 1u) << "the row's own profile";
  EXPECT_EQ(ui.FindItems("Cy").size(), 1u);
  EXPECT_EQ(ui.FindItems("Bo").size(), 0u) << "captured by the other row";
}

TEST(CaptureActorsWindowTest, MeasureANewActorRunsTheCallbackFromBothLists) {
  UiHarness ui;
  CaptureActorsHost host;
  host.SetActors({Captured("a1")});
  ui.Frames(2, host.Drawer());
  host.Choose(ui, "##add_capture_actor", kMeasureNew);
  EXPECT_EQ(host.measure_runs, 1);
  host.ClickSettings(ui, 0);
  host.Choose(ui, "##actor", kMeasureNew);
  EXPECT_EQ(host.measure_runs, 2);
  // Measuring is handed over to the callback; neither list may also add or change an actor on the
  // way.
  EXPECT_TRUE(host.project->DrainForTest().empty());
}

struct LockCase {
  std::string label;
  std::string item;           // empty: the settings window's colour square
  bool locked;                // disabled in mocap
  std::string mocap_tooltip;  // shown on hover in mocap
};

void PrintTo(const LockCase& c, std::ostream* os) { *os << c.label; }

class CaptureMocapLockTest : public ::testing::TestWithParam<LockCase> {};

// Checks the control twice in one settings window that stays open, first before mocap and then in
// it, so the lock has to take hold on a window already shown.
TEST_P(CaptureMocapLockTest, LocksWhoAndWhatIsCapturedButNotColourAndHands) {
  const LockCase& c = GetParam();
  UiHarness ui;
  CaptureActorsHost host;
  host.SetActors({Captured("a1")});
  ui.Frames(2, host.Drawer());
  host.ClickSettings(ui, 0);
  // Searches again on each call, since the frames drawn in between make a new set of items and an
  // earlier pointer may no longer hold.
  const auto find = [&]() -> const UiItem* {
    return c.item.empty() ? SettingsColor(ui) : ui.FindItem(c.item);
  };
  ASSERT_NE(find(), nullptr) << c.item;
  EXPECT_FALSE(find()->Disabled()) << "editable before mocap";

  MocapControllerTesting::SetState(host.mocap, MocapController::kMocap);
  ui.Frames(2, host.Drawer());
  ASSERT_NE(find(), nullptr) << c.item;
  EXPECT_EQ(find()->Disabled(), c.locked);
  ui.HoverAt(find()->rect.GetCenter(), host.Drawer());
  ui.Frames(2, host.Drawer());
  // ImGui by default reports no hover on a disabled item, so a locked control shows its reason
  // only if the window asks for the hover all the same.
  EXPECT_THAT(ui.DrawnText(), HasSubstr(c.mocap_tooltip));
  if (c.locked) {
    ui.ClickAt(find()->rect.GetCenter(), host.Drawer());
    ui.Frames(2, host.Drawer());
    EXPECT_TRUE(host.project->DrainForTest().empty());
    // Matters most for the button that takes off the capture, which closes the settings when it
    // works: while locked it may neither post nor close.
    EXPECT_TRUE(host.window.SettingsOpen());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Controls,
    CaptureMocapLockTest,
    ::testing::Values(
        LockCase{"Adding", "##add_capture_actor", true, "Stop mocap to change who is captured"},
        LockCase{"TakingOff", kTakeOff, true, "Stop mocap to change who is captured"},
        LockCase{"Actor", "##actor", true, "Stop mocap to change the actor"},
        LockCase{"Character", "##character", true, "Stop mocap to change the character"},
        LockCase{"Posture", "##posture", true, "Stop mocap to change this"},
        LockCase{"Colour", "", false, "The mesh's colour in the scene"},
        LockCase{"Hands", "##hand_pose", false, "Live capture follows the actor's fingers"}),
    testing::CaseLabel());

// One edit told twice: `act` makes it through the window and `change` makes it on a copy of the
// actor, and the two results must be equal.
struct EditCase {
  std::string label;
  std::function<void(UiHarness&, CaptureActorsHost&)> act;
  std::function<void(CaptureActor&)> change;
};

void PrintTo(const EditCase& c, std::ostream* os) { *os << c.label; }

class CaptureEditTest : public ::testing::TestWithParam<EditCase> {};

// On the second row, so that the index shows too.
TEST_P(CaptureEditTest, PostsTheWholeActorWithOneFieldChanged) {
  const EditCase& c = GetParam();
  UiHarness ui;
  CaptureActorsHost host;
  // Row 0 holds a1 and this row c3, so Bo is free and the "Actor" case can choose him.
  const CaptureActor before = Captured("c3");
  host.SetActors({Captured("a1"), before});
  ui.Frames(2, host.Drawer());
  host.ClickSettings(ui, 1);
  ASSERT_TRUE(host.window.SettingsOpen());
  c.act(ui, host);
  const auto posted = host.Posted<ProjectSetCaptureActorCommand>();
  // Exactly one command per edit. A second would mean that a step on the way, such as opening a
  // popup or choosing "Per hand", posted too.
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].index, 1u);
  CaptureActor expected = before;
  c.change(expected);
  // Compares the whole actor, so an edit that loses or resets some other field fails as well as
  // one that sets the wrong value.
  EXPECT_EQ(posted[0].actor, expected);
}

// Returns nothing because ASSERT needs a void function. The frame after the click draws the popup,
// so its swatches can be found at once.
void OpenColors(UiHarness& ui, CaptureActorsHost& host) {
  const UiItem* color = SettingsColor(ui);
  ASSERT_NE(color, nullptr);
  ui.ClickAt(color->rect.GetCenter(), host.Drawer());
  ui.Frame(host.Drawer());
}

// `swatch` counts from 0, so the "ThirdSwatch" case passes 2. It must be below 8, the number
// asserted before the click.
void ClickSwatch(UiHarness& ui, CaptureActorsHost& host, std::size_t swatch) {
  // A failed ASSERT inside OpenColors ends only that helper; without this wrapper the search below
  // would go on with no popup open.
  ASSERT_NO_FATAL_FAILURE(OpenColors(ui, host));
  // The swatches: the squares on one line of the popup, which opens at the mouse.
  const UiItem* color = SettingsColor(ui);
  ASSERT_NE(color, nullptr);
  std::vector<UiItem> swatches;
  for (const UiItem& item : ui.Items()) {
    // Swatches are as large as the square that opened them, which is why that square is left out
    // by its id. The first match fixes the line, and later ones count only if they start at the
    // same height, so equal squares elsewhere are dropped.
    if (item.label.empty() && item.id != color->id && item.rect.Min.x >= color->rect.Min.x &&
        item.rect.GetHeight() == color->rect.GetHeight() &&
        item.rect.GetWidth() == color->rect.GetWidth() &&
        (swatches.empty() || item.rect.Min.y == swatches.front().rect.Min.y)) {
      swatches.push_back(item);
    }
  }
  // Guards the index below and notices when the popup gains or loses a swatch, or when the search
  // picks up something else.
  ASSERT_EQ(swatches.size(), 8u);
  ui.ClickAt(swatches[swatch].rect.GetCenter(), host.Drawer());
  ui.Frame(host.Drawer());
}

INSTANTIATE_TEST_SUITE_P(
    Fields,
    CaptureEditTest,
    ::testing::Values(
        EditCase{"Actor",
                 [](UiHarness& ui, CaptureActorsHost& host) { host.Choose(ui, "##actor", "Bo"); },
                 [](CaptureActor& a) { a.actor_id = "b2"; }},
        EditCase{"Character",
                 [](UiHarness& ui, CaptureActorsHost& host) {
                   // An unusable rig does not bar the choice: the window warns about it but posts
                   // the character like any other.
                   host.Choose(ui, "##character", "Character villain");
                 },
                 [](CaptureActor& a) { a.character = "villain"; }},
        EditCase{
            "DefaultCharacterIsStoredEmpty",
            [](UiHarness& ui, CaptureActorsHost& host) { host.Choose(ui, "##character", "Quor"); },
            [](CaptureActor& a) { a.character = ""; }},
        EditCase{"ThirdSwatch",
                 [](UiHarness& ui, CaptureActorsHost& host) { ClickSwatch(ui, host, 2); },
                 [](CaptureActor& a) {
                   // The colour the window gives its third swatch. The comparison is exact, so
                   // this has to be changed together with the window's palette.
                   a.color = std::array<double, 3>{0.42, 0.76, 0.42};
                 }},
        EditCase{"OwnColour",
                 [](UiHarness& ui, CaptureActorsHost& host) {
                   // Opening the popup is a step of its own here, because the entry that drops the
                   // colour is found by its label and not by its place among the swatches.
                   ASSERT_NO_FATAL_FAILURE(OpenColors(ui, host));
                   ASSERT_TRUE(ui.Click("The mesh's own colour", host.Drawer()));
                 },
                 [](CaptureActor& a) { a.color.reset(); }},
        EditCase{"PostureOff",
                 [](UiHarness& ui, CaptureActorsHost& host) {
                   ASSERT_TRUE(ui.Click("##posture", host.Drawer()));
                 },
                 [](CaptureActor& a) { a.posture_correction = false; }},
        EditCase{"HandPreset",
                 [](UiHarness& ui, CaptureActorsHost& host) {
                   host.Choose(ui, "##hand_pose", "Pistol, right-handed");
                 },
                 [](CaptureActor& a) {
                   // The preset fills the hands differently: the right one grips and the left one
                   // supports. Swapped, the same two keys are the left-handed preset.
                   a.hand_pose.left = "pistol_support";
                   a.hand_pose.right = "grip";
                 }},
        EditCase{"OneHand",
                 [](UiHarness& ui, CaptureActorsHost& host) {
                   // Choosing "Per hand" only brings up the two combos and posts nothing, so the
                   // single command the test expects comes from the right hand's choice. The left
                   // hand stays a fist.
                   host.Choose(ui, "##hand_pose", "Per hand");
                   host.Choose(ui, "##hand_right", "Open hand");
                 },
                 [](CaptureActor& a) { a.hand_pose.right = "open"; }}),
    testing::CaseLabel());

TEST(CaptureActorsWindowTest, TakingOffPostsTheRowAndClosesTheSettings) {
  UiHarness ui;
  CaptureActorsHost host;
  host.SetActors({Captured("a1"), Captured("b2")});
  ui.Frames(2, host.Drawer());
  host.ClickSettings(ui, 1);
  ASSERT_TRUE(ui.Click(kTakeOff, host.Drawer()));
  const auto removed = host.Posted<ProjectRemoveCaptureActorCommand>();
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].index, 1u);
  // The command has been taken from the queue but not carried out, so the row is still in the
  // project. The window therefore closes the settings on the click itself and does not wait for
  // the row to go.
  EXPECT_FALSE(host.window.SettingsOpen());
}

TEST(CaptureActorsWindowTest, AnEmptyCharacterShowsTheBuiltInOne) {
  UiHarness ui;
  CaptureActorsHost host;
  host.SetActors({Captured("a1", "")});
  ui.Frames(2, host.Drawer());
  EXPECT_THAT(ui.DrawnText(), HasSubstr("Quor"));
  host.ClickSettings(ui, 0);
  // An empty character stands for the built-in one in the settings too, which is also how choosing
  // "Quor" is stored.
  EXPECT_THAT(ui.DrawnText(), HasSubstr(std::string(kIconPerson.utf8) + "  Quor"));
}

TEST(CaptureActorsWindowTest, AnUnusableRigWarnsInTheRowTheComboAndTheState) {
  UiHarness ui;
  CaptureActorsHost host;
  host.SetActors({Captured("a1", "villain"), Captured("b2", "hero")});
  // Models go by row: the null one makes row 0 "Cannot be built", and the other makes row 1
  // "Ready".
  MocapControllerTesting::SetModels(host.mocap, {nullptr, testing::Model("Bo")});
  ui.Frames(2, host.Drawer());
  const std::string text = ui.DrawnText();
  EXPECT_THAT(text, HasSubstr(std::string(kIconTriangleExclamation.utf8) + " Character villain"));
  EXPECT_THAT(text, HasSubstr(std::string(kIconTriangleExclamation.utf8) + " Cannot be built"));
  EXPECT_THAT(text, HasSubstr("Ready"));
  EXPECT_THAT(text, Not(HasSubstr(std::string(kIconTriangleExclamation.utf8) + " Character hero")));
  host.ClickSettings(ui, 0);
  // The combo puts two spaces after the icon and the row one, so this finds the settings window's
  // warning and cannot be met by the row's, which is still drawn.
  EXPECT_THAT(ui.DrawnText(),
              HasSubstr(std::string(kIconTriangleExclamation.utf8) + "  Character villain"));
  ASSERT_TRUE(ui.Hover("##character", host.Drawer()));
  ui.Frame(host.Drawer());
  EXPECT_THAT(ui.DrawnText(),
              HasSubstr("The rig cannot be used\n/project/rigs/villain.fbx\nChoose another one in "
                        "Actor."));
}

// The warning of a character whose rig cannot be used, in the row and in the settings window's
// combo, says why when pointed at.
class CaptureUnusableRigTest : public ::testing::TestWithParam<testing::UnusableRigCase> {};

TEST_P(CaptureUnusableRigTest, TheRowAndTheComboSayWhy) {
  UiHarness ui;
  CaptureActorsHost host;
  ProjectCharacters characters;
  // Replaces the host's characters, so the "hero" that the actor below names can come only from
  // the case.
  characters.characters = {MakeCharacter("default", nullptr), GetParam().Character()};
  characters.selected_id = "default";
  ProjectControllerTesting::SetCharacters(*host.project, characters);
  host.SetActors({Captured("a1", "hero")});
  ui.Frames(2, host.Drawer());
  const std::string tooltip =
      "The rig cannot be used\n" + GetParam().reason + "\nChoose another one in Actor.";

  // The start of the character column, where the row's warning stands. The settings window is
  // still closed, so the tooltip found here is the row's own.
  ASSERT_NO_FATAL_FAILURE(host.HoverColumn(ui, 1.0f));
  EXPECT_THAT(ui.DrawnText(), HasSubstr(tooltip));

  host.ClickSettings(ui, 0);
  ASSERT_TRUE(ui.Hover("##character", host.Drawer()));
  ui.Frames(2, host.Drawer());
  EXPECT_THAT(ui.DrawnText(), HasSubstr(tooltip));
}

INSTANTIATE_TEST_SUITE_P(Rigs,
                         CaptureUnusableRigTest,
                         ::testing::ValuesIn(testing::UnusableRigCases()),
                         testing::CaseLabel());

// Walks through the ways the open row can change: opened, moved to another row, closed by its own
// button, and closed because the row is gone.
TEST(CaptureActorsWindowTest, TheSettingsWindowFollowsItsRow) {
  UiHarness ui;
  CaptureActorsHost host;
  host.SetActors({Captured("a1"), Captured("b2")});
  ui.Frames(2, host.Drawer());
  host.ClickSettings(ui, 0);
  EXPECT_TRUE(host.window.SettingsOpen());
  EXPECT_EQ(host.window.SettingsIndex(), 0u);
  EXPECT_THAT(ui.DrawnText(), HasSubstr("Settings of Ann"));

  host.ClickSettings(ui, 1);
  EXPECT_TRUE(host.window.SettingsOpen());
  EXPECT_EQ(host.window.SettingsIndex(), 1u);
  EXPECT_THAT(ui.DrawnText(), HasSubstr("Settings of Bo"));

  // A second click on the button of the open row shuts the window, where the click on the other
  // row before it only moved it.
  host.ClickSettings(ui, 1);
  EXPECT_FALSE(host.window.SettingsOpen());
  EXPECT_THAT(ui.DrawnText(), Not(HasSubstr("Settings of")));

  host.ClickSettings(ui, 1);
  ASSERT_TRUE(host.window.SettingsOpen());
  // Leaves one actor while the settings show row 1. That index is now past the end of the list, so
  // the window has to close instead of reading an actor there.
  host.SetActors({Captured("a1")});
  ui.Frames(2, host.Drawer());
  EXPECT_FALSE(host.window.SettingsOpen()) << "its row was taken off";
  EXPECT_THAT(ui.DrawnText(), Not(HasSubstr("Settings of")));
}

struct HandCase {
  std::string label;
  std::string left;
  std::string right;
  // Picks "Per hand" first, which shows both combos even if the two hands match a preset.
  bool choose_per_hand;
  std::string preview;
  std::string left_preview;  // empty: no per-hand combos
  std::string right_preview;
};

void PrintTo(const HandCase& c, std::ostream* os) { *os << c.label; }

class CaptureHandPoseTest : public ::testing::TestWithParam<HandCase> {};

TEST_P(CaptureHandPoseTest, ShowsThePresetOrEachHand) {
  const HandCase& c = GetParam();
  UiHarness ui;
  CaptureActorsHost host;
  CaptureActor actor = Captured("a1");
  actor.hand_pose.left = c.left;
  actor.hand_pose.right = c.right;
  host.SetActors({actor});
  ui.Frames(2, host.Drawer());
  host.ClickSettings(ui, 0);
  if (c.choose_per_hand) host.Choose(ui, "##hand_pose", "Per hand");
  ui.Frame(host.Drawer());
  // Whether the hands are shown singly is kept in the window and not in the actor, so switching to
  // it must not count as an edit.
  EXPECT_TRUE(host.project->DrainForTest().empty()) << "a view choice posts nothing";
  const std::string text = ui.DrawnText();
  // The drawn text sets a combo's preview in braces, so this matches the value shown in the combo
  // and not the same word somewhere else.
  EXPECT_THAT(text, HasSubstr("{ " + c.preview + " }"));
  if (c.left_preview.empty()) {
    EXPECT_EQ(ui.FindItem("##hand_left"), nullptr);
    EXPECT_EQ(ui.FindItem("##hand_right"), nullptr);
  } else {
    EXPECT_NE(ui.FindItem("##hand_left"), nullptr);
    EXPECT_NE(ui.FindItem("##hand_right"), nullptr);
    EXPECT_THAT(text, HasSubstr("{ Left: " + c.left_preview + " }"));
    EXPECT_THAT(text, HasSubstr("{ Right: " + c.right_preview + " }"));
  }
}

// A preset needs both hands to match: "fist" and "open" are each known but make no preset
// together, so the window shows each hand. When "Per hand" was chosen over two fists, the combo
// still reads "Fists". A key with no label, such as "claw", is shown as it is.
INSTANTIATE_TEST_SUITE_P(
    Poses,
    CaptureHandPoseTest,
    ::testing::Values(
        HandCase{"BothTracking", "tracking", "tracking", false, "Live capture", "", ""},
        HandCase{
            "PistolRightHanded", "pistol_support", "grip", false, "Pistol, right-handed", "", ""},
        HandCase{"MirroredPairIsTheOtherPreset",
                 "grip",
                 "pistol_support",
                 false,
                 "Pistol, left-handed",
                 "",
                 ""},
        HandCase{
            "OneKeyMatchingIsNoPreset", "fist", "open", false, "Per hand", "Fist", "Open hand"},
        HandCase{"PerHandKeepsTheMatchingLabel", "fist", "fist", true, "Fists", "Fist", "Fist"},
        HandCase{
            "AnUnknownKeyShowsItself", "claw", "point", false, "Per hand", "claw", "Pointing"}),
    testing::CaseLabel());

// "Per hand" is a choice of view that outlasts frames, so picking a preset has to undo it;
// otherwise the two combos would stay open although the hands match a preset again.
TEST(CaptureActorsWindowTest, APresetEndsPerHandChoice) {
  UiHarness ui;
  CaptureActorsHost host;
  host.SetActors({Captured("a1")});
  ui.Frames(2, host.Drawer());
  host.ClickSettings(ui, 0);
  host.Choose(ui, "##hand_pose", "Per hand");
  ASSERT_NE(ui.FindItem("##hand_left"), nullptr);
  host.Choose(ui, "##hand_pose", "Open hands");
  const auto posted = host.Posted<ProjectSetCaptureActorCommand>();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].actor.hand_pose.left, "open");
  EXPECT_EQ(posted[0].actor.hand_pose.right, "open");
  // Plays the part of the project, which here does not carry out the command: the posted actor
  // becomes the stored one, and the next frames show it.
  host.SetActors({posted[0].actor});
  ui.Frames(2, host.Drawer());
  EXPECT_EQ(ui.FindItem("##hand_left"), nullptr);
  EXPECT_THAT(ui.DrawnText(), HasSubstr("{ Open hands }"));
}

TEST(CaptureActorsWindowTest, LabelsAndHints) {
  EXPECT_EQ(HandPosePresetLabel("rifle_left"), "Rifle, left-handed");
  // An unknown key comes back unchanged, so a pose stored under a key without a label can still be
  // read in the window.
  EXPECT_EQ(HandPosePresetLabel("claw"), "claw");
  // Hints exist for codes 1 to 4. The codes on either side, 0 and 5, give null, so a caller has to
  // check before making a string of the result.
  EXPECT_EQ(CalibrationHint(0), nullptr);
  EXPECT_STREQ(CalibrationHint(4), "Hold still a moment.");
  EXPECT_EQ(CalibrationHint(5), nullptr);
}

// What the window is given: kNone leaves the host's frame without a snapshot, and the other two
// build one whose phase is "preparation" or "calibration".
enum class Frame { kNone, kPreparation, kRunning };

// One row's person at one moment: the controller's state and models together with the frame's
// lanes, and what the state column should say about them.
struct LiveCase {
  std::string label;
  MocapController::State state;
  MocapController::ActorModels models;
  Frame frame;
  std::vector<ActorLane> lanes;
  std::string shown;    // empty: no state at all
  std::string tooltip;  // empty: none checked
};

void PrintTo(const LiveCase& c, std::ostream* os) { *os << c.label; }

// The status decides the word shown: 0 is looking, 1 calibrating, 2 capturing and 3 lost; another
// number such as 7 shows nothing. A calibration is given apart from the status because a lane can
// be calibrating before it has any progress.
ActorLane Lane(std::int32_t status, std::optional<LaneCalibration> calibration = std::nullopt) {
  ActorLane lane;
  lane.status = status;
  lane.calibration = calibration;
  return lane;
}

class CaptureLiveStateTest : public ::testing::TestWithParam<LiveCase> {};

TEST_P(CaptureLiveStateTest, ShowsTheRowsPersonAsTheControllerSeesThem) {
  const LiveCase& c = GetParam();
  UiHarness ui;
  CaptureActorsHost host;
  host.SetActors({Captured("a1")});
  MocapControllerTesting::SetState(host.mocap, c.state);
  MocapControllerTesting::SetModels(host.mocap, c.models);
  if (c.frame != Frame::kNone) {
    auto context = std::make_shared<FrameContext>();
    // Running cases share the phase "calibration" even where the person is already captured or
    // lost, so past the preparation the row's state has to come from its lane.
    context->phase = c.frame == Frame::kPreparation ? "preparation" : "calibration";
    context->lanes = c.lanes;
    host.frame = MakeUiFrame(MakeFrameSnapshot(context, nullptr, nullptr, nullptr, nullptr));
  }
  ui.Frames(2, host.Drawer());
  const std::string known[] = {"Ready",
                               "Cannot be built",
                               "Getting ready",
                               "Looking for them",
                               "Calibrating",
                               "Capturing",
                               "Lost"};
  for (const std::string& state : known) {
    // States that are not part of the expected text must be missing altogether. For "Calibrating
    // 37%" that spares "Calibrating" and rules out the other six; with nothing expected, all seven
    // are ruled out.
    if (c.shown.empty() || c.shown.find(state) == std::string::npos) {
      EXPECT_THAT(ui.DrawnText(), Not(HasSubstr(state))) << state;
    }
  }
  if (c.shown.empty()) return;
  // The bars are the cell borders in the drawn text, so the state has to fill its cell exactly,
  // with no words before or after it.
  EXPECT_THAT(ui.DrawnText(), HasSubstr("| " + c.shown + " |"));
  if (c.tooltip.empty()) return;
  // The state column follows the actor and character columns.
  ASSERT_NO_FATAL_FAILURE(host.HoverColumn(ui, 2.0f));
  EXPECT_THAT(ui.DrawnText(), HasSubstr(c.tooltip)) << ui.DrawnText();
  // Finding kStand alone would also succeed with a hint behind it. When the case expects no hint,
  // each of the four is therefore ruled out by name.
  if (c.tooltip == kStand) {
    for (std::int32_t code = 1; code <= 4; ++code) {
      EXPECT_THAT(ui.DrawnText(), Not(HasSubstr(CalibrationHint(code))));
    }
  }
}

// Progress is shown as a whole percentage held to 100: 0.37 gives 37%, and 1.7 gives 100%. A lane
// with no calibration counts as 0% with the hint of code 1. In "MocapPreparing" the lane already
// says 2, yet the preparation phase wins and the row reads "Getting ready".
INSTANTIATE_TEST_SUITE_P(
    States,
    CaptureLiveStateTest,
    ::testing::Values(
        LiveCase{"ReadyOutsideMocap",
                 MocapController::kPreview,
                 {testing::Model("Ann")},
                 Frame::kNone,
                 {},
                 "Ready",
                 ""},
        LiveCase{"AnEmptyModelCannotBeBuilt",
                 MocapController::kPreview,
                 {nullptr},
                 Frame::kNone,
                 {},
                 std::string(kIconTriangleExclamation.utf8) + " Cannot be built",
                 "Choose an actor, and a character whose rig can be used."},
        LiveCase{"NoModelForTheRowCannotBeBuilt",
                 MocapController::kInactive,
                 {},
                 Frame::kNone,
                 {},
                 std::string(kIconTriangleExclamation.utf8) + " Cannot be built",
                 ""},
        LiveCase{"MocapWithoutAFrame",
                 MocapController::kMocap,
                 {testing::Model("Ann")},
                 Frame::kNone,
                 {},
                 "Getting ready",
                 "Loading the models; the calibration comes next."},
        LiveCase{"MocapPreparing",
                 MocapController::kMocap,
                 {testing::Model("Ann")},
                 Frame::kPreparation,
                 {Lane(2)},
                 "Getting ready",
                 ""},
        LiveCase{"NoLaneForTheRow",
                 MocapController::kMocap,
                 {testing::Model("Ann")},
                 Frame::kRunning,
                 {},
                 std::string(kIconMagnifyingGlass.utf8) + " Looking for them",
                 "Step where every camera sees all of you; the actor is found by their "
                 "measurements."},
        LiveCase{"AnEmptyLane",
                 MocapController::kMocap,
                 {testing::Model("Ann")},
                 Frame::kRunning,
                 {Lane(0)},
                 std::string(kIconMagnifyingGlass.utf8) + " Looking for them",
                 ""},
        LiveCase{"CalibratingPartWay",
                 MocapController::kMocap,
                 {testing::Model("Ann")},
                 Frame::kRunning,
                 {Lane(1, LaneCalibration{0.37f, 3})},
                 "Calibrating 37%",
                 kStand + "\nStand upright."},
        LiveCase{"CalibratingPastTheEndIsFull",
                 MocapController::kMocap,
                 {testing::Model("Ann")},
                 Frame::kRunning,
                 {Lane(1, LaneCalibration{1.7f, 0})},
                 "Calibrating 100%",
                 kStand},
        LiveCase{"CalibratingWithoutProgress",
                 MocapController::kMocap,
                 {testing::Model("Ann")},
                 Frame::kRunning,
                 {Lane(1)},
                 "Calibrating 0%",
                 kStand + "\nStep where every camera sees all of you."},
        LiveCase{"HintEveryCamera",
                 MocapController::kMocap,
                 {testing::Model("Ann")},
                 Frame::kRunning,
                 {Lane(1, LaneCalibration{0.5f, 1})},
                 "Calibrating 50%",
                 kStand + "\nStep where every camera sees all of you."},
        LiveCase{"HintFeet",
                 MocapController::kMocap,
                 {testing::Model("Ann")},
                 Frame::kRunning,
                 {Lane(1, LaneCalibration{0.5f, 2})},
                 "Calibrating 50%",
                 kStand + "\nKeep both feet on the floor."},
        LiveCase{"HintStill",
                 MocapController::kMocap,
                 {testing::Model("Ann")},
                 Frame::kRunning,
                 {Lane(1, LaneCalibration{0.5f, 4})},
                 "Calibrating 50%",
                 kStand + "\nHold still a moment."},
        LiveCase{"Capturing",
                 MocapController::kMocap,
                 {testing::Model("Ann")},
                 Frame::kRunning,
                 {Lane(2)},
                 std::string(kIconCheck.utf8) + " Capturing",
                 ""},
        LiveCase{"Lost",
                 MocapController::kMocap,
                 {testing::Model("Ann")},
                 Frame::kRunning,
                 {Lane(3)},
                 std::string(kIconTriangleExclamation.utf8) + " Lost",
                 "Not seen well enough this frame; the last pose holds until they are found "
                 "again."},
        LiveCase{"AnUnknownStatusShowsNothing",
                 MocapController::kMocap,
                 {testing::Model("Ann")},
                 Frame::kRunning,
                 {Lane(7)},
                 "",
                 ""}),
    testing::CaseLabel());

TEST(CaptureActorsWindowTest, NarrowRowsShortenNamesAndTheWordButNeverThePercentage) {
  // Two names that begin alike, both calibrating, in the default layout's left column.
  UiHarness ui;
  CaptureActorsHost host;
  // About half the usual width, too little for the full names or for "Calibrating" with its
  // percentage. It has to be set before the first frame is drawn.
  host.width = 320.0f;
  const std::vector<std::string> names = {"Annabelle Fairweather", "Annabelle Fairbanks"};
  host.SetProfiles({testing::Profile("a1", names[0]),
                    testing::Profile("b2", names[1]),
                    testing::Profile("c3", "Cy")});
  host.SetActors({Captured("a1"), Captured("b2"), Captured("c3")});
  MocapControllerTesting::SetState(host.mocap, MocapController::kMocap);
  MocapControllerTesting::SetModels(
      host.mocap, {testing::Model("a"), testing::Model("b"), testing::Model("c")});
  auto context = std::make_shared<FrameContext>();
  context->phase = "calibration";
  context->lanes = {
      Lane(1, LaneCalibration{0.12f, 3}), Lane(1, LaneCalibration{0.37f, 3}), Lane(0)};
  host.frame = MakeUiFrame(MakeFrameSnapshot(context, nullptr, nullptr, nullptr, nullptr));
  ui.Frames(2, host.Drawer());
  // The window must shorten its texts itself; one that merely ran past its cell would be reported
  // here as cut.
  EXPECT_THAT(ui.CutTexts(), IsEmpty());
  for (const std::string& name : names) EXPECT_THAT(ui.DrawnText(), Not(HasSubstr(name)));
  // The number follows a space, so what stands before it may shrink while the percentage stays
  // whole. The full "Calibrating 12%" is ruled out below to prove that the word did give way.
  EXPECT_THAT(ui.DrawnText(), HasSubstr(" 12%"));
  EXPECT_THAT(ui.DrawnText(), HasSubstr(" 37%"));
  EXPECT_THAT(ui.DrawnText(), Not(HasSubstr("Calibrating 12%")));

  // Each row's name, then its state, hovered: the whole of each in the tooltip.
  // The name column begins after the colour square, as wide as the settings button.
  const UiItem* add = ui.FindItem("##add_capture_actor");
  const std::vector<UiItem> gears = ui.FindItems(kGear);
  ASSERT_NE(add, nullptr);
  ASSERT_EQ(gears.size(), 3u);
  // The sum reaches the left edge of the name column, and the 16 more puts the mouse on the name
  // itself.
  const float name_x = add->rect.Min.x + gears[0].rect.GetWidth() + 16.0f;
  const std::string percents[] = {"Calibrating 12%", "Calibrating 37%"};
  for (std::size_t row = 0; row < 2; ++row) {
    const float y = gears[row].rect.GetCenter().y;
    ui.HoverAt(ImVec2(name_x, y), host.Drawer());
    ui.Frame(host.Drawer());
    EXPECT_THAT(ui.DrawnText(), HasSubstr(names[row])) << row;
    // With two rows, 1 - row is the other one. Both names begin with "Annabelle Fair", so a
    // tooltip taken from the wrong row would look almost right.
    EXPECT_THAT(ui.DrawnText(), Not(HasSubstr(names[1 - row]))) << row;
    EXPECT_THAT(ui.CutTexts(), IsEmpty()) << row;
    // The state column is the last before the settings button, so 20 to the left of that button
    // lies inside it.
    ui.HoverAt(ImVec2(gears[row].rect.Min.x - 20.0f, y), host.Drawer());
    ui.Frame(host.Drawer());
    // In a narrow row the tooltip opens with the whole state, since the cell shows it shortened,
    // and the posture text follows on the next line.
    EXPECT_THAT(ui.DrawnText(), HasSubstr(percents[row] + "\n" + kStand)) << row;
  }
  // The third row's state, shortened, names itself before its hint.
  ui.HoverAt(ImVec2(gears[2].rect.Min.x - 20.0f, gears[2].rect.GetCenter().y), host.Drawer());
  ui.Frame(host.Drawer());
  EXPECT_THAT(ui.DrawnText(),
              HasSubstr("Looking for them\nStep where every camera sees all of you"));
}

}  // namespace
}  // namespace quorvel
