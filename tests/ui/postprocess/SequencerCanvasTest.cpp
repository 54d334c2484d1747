// The Sequencer's timeline canvas under the mouse, at pixels computed through its view: which
// part of a section a press takes, snapping, the play and used ranges' handles, scrubbing,
// locked tracks, folding, an actor's long name and the frame a menu opens at.
#include "app/toolkit/Icons.h"
#include "support/CaseLabel.h"
#include "ui/postprocess/SequencerTesting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using testing::Clock;
using testing::MakeSection;
using testing::Mouse;
using testing::SequencerHost;
using testing::TrackY;
using testing::TwoHandDocument;
using testing::UiHarness;

// The right-hand track holds `sections`.
EditDocument RightHand(std::vector<EditSection> sections, bool locked = false) {
  // Starts from the two-track document and replaces what track index 1 holds. next_id is set to
  // 20, above the section ids 3 and 4 used by the cases, so a section added later cannot share an
  // id with them.
  EditDocument document = TwoHandDocument();
  document.tracks[1].sections = std::move(sections);
  document.tracks[1].locked = locked;
  document.next_id = 20;
  return document;
}

// Asks the window for its view at each call, so the pixel fits the current layout. Frames may be
// fractional: 30.5 is the middle of frame 30.
float X(const SequencerHost& host, double frame) { return host.window->View().ToPixel(frame); }

// `check` gets a window that already has the document open and drawn, and does its own pressing,
// moving and asserting.
struct CanvasCase {
  std::string label;
  EditDocument document;
  std::function<void(SequencerHost&, Mouse&)> check;
};

void PrintTo(const CanvasCase& c, std::ostream* os) { *os << c.label; }

class SequencerCanvas : public ::testing::TestWithParam<CanvasCase> {};

TEST_P(SequencerCanvas, Holds) {
  SequencerHost host;
  host.Open(host.MakeTake("T001"), GetParam().document, 200);
  // The view and the track positions are read from what was drawn, so frames must be drawn before
  // a check computes its first pixel.
  host.ui.Frames(2, host.Drawer());
  Mouse mouse{host.ui, host.Drawer()};
  GetParam().check(host, mouse);
}

