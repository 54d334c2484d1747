// The Sources window over a real compose session and a real task queue held still: the rows of
// takes and clips, each retarget state, adding and dragging sources, and the rows that share
// an actor's name.
#include "app/toolkit/Icons.h"
#include "app/toolkit/UiFrame.h"
#include "offline/TaskQueue.h"
#include "project/FileListings.h"
#include "project/ProjectCharacters.h"
#include "project/TakeInfo.h"
#include "support/CaseLabel.h"
#include "support/StandInZenity.h"
#include "support/TaskQueueTesting.h"
#include "ui/compose/ComposeSourcesWindow.h"
#include "ui/compose/ComposeWindowTesting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Builds a finished take in which each actor has a performance and results for "hero", so a test
// spoils only the one field it is about. An empty actor name is allowed and stands for an unnamed
// actor.
TakeInfo Take(const std::string& name, std::vector<std::string> actor_names) {
  TakeInfo take;
  take.name = name;
  take.path = "/p/takes/" + name;
  take.complete = true;
  // Two decimals on purpose: the tooltip rounds this to "12.3 s", while a dragged source must
  // carry the exact 12.34.
  take.duration_s = 12.34;
  take.actors.resize(actor_names.size());
  for (std::size_t i = 0; i < actor_names.size(); ++i) {
    take.actors[i].index = i;
    take.actors[i].name = actor_names[i];
    take.actors[i].has_character_results = true;
    take.actors[i].has_performance = true;
    take.actors[i].result_characters = {"hero"};
  }
  return take;
}

// Puts the window over an open, empty composition and a project with two usable characters. Tests
// change takes, clips or characters first and then draw, since the lookups in ui_ see only what
// the last frames drew.
class ComposeSourcesWindowTest : public testing::ComposeWindowTest {
 protected:
  ComposeSourcesWindowTest() {
    ImGui::GetIO().DisplaySize = ImVec2(800, 900);
    // Held by a recording: queued tasks never start.
    queue_.SetPauseWhileRecording(true);
    queue_.SetRecording(true);
    ProjectCharacters characters;
    CharacterEntry hero;
    hero.info = CharacterInfo{"hero", "Hero", ""};
    hero.usable = true;
    CharacterEntry other = hero;
    other.info = CharacterInfo{"other", "Other", ""};
    // The second character lets a take have results for somebody other than the chosen one.
    characters.characters = {hero, other};
    // The window starts on this character: tests expect "hero" without touching the chooser.
    characters.selected_id = "hero";
    ProjectControllerTesting::SetCharacters(*project_, characters);
    CompositionDocument d;
    d.id = "c1";
    d.name = "Scene 1";
    Open(d);
  }
  // Lifts the hold and stops the queue while the window and the queue still exist; members are
  // destroyed only after this body has run.
  ~ComposeSourcesWindowTest() override {
    queue_.SetRecording(false);
    queue_.Stop();
  }
  void Draw() {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    // The width is read on each draw, so a test can narrow the window by setting width_ before its
    // first frame.
    ImGui::SetNextWindowSize(ImVec2(width_, 800));
    window_.Render(MakeUiFrame(nullptr));
  }
  // The returned function captures this fixture by pointer and must not outlive it.
  std::function<void()> Drawer() {
    return [this] { Draw(); };
  }
  // The y of the row whose add button is the `row`th drawn.
  float RowY(std::size_t row) {
    // Every listed source has one add button, so the buttons serve as a row index. The bound check
    // does not end the test, hence the fallback to 0 instead of reading past the end.
    const auto adds = ui_.FindItems(kIconCirclePlus.utf8);
    EXPECT_LT(row, adds.size());
    return row < adds.size() ? adds[row].rect.GetCenter().y : 0.0f;
  }

  // Declared before the window, which keeps its address: members go in reverse order, so the
  // window is destroyed first.
  TaskQueue queue_{OfflineJobs{}};
  ComposeSourcesWindow window_{session_, &queue_};
  float width_ = 500.0f;
};

