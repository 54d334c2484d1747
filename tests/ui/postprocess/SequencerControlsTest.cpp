// The Sequencer's keyboard and transport: the shortcut rows, keys that wait while a details
// field's drag runs, the frame field, the undo tooltips and the comparison with the live
// result.
#include "app/toolkit/Icons.h"
#include "support/CaseLabel.h"
#include "ui/postprocess/SequencerTesting.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>

namespace quorvel {
namespace {

using testing::Clock;
using testing::MakeSection;
using testing::Mouse;
using testing::SequencerHost;
using testing::TrackY;
using testing::TwoHandDocument;

// The right-hand track holds section 3 (40-80, blends 2).
EditDocument OneSection() {
  EditDocument document = TwoHandDocument();
  document.tracks[1].sections = {MakeSection(3, 40, 80, 2, 2)};
  // One above the id of the section, so a duplicate gets an id of its own.
  document.next_id = 4;
  return document;
}

// Gives the frame of the latest seek posted, or nothing when there was none. A missing seek
// therefore fails a comparison even with frame 0, instead of passing as zero.
std::optional<std::uint64_t> LastSeek(SequencerHost& host) {
  auto seeks = host.Posted<PostProcessSeekCommand>();
  if (seeks.empty()) return std::nullopt;
  return seeks.back().frame;
}

void Key(SequencerHost& host, ImGuiKey key, ImGuiKeyChord mods = 0) {
  host.ui.PressKey(key, host.Drawer(), mods);
}

// `count` is the length of the clip in frames, so the last frame is count - 1.
struct ControlCase {
  std::string label;
  std::int32_t count;
  std::function<void(SequencerHost&)> check;
};

void PrintTo(const ControlCase& c, std::ostream* os) { *os << c.label; }

class SequencerControls : public ::testing::TestWithParam<ControlCase> {};

TEST_P(SequencerControls, Holds) {
  SequencerHost host;
  host.Open(host.MakeTake("T001"), OneSection(), GetParam().count);
  host.ui.Frames(2, host.Drawer());
  // The window needs the focus for its shortcuts. The drain comes last, so that a check sees only
  // commands from its own keys and clicks.
  host.Focus();
  host.Drain();
  GetParam().check(host);
}

// Selects section 3 by a click on its lower half.
void SelectSection(SequencerHost& host) {
  Mouse mouse{host.ui, host.Drawer()};
  // Frame 60 is halfway between the edges at 40 and 80, and the lower part of the track keeps
  // clear of the blend handles, so the click lands on the body.
  mouse.Click(ImVec2(host.window->View().ToPixel(60.0), TrackY(host.ui, 1, 0.7f)));
  // A fatal assertion in a helper returns from the helper only. The failure is recorded, but the
  // calling case still goes on.
  ASSERT_TRUE(host.window->HasSelection());
}

const ControlCase kControlCases[] = {
    {"LeftAtFrameZeroStaysAtZero",
     100,
     [](SequencerHost& host) {
       Key(host, ImGuiKey_LeftArrow);
       // A seek must be posted even though the playhead cannot go further left. It names frame 0
       // and does not wrap below it.
       EXPECT_EQ(LastSeek(host), 0u);
     }},
    {"ShiftRightStepsTen",
     100,
     [](SequencerHost& host) {
       host.Seek(95);
       Key(host, ImGuiKey_RightArrow, ImGuiMod_Shift);
       // Ten frames on from 95 would be 105, which is held to 99, the last of 100 frames.
       EXPECT_EQ(LastSeek(host), 99u);
     }},
    {"EndGoesToTheLastUsedFrame",
     100,
     [](SequencerHost& host) {
       // The end of the used range is exclusive: for 20-50, End goes to frame 49 and Home to frame
       // 20.
       host.window->SetUsedRange(20, 50, true, 100);
       Key(host, ImGuiKey_End);
       EXPECT_EQ(LastSeek(host), 49u);
       Key(host, ImGuiKey_Home);
       EXPECT_EQ(LastSeek(host), 20u);
     }},
    {"SpacePlays",
     100,
     [](SequencerHost& host) {
       Key(host, ImGuiKey_Space);
       EXPECT_EQ(host.Posted<PostProcessPlayCommand>().size(), 1u);
     }},
    {"BracketsSetThePlayRange",
     100,
     [](SequencerHost& host) {
       host.Seek(40);
       Key(host, ImGuiKey_LeftBracket);
       // With no play range yet, the opening bracket takes the playhead as the start and the
       // clip's end, 100, as the end.
       EXPECT_EQ(host.window->PlayRange(), (SequencerRange{40, 100, true}));
       host.Seek(60);
       Key(host, ImGuiKey_RightBracket);
       EXPECT_EQ(host.window->PlayRange(), (SequencerRange{40, 61, true}));
       // The range now ends at 61. A start at 70 would lie past that end, so the key leaves the
       // range as it was.
       host.Seek(70);
       Key(host, ImGuiKey_LeftBracket);
       EXPECT_EQ(host.window->PlayRange(), (SequencerRange{40, 61, true}));
     }},
    {"ShiftBracketsSetTheUsedRange",
     100,
     [](SequencerHost& host) {
       host.Seek(20);
       Key(host, ImGuiKey_LeftBracket, ImGuiMod_Shift);
       // Closing the range at frame 10 would put its end before the start at 20, so the end stays
       // at 100.
       host.Seek(10);
       Key(host, ImGuiKey_RightBracket, ImGuiMod_Shift);
       ASSERT_TRUE(host.Document().used_range.has_value());
       EXPECT_EQ(host.Document().used_range->start, 20);
       EXPECT_EQ(host.Document().used_range->end, 100);
       // Frame 100 is one past the last frame of the clip, and a range starting there would be
       // empty. The start stays at 20.
       host.Seek(100);
       Key(host, ImGuiKey_LeftBracket, ImGuiMod_Shift);
       EXPECT_EQ(host.Document().used_range->start, 20);
     }},
    {"DeleteDuplicateUndoRedo",
     100,
     [](SequencerHost& host) {
       // The number of sections tells the steps apart: 1, duplicated to 2, deleted to 1, undone to
       // 2, redone to 1. The last undo and redo repeat this with Ctrl+Y, the other redo key.
       // Delete follows the duplicate without a new click, so something must still be selected
       // then.
       SelectSection(host);
       Key(host, ImGuiKey_D, ImGuiMod_Ctrl);
       EXPECT_EQ(host.Document().tracks[1].sections.size(), 2u);
       Key(host, ImGuiKey_Delete);
       EXPECT_EQ(host.Document().tracks[1].sections.size(), 1u);
       Key(host, ImGuiKey_Z, ImGuiMod_Ctrl);
       EXPECT_EQ(host.Document().tracks[1].sections.size(), 2u);
       Key(host, ImGuiKey_Z, ImGuiMod_Ctrl | ImGuiMod_Shift);
       EXPECT_EQ(host.Document().tracks[1].sections.size(), 1u);
       Key(host, ImGuiKey_Z, ImGuiMod_Ctrl);
       Key(host, ImGuiKey_Y, ImGuiMod_Ctrl);
       EXPECT_EQ(host.Document().tracks[1].sections.size(), 1u);
     }},
    {"KeysWaitWhileADetailsFieldIsDragged",
     100,
     [](SequencerHost& host) {
       SelectSection(host);
       // The details fields appear for a selection, so a frame is drawn before the start field is
       // looked up.
       host.ui.Frame(host.Drawer());
       const testing::UiItem* start = host.ui.FindItem("##start");
       ASSERT_NE(start, nullptr);
       Mouse mouse{host.ui, host.Drawer()};
       const ImVec2 at = start->rect.GetCenter();
       mouse.Press(at);
       mouse.MoveTo(ImVec2(at.x + 20.0f, at.y));
       mouse.MoveTo(ImVec2(at.x + 40.0f, at.y));
       // Both checks guard the rest of the case: if the drag had not begun or had not changed the
       // start, the keys below would prove nothing.
       ASSERT_TRUE(host.window->InGesture());
       const std::int32_t dragged = host.Document().tracks[1].sections[0].start;
       ASSERT_GT(dragged, 40);
       // The keys would undo, delete, duplicate and set the used range. The checks after the loop
       // cover them all: still one section, its start as dragged, no used range and a single undo
       // group.
       for (const auto& [key, mods] : {std::pair{ImGuiKey_Z, ImGuiMod_Ctrl},
                                       std::pair{ImGuiKey_Delete, ImGuiMod_None},
                                       std::pair{ImGuiKey_D, ImGuiMod_Ctrl},
                                       std::pair{ImGuiKey_LeftBracket, ImGuiMod_Shift}}) {
         Key(host, key, mods);
       }
       EXPECT_EQ(host.Document().tracks[1].sections.size(), 1u);
       EXPECT_EQ(host.Document().tracks[1].sections[0].start, dragged);
       EXPECT_FALSE(host.Document().used_range.has_value());
       EXPECT_EQ(host.window->UndoGroups().size(), 1u);
       mouse.Release();
       EXPECT_FALSE(host.window->InGesture());
       // After the release the keys work again. One undo brings the start back to 40 and leaves
       // the history empty, so the whole drag was one step.
       Key(host, ImGuiKey_Z, ImGuiMod_Ctrl);
       EXPECT_EQ(host.Document().tracks[1].sections[0].start, 40);
       EXPECT_TRUE(host.window->UndoGroups().empty());
     }},
    // With a step to undo and one to redo, a section is pressed and dragged: both buttons wait
    // until it is released, as their keys do.
    {"UndoAndRedoButtonsWaitWhileASectionIsDragged",
     100,
     [](SequencerHost& host) {
       // Two range changes and one undo leave a step on each side, so both buttons are enabled
       // before the press. Without that, finding them disabled later would say nothing about the
       // drag.
       host.window->SetUsedRange(10, 100, true, 100);
       host.window->SetUsedRange(20, 100, true, 100);
       host.window->Undo();
       const std::string undo = std::string(kIconRotateLeft.utf8) + "##undo";
       const std::string redo = std::string(kIconRotateRight.utf8) + "##redo";
       host.ui.Frame(host.Drawer());
       ASSERT_FALSE(host.ui.IsDisabled(undo));
       ASSERT_FALSE(host.ui.IsDisabled(redo));
       Mouse mouse{host.ui, host.Drawer()};
       const float y = TrackY(host.ui, 1, 0.7f);
       // A copy of the view, so the press and the move are measured on the same scale.
       const TimelineView view = host.window->View();
       mouse.Press(ImVec2(view.ToPixel(60.0), y));
       ASSERT_EQ(host.window->Drag(), kDragMove);
       // Nothing has moved yet: the press alone must disable the buttons, which shows in the next
       // frame drawn.
       host.ui.Frame(host.Drawer());
       EXPECT_TRUE(host.ui.IsDisabled(undo)) << "pressed";
       EXPECT_TRUE(host.ui.IsDisabled(redo)) << "pressed";
       mouse.MoveTo(ImVec2(view.ToPixel(70.0), y));
       host.ui.Frame(host.Drawer());
       EXPECT_TRUE(host.ui.IsDisabled(undo)) << "dragged";
       mouse.Release();
       host.ui.Frame(host.Drawer());
       EXPECT_FALSE(host.ui.IsDisabled(undo)) << "released";
     }},
    {"FrameFieldClampsToTheLastFrame",
     120,
     [](SequencerHost& host) {
       ASSERT_TRUE(host.ui.Replace("##frame", "500", host.Drawer()));
       // The clip has 120 frames, so typing 500 seeks to 119.
       EXPECT_EQ(LastSeek(host), 119u);
     }},
    {"NothingToUndo",
     100,
     [](SequencerHost& host) {
       const std::string undo = std::string(kIconRotateLeft.utf8) + "##undo";
       EXPECT_TRUE(host.ui.IsDisabled(undo));
       host.ui.Hover(undo, host.Drawer());
       // The pointer rests on the button for thirty frames so that the tooltip has time to appear,
       // even though the button is disabled.
       host.ui.Frames(30, host.Drawer());
       EXPECT_NE(host.ui.DrawnText().find("Nothing to undo"), std::string::npos);
     }},
    {"UndoTooltipNamesTheMove",
     100,
     [](SequencerHost& host) {
       SelectSection(host);
       EditSection moved = host.Document().tracks[1].sections[0];
       // Both edges shift by 5, giving 45-85, so the length is unchanged. The label passed with
       // the edit is what the tooltip must repeat.
       moved.start += 5;
       moved.end += 5;
       host.window->EditSelectedSection(moved, "Move section");
       host.ui.Hover(std::string(kIconRotateLeft.utf8) + "##undo", host.Drawer());
       host.ui.Frames(30, host.Drawer());
       EXPECT_NE(host.ui.DrawnText().find("Undo Move section (Ctrl+Z)"), std::string::npos)
           << host.ui.DrawnText();
     }},
};
INSTANTIATE_TEST_SUITE_P(Keys,
                         SequencerControls,
                         ::testing::ValuesIn(kControlCases),
                         testing::CaseLabel());

TEST(SequencerTransport, TwoActorsNameTheActorOfAOneActorStep) {
  SequencerHost host;
  std::vector<OpenedEditsEntry> others = {
      {host.MakeTake("T001/actor_2"), "Bob", TwoHandDocument(), Clock(100)}};
  host.Open(host.MakeTake("T001"), TwoHandDocument(), 100, others);
  host.ui.Frames(2, host.Drawer());
  // The command goes to actor index 1, Bob. With more than one actor open, the label of a step
  // that changes a single actor starts with that actor's name.
  host.window->PushCommand(1, std::make_unique<SetTrackFlagsCommand>(2, false, false));
  EXPECT_EQ(host.window->HistoryLabel(host.window->UndoGroups().back(), true), "Bob: Mute track");
  // The used range is not tied to one actor, so its label has no name in front.
  host.window->SetUsedRange(10, 50, true, 100);
  EXPECT_EQ(host.window->HistoryLabel(host.window->UndoGroups().back(), true), "Set range");
}

TEST(SequencerTransport, TheGapIsSentAgainWhenCompareChanges) {
  SequencerHost host;
  host.Open(host.MakeTake("T001"), TwoHandDocument(), 100, {}, "/takes/T001/live_capture.fbx");
  host.ui.Frames(2, host.Drawer());
  // The take was opened with a live file, yet the gap field stays hidden until the player's state
  // reports a live result.
  EXPECT_EQ(host.ui.FindItem("##gap"), nullptr);
  host.Drain();
  ASSERT_TRUE(host.ui.Click("Compare with live", host.Drawer()));
  auto commands = host.Drain();
  // The order is part of the check: first the comparison is switched, then the gap is sent. The
  // gap is 1.0 although its field has not been shown yet.
  ASSERT_GE(commands.size(), 2u);
  ASSERT_TRUE(std::holds_alternative<PostProcessCompareWithLiveCommand>(commands[0]));
  EXPECT_TRUE(std::get<PostProcessCompareWithLiveCommand>(commands[0]).compare);
  ASSERT_TRUE(std::holds_alternative<PostProcessSetGapCommand>(commands[1]));
  EXPECT_DOUBLE_EQ(std::get<PostProcessSetGapCommand>(commands[1]).gap_m, 1.0);

  // Stands for the player reporting that the live result is loaded. The window sees it only once
  // it is published and a frame is drawn.
  host.state.has_live = true;
  host.Publish();
  host.ui.Frame(host.Drawer());
  EXPECT_NE(host.ui.FindItem("##gap"), nullptr);
  ASSERT_TRUE(host.ui.Click("Compare with live", host.Drawer()));
  commands = host.Drain();
  ASSERT_GE(commands.size(), 2u);
  // The second click switches the comparison off, and the gap must follow again. std::get throws
  // when the first command is of another kind, which also fails the test.
  EXPECT_FALSE(std::get<PostProcessCompareWithLiveCommand>(commands[0]).compare);
  EXPECT_TRUE(std::holds_alternative<PostProcessSetGapCommand>(commands[1]));
}

}  // namespace
}  // namespace quorvel