const CanvasCase kCanvasCases[] = {
    {"FourPixelsBeforeAStartTrimsIt",
     RightHand({MakeSection(3, 40, 80)}),
     [](SequencerHost& host, Mouse& mouse) {
       // Together with the next case this brackets the reach of an edge: 4 pixels outside the
       // start still takes it, 6 pixels does not. The height 0.7 is in the lower part of the
       // track, where the blend handles do not answer.
       mouse.Press(ImVec2(X(host, 40) - 4.0f, TrackY(host.ui, 1, 0.7f)));
       EXPECT_EQ(host.window->Drag(), kDragTrimStart);
     }},
    {"SixPixelsBeforeAStartMissesIt",
     RightHand({MakeSection(3, 40, 80)}),
     [](SequencerHost& host, Mouse& mouse) {
       mouse.Press(ImVec2(X(host, 40) - 6.0f, TrackY(host.ui, 1, 0.7f)));
       EXPECT_EQ(host.window->Drag(), kDragNone);
       EXPECT_FALSE(host.window->HasSelection());
     }},
    {"BlendHandleInTheUpperPart",
     RightHand({MakeSection(3, 40, 80, 5, 0)}),
     [](SequencerHost& host, Mouse& mouse) {
       // The section starts at 40 with a blend-in of 5 frames, so the handle sits at frame 45 and
       // the press lands 3 pixels to its right.
       mouse.Press(ImVec2(X(host, 45) + 3.0f, TrackY(host.ui, 1, 0.2f)));
       EXPECT_EQ(host.window->Drag(), kDragBlendIn);
     }},
    {"SameXLowerDownMoves",
     RightHand({MakeSection(3, 40, 80, 5, 0)}),
     [](SequencerHost& host, Mouse& mouse) {
       // The same x as in the case above, but lower down, where the press takes the body of the
       // section instead of the handle.
       mouse.Press(ImVec2(X(host, 45) + 3.0f, TrackY(host.ui, 1, 0.7f)));
       EXPECT_EQ(host.window->Drag(), kDragMove);
     }},
    {"BlendZeroSitsOnTheStart",
     RightHand({MakeSection(3, 40, 80)}),
     [](SequencerHost& host, Mouse& mouse) {
       // With no blend the handle lies at frame 40, exactly on the start edge. The height of the
       // press decides between the two: the upper part gives the blend, the lower part, in the
       // next case, the trim.
       mouse.Press(ImVec2(X(host, 40) + 2.0f, TrackY(host.ui, 1, 0.2f)));
       EXPECT_EQ(host.window->Drag(), kDragBlendIn);
     }},
    {"BlendZeroLowerDownTrims",
     RightHand({MakeSection(3, 40, 80)}),
     [](SequencerHost& host, Mouse& mouse) {
       mouse.Press(ImVec2(X(host, 40) + 2.0f, TrackY(host.ui, 1, 0.7f)));
       EXPECT_EQ(host.window->Drag(), kDragTrimStart);
     }},
    {"OverlapTheLaterWins",
     RightHand({MakeSection(3, 10, 60), MakeSection(4, 40, 90)}),
     [](SequencerHost& host, Mouse& mouse) {
       // Frame 50 lies in both sections, 10-60 and 40-90. The one later in the list, id 4, must be
       // selected.
       mouse.Click(ImVec2(X(host, 50), TrackY(host.ui, 1, 0.7f)));
       EXPECT_EQ(host.window->SelectedSection(), 4u);
     }},
    {"MovedEndSnapsToTheNextStart",
     RightHand({MakeSection(3, 10, 30), MakeSection(4, 100, 120)}),
     [](SequencerHost& host, Mouse& mouse) {
       const float y = TrackY(host.ui, 1, 0.7f);
       mouse.Press(ImVec2(X(host, 20), y));
       // 69 frames on: the end (99) within 8 px of the next start (100).
       const float to = X(host, 89);
       mouse.MoveTo(ImVec2(to, y));
       mouse.Release();
       // The drag alone would give 79-99. Snapping the end to 100 shifts the whole section one
       // frame further, so its length of 20 is kept and the start becomes 80.
       const EditSection& moved = host.Document().tracks[1].sections[0];
       EXPECT_EQ(moved.end, 100);
       EXPECT_EQ(moved.start, 80);
     }},
    {"PlayEndDraggedPastItsStart",
     TwoHandDocument(),
     [](SequencerHost& host, Mouse& mouse) {
       host.Focus();
       // The brackets take the playhead as the edge. The end is exclusive, so closing the range at
       // frame 60 stores 61 and frame 60 is still played.
       host.Seek(40);
       host.ui.PressKey(ImGuiKey_LeftBracket, host.Drawer());
       host.Seek(60);
       host.ui.PressKey(ImGuiKey_RightBracket, host.Drawer());
       ASSERT_EQ(host.window->PlayRange(), (SequencerRange{40, 61, true}));
       // Moves the playhead far from frame 61 before the range's end handle is pressed there.
       host.Seek(150);
       const float ruler_y = testing::CanvasRect(host.ui).Min.y + 5.0f;
       mouse.Press(ImVec2(X(host, 61), ruler_y));
       ASSERT_EQ(host.window->Drag(), kDragPlayEnd);
       mouse.MoveTo(ImVec2(X(host, 20), ruler_y));
       mouse.Release();
       // Dragged to frame 20, the end would lie before the start at 40. It stops at 41, so the
       // range keeps one frame and the start does not move.
       EXPECT_EQ(host.window->PlayRange(), (SequencerRange{40, 41, true}));
     }},
    {"UsedStartDraggedToZeroStoresNoRange",
     [] {
       EditDocument document = TwoHandDocument();
       document.used_range = EditRange{50, 200};
       return document;
     }(),
     [](SequencerHost& host, Mouse& mouse) {
       // One and a half frame heights below the canvas top is where the used range's handles are
       // pressed, below the ruler height used for the play range.
       const float used_y = testing::CanvasRect(host.ui).Min.y + 1.5f * ImGui::GetFrameHeight();
       mouse.Press(ImVec2(X(host, 50), used_y));
       ASSERT_EQ(host.window->Drag(), kDragUsedStart);
       mouse.MoveTo(ImVec2(X(host, 0), used_y));
       mouse.Release();
       // The drag makes the range 0-200, which is the whole clip of 200 frames, so the document
       // holds no range at all instead of one that limits nothing.
       EXPECT_FALSE(host.Document().used_range.has_value());
       // The press, the move and the release together make a single step to undo.
       EXPECT_EQ(host.window->UndoGroups().size(), 1u);
     }},
    {"ScrubDuringPlayPausesAndResumes",
     TwoHandDocument(),
     [](SequencerHost& host, Mouse& mouse) {
       host.state.playing = true;
       host.Publish();
       // Throws away what was posted so far, so that the first command read below is one caused by
       // the press.
       host.Drain();
       const float ruler_y = testing::CanvasRect(host.ui).Min.y + 5.0f;
       mouse.Press(ImVec2(X(host, 30.5), ruler_y));
       auto commands = host.Drain();
       ASSERT_FALSE(commands.empty());
       EXPECT_TRUE(std::holds_alternative<PostProcessPauseCommand>(commands.front()));
       mouse.Release();
       commands = host.Drain();
       ASSERT_FALSE(commands.empty());
       EXPECT_TRUE(std::holds_alternative<PostProcessPlayCommand>(commands.back()));
       bool seek_30 = false;
       // The commands from the press were drained above, so these are the ones sent since then, up
       // to and including the release. Each seek overwrites the flag, so it is the last seek that
       // must name frame 30. Play has to be the very last command, after that seek.
       for (const auto& command : commands) {
         if (const auto* seek = std::get_if<PostProcessSeekCommand>(&command)) {
           seek_30 = seek->frame == 30;
         }
       }
       EXPECT_TRUE(seek_30);
     }},
    {"ScrubWhilePausedStaysPaused",
     TwoHandDocument(),
     [](SequencerHost& host, Mouse& mouse) {
       // Empties the queue of earlier commands, since a pause or play left over from opening the
       // take would fail the loop below.
       host.Drain();
       mouse.Click(ImVec2(X(host, 30.5), testing::CanvasRect(host.ui).Min.y + 5.0f));
       for (const auto& command : host.Drain()) {
         EXPECT_FALSE(std::holds_alternative<PostProcessPlayCommand>(command));
         EXPECT_FALSE(std::holds_alternative<PostProcessPauseCommand>(command));
       }
     }},
    {"LockedTrackSelectsButDoesNotDrag",
     RightHand({MakeSection(3, 40, 80)}, true),
     [](SequencerHost& host, Mouse& mouse) {
       const float y = TrackY(host.ui, 1, 0.7f);
       // Frame 60 is the middle of the section. On an unlocked track a press in the body starts a
       // move, while here it may only select.
       mouse.Press(ImVec2(X(host, 60), y));
       EXPECT_TRUE(host.window->HasSelection());
       EXPECT_EQ(host.window->Drag(), kDragNone);
       mouse.MoveTo(ImVec2(X(host, 90), y));
       mouse.Release();
       EXPECT_EQ(host.Document().tracks[1].sections[0].start, 40);
       // Its mute toggle still works.
       const auto mutes = host.ui.FindItems(std::string(kIconEye.utf8) + "##mute");
       // The toggles are found by a shared label, one for each of the two tracks, and index 1 is
       // the right-hand one.
       ASSERT_EQ(mutes.size(), 2u);
       host.ui.ClickAt(mutes[1].rect.GetCenter(), host.Drawer());
       EXPECT_FALSE(host.Document().tracks[1].enabled);
     }},
    {"RulerMenuRoundsTrackMenuFloors",
     TwoHandDocument(),
     [](SequencerHost& host, Mouse& mouse) {
       // ImGui floors the mouse position: a pixel that starts at least 0.55 frames past 10.
       const float x = std::floor(X(host, 10.85));
       // The pixel lies between frames 10.55 and 10.85. The ruler's menu takes the nearest frame,
       // 11, while the track's menu below takes the frame the pointer is in, 10.
       mouse.Click(ImVec2(x, testing::CanvasRect(host.ui).Min.y + 5.0f), ImGuiMouseButton_Right);
       host.ui.Frame(host.Drawer());
       EXPECT_NE(host.ui.DrawnText().find("Frame 11"), std::string::npos) << host.ui.DrawnText();
       // Clicks elsewhere to close the ruler's menu before the second one is opened at the same x.
       mouse.Click(ImVec2(1000.0f, 390.0f));
       mouse.Click(ImVec2(x, TrackY(host.ui, 1, 0.5f)), ImGuiMouseButton_Right);
       host.ui.Frame(host.Drawer());
       EXPECT_NE(host.ui.DrawnText().find("Right hand, frame 10"), std::string::npos)
           << host.ui.DrawnText();
     }},
    {"DoubleClickAddsTheDefaultShape",
     TwoHandDocument(),
     [](SequencerHost& host, Mouse& mouse) {
       const ImVec2 at(X(host, 40.5), TrackY(host.ui, 0, 0.5f));
       // Two clicks at the same point with no movement between them count as a double click.
       // Exactly one section must come of it, starting at 40, the whole frame below 40.5.
       mouse.Click(at);
       mouse.Click(at);
       ASSERT_EQ(host.Document().tracks[0].sections.size(), 1u);
       EXPECT_EQ(host.Document().tracks[0].sections[0].start, 40);
       EXPECT_EQ(SectionShape(host.Document().tracks[0].sections[0]), "fist");
     }},
};
INSTANTIATE_TEST_SUITE_P(Canvas,
                         SequencerCanvas,
                         ::testing::ValuesIn(kCanvasCases),
                         testing::CaseLabel());