TEST_F(ComposeSourcesWindowTest, RowsOfTakesAndClips) {
  // Two takes that must stay out of the list, each for its own reason: one is not complete, the
  // other is complete but its only actor has no character results.
  TakeInfo unfinished = Take("T009", {"Bo"});
  unfinished.complete = false;
  TakeInfo without = Take("T010", {"Bo"});
  without.actors[0].has_character_results = false;
  // The unnamed second actor has index 1 and is shown as "#2", counted from one. T004 has a single
  // actor, so its row carries no actor name at all.
  ProjectControllerTesting::SetTakes(
      *project_, {Take("T003", {"Anna", ""}), Take("T004", {"Bo"}), unfinished, without});
  AnimationFileInfo clip;
  clip.name = "walk";
  ProjectControllerTesting::SetAnimations(*project_, {clip});
  ui_.Frames(2, Drawer());
  const std::string text = ui_.DrawnText();
  EXPECT_THAT(text, HasSubstr("T003 \u00B7 Anna"));
  EXPECT_THAT(text, HasSubstr("T003 \u00B7 #2"));
  EXPECT_THAT(text, HasSubstr("T004"));
  EXPECT_THAT(text, Not(HasSubstr("T004 \u00B7")));
  EXPECT_THAT(text, Not(HasSubstr("T009")));
  EXPECT_THAT(text, Not(HasSubstr("T010")));
  EXPECT_THAT(text, HasSubstr("walk"));
  ui_.HoverAt(ImVec2(30, RowY(0)), Drawer());
  ui_.Frame(Drawer());
  EXPECT_THAT(ui_.DrawnText(), HasSubstr("12.3 s"));
  // The second add button waits for a character entity of the chosen character.
  ASSERT_EQ(ui_.FindItems(kIconForwardStep.utf8).size(), 4u);
  EXPECT_TRUE(ui_.FindItems(kIconForwardStep.utf8)[0].Disabled());
}

TEST_F(ComposeSourcesWindowTest, ALongTakeNameIsShortenedBeforeItsActorsNames) {
  // In the default layout's left column: the actors' names tell the rows apart, the tooltip
  // names the whole source.
  const std::string name = "Winter studio session two actors walking and waving take one";
  TakeInfo take = Take(name, {"Annabelle Fairweather", "Annabelle Fairbanks"});
  take.duration_s = 5.0;
  ProjectControllerTesting::SetTakes(*project_, {take});
  width_ = 320.0f;
  ui_.Frames(2, Drawer());
  // The name has to be shortened to fit, not drawn in full and clipped at the column's edge.
  EXPECT_THAT(ui_.CutTexts(), ::testing::IsEmpty());
  EXPECT_THAT(ui_.DrawnText(), Not(HasSubstr(name)));
  for (const char* actor : {"Annabelle Fairweather", "Annabelle Fairbanks"}) {
    EXPECT_THAT(ui_.DrawnText(), HasSubstr(std::string(" \u00B7 ") + actor));
  }
  // The rows hold only the shortened name, so the full one can come only from the tooltip. Row 1
  // is the second actor, and the first must not appear with the full name.
  ui_.HoverAt(ImVec2(30, RowY(1)), Drawer());
  ui_.Frame(Drawer());
  EXPECT_THAT(ui_.DrawnText(), HasSubstr(name + " \u00B7 Annabelle Fairbanks\n5.0 s"));
  EXPECT_THAT(ui_.DrawnText(), Not(HasSubstr(name + " \u00B7 Annabelle Fairweather")));
}

TEST_F(ComposeSourcesWindowTest, ACharacterWhoseRigCannotBeUsedSaysWhyWhenPointedAt) {
  // Extends a copy of the fixture's characters, which keeps "hero" selected and usable.
  ProjectCharacters characters = *project_->characters();
  CharacterEntry robot;
  robot.info = CharacterInfo{"robot", "Robot", "robot"};
  robot.rig_path = "/p/rigs/robot.fbx";
  robot.message = "the rig has no hips";
  characters.characters.push_back(robot);
  ProjectControllerTesting::SetCharacters(*project_, characters);
  ui_.Frames(2, Drawer());
  ASSERT_TRUE(ui_.Click("##character", Drawer()));
  ui_.Frame(Drawer());
  const testing::UiItem* item = ui_.FindItem("Robot");
  ASSERT_NE(item, nullptr) << ui_.DrawnText();
  EXPECT_TRUE(item->Disabled());
  ui_.HoverAt(item->rect.GetCenter(), Drawer());
  // The pointer rests on the disabled entry for 60 frames before the tooltip is read; the source
  // rows are read after a single one.
  ui_.Frames(60, Drawer());
  EXPECT_THAT(ui_.DrawnText(),
              HasSubstr("The rig cannot be used\nthe rig has no hips\n/p/rigs/robot.fbx"));
}

TEST_F(ComposeSourcesWindowTest, AddingFollowsTheChooserAndTheSelection) {
  ProjectControllerTesting::SetTakes(*project_, {Take("T003", {"Anna", "Anna"})});
  ui_.Frames(2, Drawer());
  // Both rows read the same, so their ImGui ids must come from something other than the label, or
  // a click on one could act on the other.
  EXPECT_TRUE(ui_.IdConflicts().empty());
  // The second of two same-named actors adds its own source.
  ui_.ClickAt(ui_.FindItems(kIconCirclePlus.utf8)[1].rect.GetCenter(), Drawer());
  const Entity* added = session_->PrimaryEntity();
  ASSERT_NE(added, nullptr);
  ASSERT_TRUE(added->animation);
  ASSERT_EQ(added->animation->size(), 1u);
  // Actors are told apart by their zero-based index, not by name: 1 is the second Anna.
  EXPECT_EQ((*added->animation)[0].source.actor, 1u);
  EXPECT_EQ(added->character->id, "hero");
  // The button's state dates from the last drawn frame. This one draws it with the new "hero"
  // entity as the primary one, which enables it.
  ui_.Frame(Drawer());
  ASSERT_FALSE(ui_.FindItems(kIconForwardStep.utf8)[0].Disabled());
  ui_.ClickAt(ui_.FindItems(kIconForwardStep.utf8)[0].rect.GetCenter(), Drawer());
  // The second button appends to the same entity, so its clips go from one to two. The entity is
  // looked up again because the edit may have replaced the one `added` points to.
  EXPECT_EQ(session_->PrimaryEntity()->animation->size(), 2u);
  EXPECT_EQ(window_.chosen_character(), "hero");
}

TEST_F(ComposeSourcesWindowTest, DragFillsTheDraggedSource) {
  ProjectControllerTesting::SetTakes(*project_, {Take("T003", {"Anna", "Bo"})});
  ui_.Frames(2, Drawer());
  ui_.DragAt(ImVec2(30, RowY(1)), ImVec2(0, 300), Drawer());
  ASSERT_TRUE(session_->dragged_source);
  EXPECT_EQ(session_->dragged_source->character, "hero");
  EXPECT_EQ(session_->dragged_source->source.id, "T003");
  EXPECT_EQ(session_->dragged_source->source.actor, 1u);
  EXPECT_DOUBLE_EQ(session_->dragged_source->length_s, 12.34);
}

TEST_F(ComposeSourcesWindowTest, RetargetTwiceLeavesOneTask) {
  TakeInfo take = Take("T003", {"Anna"});
  // Without results for the chosen character the row offers the retarget button, as in the NotYet
  // case below.
  take.actors[0].result_characters = {};
  ProjectControllerTesting::SetTakes(*project_, {take});
  ui_.Frames(2, Drawer());
  const ImVec2 button = ui_.FindItem(kIconPeopleArrows.utf8)->rect.GetCenter();
  // Two clicks before the worker starts: the second replaces the first in place.
  ui_.ClickAt(button, Drawer());
  // With the task listed the row would show the clock, which is not a button. An empty state
  // brings the button back for the second click.
  TaskQueueTesting::SetState(queue_, TaskQueueState{});
  ui_.ClickAt(button, Drawer());
  EXPECT_EQ(queue_.State()->entries.size(), 1u);
  ui_.Frame(Drawer());
  EXPECT_THAT(ui_.DrawnText(), HasSubstr(kIconClock.utf8));
}

TEST_F(ComposeSourcesWindowTest, ImportPostsTheChosenFile) {
  testing::StandInFolderPicker picker;
  picker.Answer("/elsewhere/run.fbx");
  ui_.Frames(2, Drawer());
  // Clears what was posted while drawing, so the count below covers only the click.
  project_->DrainForTest();
  ASSERT_TRUE(ui_.Click(std::string(kIconFileImport.utf8) + "  Import FBX...", Drawer()));
  const auto posted = testing::TakePosted<ProjectImportAnimationCommand>(*project_);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].path, "/elsewhere/run.fbx");
  EXPECT_THAT(picker.Arguments(), HasSubstr("*.fbx"));
}