// With two actors each has a fold toggle, and folding the second must take exactly its two tracks
// out of the content height. The expected loss is worked out from the track height, not read from
// the window.
TEST(SequencerCanvasRows, FoldingHidesAnActorsTracks) {
  SequencerHost host;
  std::vector<OpenedEditsEntry> others = {
      {host.MakeTake("T001/actor_2"), "Bob", TwoHandDocument(), Clock(200)}};
  host.Open(host.MakeTake("T001"), TwoHandDocument(), 200, others);
  host.ui.Frames(2, host.Drawer());
  // The height is read before the click, since folding changes it.
  const float before = host.window->View().content_height;
  ASSERT_EQ(host.ui.FindItems("##fold").size(), 2u);
  host.ui.ClickAt(host.ui.FindItems("##fold")[1].rect.GetCenter(), host.Drawer());
  host.ui.Frame(host.Drawer());
  EXPECT_TRUE(host.window->Actors()[1].folded);
  // A track is 1.4 frame heights, rounded to whole pixels. The rounding comes before the doubling,
  // because each track is rounded by itself.
  const float track = std::round(1.4f * ImGui::GetFrameHeight());
  EXPECT_FLOAT_EQ(host.window->View().content_height, before - 2.0f * track);
}

// An actor's name longer than the track header column is shortened with "..." after a whole
// character, never cut through a letter, and pointing at it shows it whole above what a click
// does.
struct LongNameCase {
  std::string label;
  std::string name;
};