TEST_F(ComposeSourcesWindowTest, DeletingAClipFileIsConfirmed) {
  AnimationFileInfo clip;
  clip.name = "walk";
  ProjectControllerTesting::SetAnimations(*project_, {clip});
  ui_.Frames(2, Drawer());
  project_->DrainForTest();
  ui_.ClickAt(ImVec2(30, RowY(0)), Drawer(), ImGuiMouseButton_Right);
  ASSERT_TRUE(ui_.Click("Delete the file", Drawer()));
  ui_.Frame(Drawer());
  // Choosing the menu entry must post nothing yet; the command goes out only after "Delete" in the
  // confirmation, and then exactly once.
  EXPECT_TRUE(testing::TakePosted<ProjectDeleteAnimationCommand>(*project_).empty());
  ASSERT_TRUE(ui_.Click("Delete", Drawer()));
  const auto posted = testing::TakePosted<ProjectDeleteAnimationCommand>(*project_);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].animation, "walk");
}

struct StateCase {
  std::string label;
  bool results;
  bool performance;
  bool note;
  bool queued;
  // What the state column shows.
  const char* glyph;
  bool button;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StateCase. Failures then print the label instead of raw bytes.
void PrintTo(const StateCase& c, std::ostream* os) { *os << c.label; }

class ComposeSourcesStateTest : public ComposeSourcesWindowTest,
                                public ::testing::WithParamInterface<StateCase> {};

TEST_P(ComposeSourcesStateTest, ShowsHowTheSourceStands) {
  const StateCase& c = GetParam();
  TakeInfo take = Take("T003", {"Anna"});
  take.actors[0].has_performance = c.performance;
  // Results exist, but for another character: they must not count for the chosen "hero".
  if (!c.results) take.actors[0].result_characters = {"other"};
  if (c.note) take.actors[0].outdated = {OutdatedResult{"hero", true}};
  ProjectControllerTesting::SetTakes(*project_, {take});
  if (c.queued) {
    TaskQueueState state;
    TaskEntry entry;
    entry.task.kind = TakeTask::Kind::Retarget;
    // The take's path and the character together tie the task to this row.
    entry.task.take = take.path;
    entry.task.character = "hero";
    entry.stage = "retarget";
    entry.progress = 0.5f;
    state.entries = {entry};
    TaskQueueTesting::SetState(queue_, state);
  }
  ui_.Frames(2, Drawer());
  // A button is an item of its own; a glyph without one is drawn text.
  EXPECT_EQ(ui_.FindItem(c.glyph) != nullptr, c.button);
  if (!c.button) {
    EXPECT_THAT(ui_.DrawnText(), HasSubstr(c.glyph));
  }
}

// Running differs from NotYet only in the queued task, which takes precedence over the button.
// Both out-of-date cases show the same glyph, but without a performance there is nothing to
// retarget from, so no button. OnIt needs no performance, since the results are already there.
INSTANTIATE_TEST_SUITE_P(
    States,
    ComposeSourcesStateTest,
    ::testing::Values(
        StateCase{"Running", false, true, false, true, kIconClock.utf8, false},
        StateCase{"NotYet", false, true, false, false, kIconPeopleArrows.utf8, true},
        StateCase{"OutOfDate", true, true, true, false, kIconRotate.utf8, true},
        StateCase{"OutOfDateNoPerformance", true, false, true, false, kIconRotate.utf8, false},
        StateCase{"OnIt", true, false, false, false, kIconCheck.utf8, false},
        StateCase{"Cannot", false, false, false, false, "-", false}),
    testing::CaseLabel());

TEST_F(ComposeSourcesWindowTest, NoCharactersShowsNothing) {
  ProjectControllerTesting::SetTakes(*project_, {Take("T003", {"Anna"})});
  // Replaces the fixture's characters with none. The take is still in the project, yet neither its
  // row nor the import button may be drawn.
  ProjectControllerTesting::SetCharacters(*project_, ProjectCharacters{});
  ui_.Frames(2, Drawer());
  EXPECT_THAT(ui_.DrawnText(), Not(HasSubstr("T003")));
  EXPECT_EQ(ui_.FindItem(std::string(kIconFileImport.utf8) + "  Import FBX..."), nullptr);
}

}  // namespace
}  // namespace quorvel