void PrintTo(const LongNameCase& c, std::ostream* os) { *os << c.label; }

class SequencerLongActorName : public ::testing::TestWithParam<LongNameCase> {};

// Checks the drawn name first and the tooltip second. The order matters: once the tooltip is open,
// the full name is part of the drawn text and the check that it is absent would fail.
TEST_P(SequencerLongActorName, IsShortenedAndWholeInTheTooltip) {
  const std::string& name = GetParam().name;
  SequencerHost host;
  std::vector<OpenedEditsEntry> others = {
      {host.MakeTake("T001/actor_2"), name, TwoHandDocument(), Clock(200)}};
  host.Open(host.MakeTake("T001"), TwoHandDocument(), 200, others);
  host.ui.Frames(2, host.Drawer());
  EXPECT_THAT(host.ui.CutTexts(), ::testing::IsEmpty());
  const std::string drawn = host.ui.DrawnText();
  EXPECT_EQ(drawn.find(name), std::string::npos) << drawn;
  // The first 8 bytes must survive the shortening. In both names these are plain ASCII, "Alexandr"
  // and "Bartholo", so the cut made here cannot split a letter.
  EXPECT_NE(drawn.find(name.substr(0, 8)), std::string::npos) << drawn;

  const std::vector<testing::UiItem> folds = host.ui.FindItems("##fold");
  ASSERT_EQ(folds.size(), 2u);
  // The second toggle belongs to the actor with the long name. Its tooltip puts the whole name on
  // a line above the action.
  host.ui.HoverAt(folds[1].rect.GetCenter(), host.Drawer());
  host.ui.Frames(2, host.Drawer());
  EXPECT_NE(host.ui.DrawnText().find(name + "\nFold their tracks"), std::string::npos)
      << host.ui.DrawnText();
}

// The accented name has letters that take several bytes in UTF-8, where a cut by bytes could fall
// inside a letter.
INSTANTIATE_TEST_SUITE_P(
    Names,
    SequencerLongActorName,
    ::testing::Values(
        LongNameCase{"Latin",
                     "Alexandra_Konstantinopoulou_principal_dancer_of_the_warehouse_rooftop"},
        LongNameCase{"Accented",
                     "Bartholom\u00e9_Featherstonehaugh_\u00e9tudes_pr\u00e9cises_\u00e0_"
                     "l\u2019entrep\u00f4t"}),
    testing::CaseLabel());

// A lone actor needs no name or fold toggle, so the header reads "Hands" and no "##fold" item may
// exist.
TEST(SequencerCanvasRows, OneActorReadsHands) {
  SequencerHost host;
  host.Open(host.MakeTake("T001"), TwoHandDocument(), 200);
  host.ui.Frames(2, host.Drawer());
  EXPECT_NE(host.ui.DrawnText().find("Hands"), std::string::npos);
  EXPECT_EQ(host.ui.FindItem("##fold"), nullptr);
  EXPECT_NE(host.ui.DrawnText().find("Double-click a track to add a shape there"),
            std::string::npos);
}

}  // namespace
}  // namespace quorvel
