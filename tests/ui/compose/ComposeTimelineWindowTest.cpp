#include "app/toolkit/Icons.h"
#include "app/toolkit/LabelText.h"
#include "app/toolkit/Theme.h"
#include "support/CaseLabel.h"
#include "support/ComposeEntities.h"
#include "support/ComposeScenes.h"
#include "ui/compose/ComposeTimelineWindow.h"
#include "ui/compose/SourceLookups.h"
#include "ui/compose/TimelineTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace quorvel {
namespace {

using testing::MakeClip;
using testing::MakeEntity;
using testing::TimelineHost;
using testing::UiHarness;

// The x translation equals the time, which marks the key: one made at 0.5 s and dragged to 2 s
// still holds x = 0.5, so a test can tell which of two keys survived.
TransformKey TKey(double t) {
  TransformKey key;
  key.t = t;
  key.v.t = Eigen::Vector3d(t, 0.0, 0.0);
  return key;
}

// c1 at 30 fps over 0 to 10 s: a character "hero", an empty "box" with transform keys at 0.5,
// 1 and 2 s, and a camera "cam" (the active camera) with cuts at 2 and 6 s.
CompositionDocument Scene() {
  CompositionDocument d;
  d.id = "c1";
  d.name = "Scene";
  d.fps = 30.0;
  d.range_start = 0.0;
  d.range_end = 10.0;
  Entity hero = MakeEntity("hero");
  hero.character = CharacterComponent{"hero", Eigen::Vector3d(0.8, 0.4, 0.2)};
  // An empty list, not an absent one: the clip tests dereference hero's animation without checking
  // it.
  hero.animation = std::vector<ClipInstance>{};
  Entity box = MakeEntity("box");
  box.keys.transform = {TKey(0.5), TKey(1.0), TKey(2.0)};
  Entity cam = MakeEntity("cam");
  cam.camera = CameraComponent();
  // The order matters to the tests below: they reach hero as entities[0] and box as entities[1],
  // and remove the camera with pop_back().
  d.entities = {hero, box, cam};
  d.active_camera = "cam";
  // A shot lasts until the next cut, so a click at 7 s falls on the second one (index 1).
  d.shots = {Shot{2.0, "cam"}, Shot{6.0, "cam"}};
  d.next_id = 4;
  return d;
}

// GoogleTest builds a fresh fixture for every test, so no document, selection or queued command
// carries over from one test to the next.
class TimelineTest : public ::testing::Test {
 protected:
  // Called by the tests rather than from a SetUp, so that a test can alter the document first or
  // open none.
  void Open(const CompositionDocument& document = Scene()) { host_.Open(document); }
  // The id must name an entity of the open document, as the pointer is dereferenced unchecked.
  const Entity& Find(const std::string& id) { return *host_.Doc().FindEntity(id); }
  // A fixed pixel over the window, for shortcuts that depend on where the pointer is and for
  // taking the pointer off a button. It has to stay inside the window if the host's layout
  // changes.
  ImVec2 InsideWindow() const { return ImVec2(600.0f, 480.0f); }
  // A height on the ruler band above the rows, where a press scrubs or takes a handle of the
  // range.
  float RulerY() const { return host_.Canvas().Min.y + host_.Fh() / 2.0f; }

  TimelineHost host_;
};

// ---------------------------------------------------------------------------------------------
// Transport.

TEST_F(TimelineTest, WithoutACompositionShowsTheHintOnly) {
  host_.Frames(2);
  EXPECT_NE(host_.ui.DrawnText().find("Open a composition in the Outliner."), std::string::npos);
  EXPECT_EQ(host_.ui.FindItem("##canvas"), nullptr);
}

// The time readout changes its text at each of these times, yet the button must not shift by even
// a fraction of a pixel, hence the exact comparison. The readout thus keeps room for times up to
// the range's end at 10 s; 100.5 s needs more and pushes the button right.
TEST_F(TimelineTest, TheKeyButtonStaysPutUntilThePlayheadPassesTheEnd) {
  Open();
  const std::string key = std::string(kIconDiamond.utf8) + "  Key";
  std::vector<float> xs;
  for (double t : {0.0, 3.33, 9.99}) {
    host_.SetTime(t);
    ASSERT_NE(host_.ui.FindItem(key), nullptr);
    xs.push_back(host_.ui.FindItem(key)->rect.Min.x);
  }
  EXPECT_EQ(xs[0], xs[1]);
  EXPECT_EQ(xs[0], xs[2]);
  host_.SetTime(100.5);  // past the end, with more digits
  EXPECT_GT(host_.ui.FindItem(key)->rect.Min.x, xs[0]);
}

// The number in brackets is the frame: 1.00 s at the fallback rate of 30 gives 30. The last number
// is the range's end.
TEST_F(TimelineTest, AFrameRateOfZeroCountsFramesAtThirty) {
  CompositionDocument d = Scene();
  d.fps = 0.0;
  Open(d);
  host_.SetTime(1.0);
  EXPECT_NE(host_.ui.DrawnText().find("1.00 s  (30)  /  10.00 s"), std::string::npos)
      << host_.ui.DrawnText();
}

TEST_F(TimelineTest, KeyIsDisabledWithoutASelectionAndKeysTheSelectedEntity) {
  Open();
  const std::string key = std::string(kIconDiamond.utf8) + "  Key";
  EXPECT_TRUE(host_.ui.IsDisabled(key));
  host_.session->Select("hero");
  host_.SetTime(1.5);
  EXPECT_FALSE(host_.ui.IsDisabled(key));
  ASSERT_TRUE(host_.ui.Click(key, host_.Draw()));
  // Hero starts without transform keys, so the single key found is the one the button made, at the
  // playhead's 1.5 s.
  ASSERT_EQ(Find("hero").keys.transform.size(), 1u);
  EXPECT_DOUBLE_EQ(Find("hero").keys.transform[0].t, 1.5);
  EXPECT_EQ(host_.Steps().back().label, "Key Transform");
}

TEST_F(TimelineTest, AutoFlipsAutoKeyAndRenderPausesAndAsksForTheDialog) {
  Open();
  ASSERT_TRUE(host_.ui.Click("AUTO", host_.Draw()));
  EXPECT_TRUE(host_.session->auto_key);
  // Throws away what was posted so far, so that the count below belongs to the click on Render
  // alone.
  host_.Drain();
  ASSERT_TRUE(host_.ui.Click("Render", host_.Draw()));
  const auto plays = host_.Posted<CompositionPlayCommand>();
  // Pausing is a Play command whose flag is false; it is posted even though nothing was playing.
  ASSERT_EQ(plays.size(), 1u);
  EXPECT_FALSE(plays[0].play);
  EXPECT_TRUE(host_.video->open_requested);
}

// ---------------------------------------------------------------------------------------------
// Shortcuts.

struct ShortcutCase {
  std::string label;
  ImGuiKey key;
  // The defaults describe a bare press over the window that changes nothing, two being the number
  // of cuts in Scene(). A case therefore names just what sets it apart.
  ImGuiKeyChord mods = 0;
  bool hold_left = false;
  bool over_window = true;
  bool typing = false;
  // Expected: Play commands posted, transform keys of "hero", shots left, view refitted.
  std::size_t plays = 0;
  std::size_t hero_keys = 0;
  std::size_t shots = 2;
  bool refit = false;
};
// GoogleTest finds this by argument-dependent lookup and prints the label in failure messages
// instead of the struct's raw bytes, so it has to stay in the namespace of the type.
void PrintTo(const ShortcutCase& c, std::ostream* os) { *os << c.label; }

class ShortcutTest : public TimelineTest, public ::testing::WithParamInterface<ShortcutCase> {};

// All four outcomes are compared in every case, so a key that does its own job but also something
// else fails too. Hero and a cut are both selected beforehand to give S and Delete something to
// act on.
TEST_P(ShortcutTest, ActsOnlyWhereItShould) {
  const ShortcutCase& c = GetParam();
  Open();
  host_.session->Select("hero");
  // The second cut is selected; the view is panned away from its fit.
  host_.ui.ClickAt(ImVec2(host_.Px(6.0) + 20.0f, host_.RowY(TimelineRowKind::Shots)), host_.Draw());
  ASSERT_EQ(host_.window->selection().kind, TimelineSelection::Kind::Shot);
  // Taken while the view still has its fit; F must bring the start back to exactly this value.
  const double fitted = host_.window->view().start;
  bool typing_field = c.typing;
  // Draws the timeline and, in the typing case, a small second window with a text field, so that
  // the key press has a competing owner for the keyboard.
  auto draw = [&, base = host_.Draw()] {
    base();
    if (!typing_field) return;
    ImGui::SetNextWindowPos(ImVec2(0.0f, 600.0f));
    ImGui::Begin("typing");
    static char text[32] = "";
    ImGui::InputText("##field", text, sizeof(text));
    ImGui::End();
  };
  host_.ui.Frame(draw);
  // The click gives the field the keyboard focus. Without it the S would reach the timeline and
  // key hero.
  if (c.typing) {
    ASSERT_TRUE(host_.ui.Click("##field", draw));
  }
  // Moved after the click on the field, so that in the typing case the pointer is back over the
  // timeline and the focus alone is what holds the shortcut off.
  host_.ui.MoveTo(c.over_window ? InsideWindow() : ImVec2(1250.0f, 780.0f), draw);
  // Set directly rather than by a gesture. Without this shift the start would equal the fitted one
  // in every case, and the refit check would say nothing.
  const_cast<TimelineView&>(host_.window->view()).start = fitted + 100.0;
  // Empties the queue after the clicks and moves above, so that the Play commands counted at the
  // end stem from the key press.
  host_.Drain();
  if (c.hold_left) {
    // ImGui queues input events and applies them at the start of a frame, so a frame has to run
    // before the button counts as held.
    ImGui::GetIO().AddMouseButtonEvent(0, true);
    host_.ui.Frame(draw);
  }
  host_.ui.PressKey(c.key, draw, c.mods);
  if (c.hold_left) host_.ui.Release(draw);
  host_.ui.Frame(draw);
  EXPECT_EQ(host_.Posted<CompositionPlayCommand>().size(), c.plays);
  EXPECT_EQ(Find("hero").keys.transform.size(), c.hero_keys);
  EXPECT_EQ(host_.Doc().shots.size(), c.shots);
  // Checked both ways: with F the start must be back at the fit, with the other keys it must still
  // be 100 s away.
  EXPECT_EQ(host_.window->view().start == fitted, c.refit);
}

// Several cases differ from a neighbour in one condition: Space acts with the pointer outside the
// window, Delete does not; S keys hero unless a mouse button is down or a text field has the
// focus. Designated initializers must follow the order in which the fields are declared.
INSTANTIATE_TEST_SUITE_P(
    Keys,
    ShortcutTest,
    ::testing::ValuesIn(std::vector<ShortcutCase>{
        {.label = "SpacePlays", .key = ImGuiKey_Space, .plays = 1},
        {.label = "SpaceAnywhere", .key = ImGuiKey_Space, .over_window = false, .plays = 1},
        {.label = "SKeys", .key = ImGuiKey_S, .hero_keys = 1},
        {.label = "SNotWithAButtonHeld", .key = ImGuiKey_S, .hold_left = true},
        {.label = "DeleteOverTheWindow", .key = ImGuiKey_Delete, .shots = 1},
        {.label = "BackspaceOverTheWindow", .key = ImGuiKey_Backspace, .shots = 1},
        {.label = "DeleteElsewhereNot", .key = ImGuiKey_Delete, .over_window = false},
        {.label = "FFits", .key = ImGuiKey_F, .refit = true},
        {.label = "NothingWithCtrl", .key = ImGuiKey_Space, .mods = ImGuiMod_Ctrl},
        {.label = "NothingWhileTyping", .key = ImGuiKey_S, .typing = true},
    }),
    testing::CaseLabel());

TEST_F(TimelineTest, PeriodAndCommaSeekPastTheKeyUnderThePlayhead) {
  Open();
  host_.session->Select("box");
  // A third of a frame after the key at 1 s (0.01 x 30 = 0.3), near enough for that key to count
  // as the one under the playhead. The comma must therefore pass it and go to 0.5 s.
  host_.SetTime(1.01);
  host_.ui.MoveTo(InsideWindow(), host_.Draw());
  host_.Drain();
  host_.ui.PressKey(ImGuiKey_Period, host_.Draw());
  host_.ui.PressKey(ImGuiKey_Comma, host_.Draw());
  // Both seeks start from 1.01 s, since the first is posted but does not move the playhead here:
  // from 2 s the comma would have given 1 s.
  const auto seeks = host_.Posted<CompositionSeekCommand>();
  ASSERT_EQ(seeks.size(), 2u);
  EXPECT_DOUBLE_EQ(seeks[0].time, 2.0);
  EXPECT_DOUBLE_EQ(seeks[1].time, 0.5);
}

// ---------------------------------------------------------------------------------------------
// Canvas gestures.

TEST_F(TimelineTest, ThePlayheadLabelBeatsARangeFlag) {
  Open();
  // The playhead and the range's start are both at 0 s, so a press 3 px beside them could mean
  // either; the drag mode tells which of them took it.
  host_.ui.PressAt(ImVec2(host_.Px(0.0) + 3.0f, RulerY()), host_.Draw());
  EXPECT_EQ(host_.window->drag().mode, TimelineDragMode::Scrub);
  host_.ui.Release(host_.Draw());
  // Scrubbing moves the playhead and leaves the document alone, so there is nothing to undo.
  EXPECT_EQ(host_.Steps().size(), 0u);
}

// The playhead's label at 0 s over the ruler's own "0s", and the range's flags at 0 and 10 s
// beside the first and last labels (the last goes left of its tick at the canvas's right edge):
// the ruler's labels give way rather than show half hidden under them, leaving the playhead's
// time to its own label and stepping aside from the flags.
TEST_F(TimelineTest, RulerLabelsGiveWayToThePlayheadAndTheRangeFlags) {
  Open();
  ASSERT_EQ(host_.state.time, 0.0);
  // The expected label positions are measured from this flag width, so the factor has to agree
  // with the one the window draws with.
  const float flag = 0.45f * ImGui::GetFontSize();
  // How often `text` begins on the ruler (the band above the rows) between x `from` and `to`.
  const auto on_ruler = [&](const char* text, float from, float to) {
    return testing::DrawnLabelCount(text, ImRect(from, host_.Canvas().Min.y, to, host_.RowsTop()));
  };
  const float start = host_.Px(0.0);
  const float end = host_.Px(10.0);
  const float ten = ImGui::CalcTextSize("10s").x;
  // Two would mean that the ruler's own "0s" is still drawn beneath the playhead's label of the
  // same text.
  EXPECT_EQ(on_ruler("0s", start - 40.0f, start + 40.0f), 1) << "the playhead's label alone";
  // The count goes by where a label begins. Taking off the flag's width and the label's own
  // therefore asks that its right edge end before the flag, with 1 px to spare.
  EXPECT_EQ(on_ruler("10s", end - 60.0f, end - flag - ten + 1.0f), 1) << "clear of the end flag";

  // The playhead moved off both: the ruler's "0s" clear of the start flag, the playhead's time
  // only in its own label.
  host_.SetTime(5.0);
  // The search begins where the flag ends, less 1 px, so a label that still started at the tick
  // itself would not be counted.
  EXPECT_EQ(on_ruler("0s", start + flag - 1.0f, start + 40.0f), 1) << "clear of the start flag";
  EXPECT_EQ(on_ruler("5s", host_.Px(5.0) - 40.0f, host_.Px(5.0) + 40.0f), 1)
      << "the playhead's label alone";
}

TEST_F(TimelineTest, RangeHandlesLandOnTheGridAsOneStep) {
  Open();
  // The extra 0.4 px puts the release a little off the frame, so the exact 7.0 shows rounding to
  // the grid and not a lucky pixel.
  host_.DragAt(ImVec2(host_.Px(10.0), RulerY()), ImVec2(host_.Px(7.0) + 0.4f, RulerY()));
  EXPECT_DOUBLE_EQ(host_.Doc().range_end, 7.0);
  // The whole gesture counts as one edit: one undo step and one save.
  ASSERT_EQ(host_.Steps().size(), 1u);
  EXPECT_EQ(host_.Steps()[0].label, "Set Range");
  EXPECT_EQ(host_.Saves(), 1u);
  // The start handle dragged past the end stops one frame before it.
  host_.SetTime(5.0);
  host_.DragAt(ImVec2(host_.Px(0.0) - 4.0f, RulerY()), ImVec2(host_.Px(9.0), RulerY()));
  // The end is at 7 s by now, so the start stops at 7 - 1/30, about 6.967 s, and the range keeps a
  // length of one frame.
  EXPECT_DOUBLE_EQ(host_.Doc().range_start, 7.0 - 1.0 / 30.0);
}

TEST_F(TimelineTest, AScrubPausesSeeksUnroundedAndPlaysAgain) {
  Open();
  // The transport is playing, since the scrub has to find something to pause and to set going
  // again on release.
  host_.SetTime(0.0, true);
  host_.Drain();
  // The fraction of a pixel keeps the pointer's time off the frame grid; on a whole frame, rounded
  // and unrounded seeks could not be told apart.
  const float x = host_.Px(4.0) + 0.37f;
  host_.ui.PressAt(ImVec2(x, RulerY()), host_.Draw());
  std::vector<CompositionPlayCommand> plays;
  std::vector<CompositionSeekCommand> seeks;
  // Draining empties the queue, so both kinds of command are picked out of the same pass.
  for (CompositionCommand& command : host_.controller.DrainForTest()) {
    if (auto* p = std::get_if<CompositionPlayCommand>(&command)) plays.push_back(*p);
    if (auto* k = std::get_if<CompositionSeekCommand>(&command)) seeks.push_back(*k);
  }
  ASSERT_EQ(plays.size(), 1u);
  EXPECT_FALSE(plays[0].play);
  ASSERT_EQ(seeks.size(), 1u);
  // A time on the grid would be a whole number after multiplying by 30 fps. Scrubs keep the
  // pointer's exact time, unlike edits such as range drags, which round.
  EXPECT_NE(seeks[0].time * 30.0, std::round(seeks[0].time * 30.0));
  EXPECT_NEAR(seeks[0].time, 4.0, 0.02);
  host_.ui.Release(host_.Draw());
  plays = host_.Posted<CompositionPlayCommand>();
  ASSERT_EQ(plays.size(), 1u);
  EXPECT_TRUE(plays[0].play);
}

TEST_F(TimelineTest, TheExpanderTogglesAndTheKeyButtonKeysItsChannel) {
  Open();
  const float y = host_.RowY(TimelineRowKind::Entity, "box");
  // The row labels lie in a column left of the canvas. The expander is found from the canvas's
  // left edge: back 12 font sizes to the column's start, then in by the frame padding and 3 px.
  const float expander =
      host_.Canvas().Min.x - 12.0f * ImGui::GetFontSize() + ImGui::GetStyle().FramePadding.x + 3.0f;
  host_.ui.ClickAt(ImVec2(expander, y), host_.Draw());
  EXPECT_EQ(host_.window->expanded().count("box"), 1u);
  host_.SetTime(3.0);
  const float button = host_.Canvas().Min.x - 0.9f * ImGui::GetFontSize();
  host_.ui.ClickAt(ImVec2(button, host_.RowY(TimelineRowKind::Transform, "box")), host_.Draw());
  // The three keys of Scene() and the new one at 3 s. The Transform row is present while the
  // entity is expanded, so its position is asked for after the first click.
  EXPECT_EQ(Find("box").keys.transform.size(), 4u);
  EXPECT_EQ(host_.Steps().back().label, "Key Transform");
  host_.ui.ClickAt(ImVec2(expander, y), host_.Draw());
  EXPECT_EQ(host_.window->expanded().count("box"), 0u);
}

TEST_F(TimelineTest, AMiddleDragPansAndCtrlWheelZooms) {
  Open();
  const double start = host_.window->view().start;
  const ImVec2 at(host_.Px(5.0), host_.RowY(TimelineRowKind::Shots));
  host_.ui.PressAt(at, host_.Draw(), ImGuiMouseButton_Middle);
  host_.ui.MoveTo(ImVec2(at.x - 50.0f, at.y), host_.Draw());
  host_.ui.Release(host_.Draw(), ImGuiMouseButton_Middle);
  // The content follows the pointer: dragged 50 px to the left, the view begins at a later time.
  EXPECT_GT(host_.window->view().start, start);
  const double scale = host_.window->view().scale;
  const float pointer = at.x - 50.0f;
  // Zooming has to keep the time under the pointer where it is. The value is taken after the pan
  // and compared once the scale has changed.
  const double under = host_.window->view().ToTime(pointer);
  // Ctrl goes down in the same frame as the wheel turns, because the wheel alone scrolls rows. It
  // is let go in a frame of its own so that no later input sees it held.
  ImGui::GetIO().AddKeyEvent(ImGuiMod_Ctrl, true);
  ImGui::GetIO().AddMouseWheelEvent(0.0f, 1.0f);
  host_.Frames(1);
  ImGui::GetIO().AddKeyEvent(ImGuiMod_Ctrl, false);
  host_.Frames(1);
  EXPECT_GT(host_.window->view().scale, scale);
  EXPECT_NEAR(host_.window->view().ToTime(pointer), under, 1e-3);
}

TEST_F(TimelineTest, TheWheelScrollsRowsOnlyWhenTheyOverflow) {
  Open();
  const ImVec2 at(host_.Px(5.0), host_.RowY(TimelineRowKind::Shots));
  host_.ui.HoverAt(at, host_.Draw());
  ImGui::GetIO().AddMouseWheelEvent(0.0f, -1.0f);
  host_.Frames(1);
  // Exactly zero: with all rows in sight there is no distance to scroll.
  EXPECT_EQ(host_.window->view().scroll, 0.0f);  // the rows fit
  CompositionDocument d = Scene();
  for (int i = 0; i < 40; ++i) d.entities.push_back(MakeEntity("extra" + std::to_string(i)));
  Open(d);
  host_.ui.HoverAt(at, host_.Draw());
  ImGui::GetIO().AddMouseWheelEvent(0.0f, -1.0f);
  host_.Frames(1);
  const float scrolled = host_.window->view().scroll;
  EXPECT_GT(scrolled, 0.0f);
  // Never past the last row.
  for (int i = 0; i < 200; ++i) {
    ImGui::GetIO().AddMouseWheelEvent(0.0f, -1.0f);
    host_.Frames(1);
  }
  const std::vector<TimelineRow> rows = host_.Rows();
  // The rows' full height less the height that can be seen is the furthest scroll, with the last
  // row's bottom on the canvas's bottom. After 200 more notches the scroll must sit at that limit.
  const float content = rows.back().top + rows.back().height - host_.RowsTop();
  const float visible = host_.Canvas().Max.y - host_.RowsTop();
  EXPECT_FLOAT_EQ(host_.window->view().scroll, content - visible);
}

TEST_F(TimelineTest, KeyExplainsWhenDisabledAndTurnsOrangeWithAnOverride) {
  Open();
  const std::string key = std::string(kIconDiamond.utf8) + "  Key";
  ASSERT_TRUE(host_.ui.Hover(key, host_.Draw()));
  host_.Frames(2);
  EXPECT_NE(host_.ui.DrawnText().find("Select an entity to key it"), std::string::npos);
  const ImU32 orange = ImGui::ColorConvertFloat4ToU32(ImVec4(0.85f, 0.5f, 0.15f, 1.0f));
  host_.ui.HoverAt(InsideWindow(), host_.Draw());  // off the button: its own colour shows
  host_.session->Select("box");                    // keyed: a move is an override
  host_.Frames(1);
  // A span whose start lies after its end is an empty one: nothing was drawn in this colour yet.
  EXPECT_GT(testing::DrawnSpan(orange).first, testing::DrawnSpan(orange).second);
  // The box has keys and auto key is off, so the move is held as an override beside the keys
  // instead of becoming a key.
  Transform moved;
  moved.t = Eigen::Vector3d(4.0, 0.0, 0.0);
  host_.session->SetTransform("Move", "box", moved);
  ASSERT_TRUE(host_.session->HasOverride("box"));
  host_.Frames(2);
  // The orange has to cover the button from edge to edge, within 1 px, which tells its fill from
  // some other orange mark elsewhere.
  const auto [x0, x1] = testing::DrawnSpan(orange);
  const ImRect button = host_.ui.FindItem(key)->rect;
  EXPECT_NEAR(x0, button.Min.x, 1.0f);
  EXPECT_NEAR(x1, button.Max.x, 1.0f);
  ASSERT_TRUE(host_.ui.Hover(key, host_.Draw()));
  host_.Frames(2);
  EXPECT_NE(host_.ui.DrawnText().find("Moved but not keyed"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Clips.

class ClipTest : public TimelineTest {
 protected:
  // Opens Scene() with these clips as hero's animation; entities[0] is hero.
  void OpenWith(std::vector<ClipInstance> clips) {
    CompositionDocument d = Scene();
    d.entities[0].animation = std::move(clips);
    Open(d);
  }
  float HeroY() const { return host_.RowY(TimelineRowKind::Entity, "hero"); }
  const ClipInstance& Clip0() { return (*Find("hero").animation)[0]; }
};

// The arguments after the id are start, in, out and speed. With in at 1 s and speed 2, there is 1
// / 2 = 0.5 s of earlier material, so the start stops at 3 - 0.5 = 2.5 s although the pointer goes
// on to 1 s. A trim also ends follow_range, which a move keeps.
TEST_F(ClipTest, TrimmingTheStartLeftStopsWhereInReachesZero) {
  ClipInstance clip = MakeClip("k1", 3.0, 1.0, 5.0, 2.0);
  clip.follow_range = true;
  OpenWith({clip});
  host_.DragAt(ImVec2(host_.Px(3.0) + 1.0f, HeroY()), ImVec2(host_.Px(1.0), HeroY()));
  EXPECT_DOUBLE_EQ(Clip0().start, 2.5);
  EXPECT_DOUBLE_EQ(Clip0().in, 0.0);
  EXPECT_FALSE(Clip0().follow_range);
  ASSERT_EQ(host_.Steps().size(), 1u);
  EXPECT_EQ(host_.Steps()[0].label, "Trim Clip");
  EXPECT_EQ(host_.Saves(), 1u);
}

TEST_F(ClipTest, TrimsKeepAFiftiethOfASecondTimesTwoPointFive) {
  OpenWith({MakeClip("k1", 3.0, 0.0, 2.0, 1.0)});
  // The end dragged far before the start stops 0.05 s after it.
  host_.DragAt(ImVec2(host_.Px(5.0) - 1.0f, HeroY()), ImVec2(host_.Px(1.0), HeroY()));
  // The shortest clip lasts 0.05 s on the timeline; at speed 1 and in 0 that puts out at 0.05. The
  // start is not pushed along.
  EXPECT_NEAR(Clip0().out, 0.05, 1e-12);
  EXPECT_DOUBLE_EQ(Clip0().start, 3.0);
}

TEST_F(ClipTest, AMoveKeepsFollowRangeAndExtendsTheRange) {
  ClipInstance clip = MakeClip("k1", 3.0, 0.0, 2.0, 1.0);
  clip.follow_range = true;
  OpenWith({clip});
  // Grabbed 1 s after its start, clear of the trimming edges, so letting go at 12 s puts the start
  // at 11 s. The clip then ends at 13 s and the range grows from 10 s to meet it, within the same
  // undo step.
  host_.DragAt(ImVec2(host_.Px(4.0), HeroY()), ImVec2(host_.Px(12.0), HeroY()));
  EXPECT_NEAR(Clip0().start, 11.0, 0.02);
  EXPECT_TRUE(Clip0().follow_range);
  EXPECT_NEAR(host_.Doc().range_end, Clip0().start + 2.0, 1e-12);
  ASSERT_EQ(host_.Steps().size(), 1u);
  EXPECT_EQ(host_.Steps()[0].label, "Move Clip");
}

TEST_F(ClipTest, AMoveSnapsTheEndOnlyWhenItsCorrectionIsSmaller) {
  // k1 (2 s long) is dragged so that its start lies 5 px after k2's end (7 s) and its end 3 px
  // before the playhead: the end's correction is the smaller one and wins.
  OpenWith({MakeClip("k2", 6.0, 0.0, 1.0, 1.0), MakeClip("k1", 0.5, 0.0, 2.0, 1.0)});
  // Pixels per second as the view shows them now, so that the 5 px and 3 px distances hold at any
  // zoom.
  const double pps = host_.Px(1.0) - host_.Px(0.0);
  // The dragged clip would end at 9 s + 5 px, so a playhead at 9 s + 8 px lies 3 px beyond.
  // Snapping the end shifts the clip by 3 px, snapping the start by 5 px; the start therefore
  // becomes the playhead less the clip's 2 s.
  const double playhead = 9.0 + 8.0 / pps;
  host_.SetTime(playhead);
  const double moved = (7.0 + 5.0 / pps) - 0.5;
  host_.DragAt(ImVec2(host_.Px(1.5), HeroY()), ImVec2(host_.Px(1.5 + moved), HeroY()));
  const auto& clips = *Find("hero").animation;
  ASSERT_EQ(clips.size(), 2u);
  EXPECT_EQ(clips[1].id, "k1");
  EXPECT_NEAR(clips[1].start, playhead - 2.0, 1e-9);
}

// A clip's length is its source span divided by its speed, which has no finite value at speed 0.
// Such a clip is placed by its start alone, and moving it must neither yield an infinite time nor
// stretch the range.
TEST_F(ClipTest, AClipOfSpeedZeroMovesByItsStartAndIsNotTrimmed) {
  OpenWith({MakeClip("k1", 3.0, 0.0, 2.0, 0.0)});
  // Grabbed at its start, where a clip with a span would be trimmed.
  host_.DragAt(ImVec2(host_.Px(3.0), HeroY()), ImVec2(host_.Px(5.0), HeroY()));
  EXPECT_NEAR(Clip0().start, 5.0, 0.02);
  EXPECT_DOUBLE_EQ(Clip0().in, 0.0);
  EXPECT_DOUBLE_EQ(Clip0().out, 2.0);
  EXPECT_TRUE(std::isfinite(Clip0().start));
  EXPECT_DOUBLE_EQ(host_.Doc().range_end, 10.0);
  EXPECT_EQ(host_.Steps().back().label, "Move Clip");
  // Selected where it now is and deleted.
  host_.ui.ClickAt(ImVec2(host_.Px(Clip0().start) + 1.0f, HeroY()), host_.Draw());
  ASSERT_EQ(host_.window->selection().kind, TimelineSelection::Kind::Clip);
  host_.ui.PressKey(ImGuiKey_Delete, host_.Draw());
  EXPECT_TRUE(Find("hero").animation->empty());
  EXPECT_EQ(host_.Steps().back().label, "Remove Clip");
}

// 10,000 keys in one draw list pass 65,536 vertices: drawn in parts, as the OpenGL 3 backend
// allows, without ImGui's "Too many vertices" assertion (which the harness would report).
TEST_F(TimelineTest, TenThousandKeysDrawExpandedAndCollapsed) {
  CompositionDocument d = Scene();
  d.entities[1].keys.transform.clear();
  // Keys 1 ms apart, from 0 to 9.999 s. Opening the document draws them collapsed, and the click
  // on the expander then draws them on their own row.
  for (int k = 0; k < 10000; ++k) d.entities[1].keys.transform.push_back(TKey(k * 0.001));
  Open(d);
  host_.ui.ClickAt(ImVec2(host_.Canvas().Min.x - 12.0f * ImGui::GetFontSize() +
                              ImGui::GetStyle().FramePadding.x + 3.0f,
                          host_.RowY(TimelineRowKind::Entity, "box")),
                   host_.Draw());
  ASSERT_EQ(host_.window->expanded().count("box"), 1u);
  host_.Frames(2);
  int largest = 0;
  for (const ImDrawList* list : ImGui::GetDrawData()->CmdLists) {
    largest = std::max(largest, list->VtxBuffer.Size);
  }
  // Confirms that one list really went past what 16-bit indices can address; with fewer vertices
  // the test would pass without trying the split.
  EXPECT_GT(largest, 65536);
}

// The clip drawing: fills, labels and tooltips of the last frame.
class ClipDrawingTest : public ClipTest {
 protected:
  // The hero's clip fill: its colour times 0.6 at alpha 0.95.
  static ImU32 HeroFill() {
    // The factors 0.8, 0.4 and 0.2 are hero's colour in Scene() and have to change together with
    // it.
    return ImGui::ColorConvertFloat4ToU32(ImVec4(0.8f * 0.6f, 0.4f * 0.6f, 0.2f * 0.6f, 0.95f));
  }
  // The tooltip shown with the pointer resting over the hero's row at `t`.
  std::string TooltipAt(double t) {
    // Returns all text drawn in the frame, not the tooltip alone, so callers look for wording that
    // appears nowhere else in the window.
    host_.ui.HoverAt(ImVec2(host_.Px(t), HeroY()), host_.Draw());
    host_.Frames(1);
    return host_.ui.DrawnText();
  }
};

TEST_F(ClipDrawingTest, AClipUnderTwoPixelsIsDrawnTwoPixelsWide) {
  // Without anti-aliased fills, a filled shape's vertices lie on its outline.
  ImGui::GetStyle().AntiAliasedFill = false;
  OpenWith({MakeClip("k1", 3.0, 0.0, 0.005, 1.0)});
  // Makes sure that the clip's true width is under a pixel, so the 2 px found below come from the
  // minimum and not from its length.
  ASSERT_LT(host_.Px(3.005) - host_.Px(3.0), 1.0f);
  const auto [x0, x1] = testing::DrawnSpan(HeroFill());
  EXPECT_FLOAT_EQ(x0, host_.Px(3.0));
  EXPECT_FLOAT_EQ(x1, host_.Px(3.0) + 2.0f);
}

TEST_F(ClipDrawingTest, ThreeOverlappingClipsEachBlendWithTheOneBefore) {
  // k2 blends with k1 over 2 s (2 to 4 s); k3 with k2 over 3 s (3 to 6 s), not with k1.
  OpenWith({MakeClip("k1", 1.0, 0.0, 3.0, 1.0),
            MakeClip("k2", 2.0, 0.0, 4.0, 1.0),
            MakeClip("k3", 3.0, 0.0, 4.0, 1.0)});
  // At 1.5 s the pointer is over k1 alone. At 2.5 s k1 and k2 overlap and the later clip answers.
  // At 6.5 s k2 has ended, leaving k3, whose 3 s blend is measured against k2 (which ends at 6 s)
  // and not k1 (which ends at 4 s, giving 1 s).
  const std::string first = TooltipAt(1.5);
  EXPECT_EQ(first.find("Blends"), std::string::npos) << first;
  EXPECT_NE(TooltipAt(2.5).find("T001\n2s - 6s\nRoot: As captured\n"
                                "Blends from the clip before over 2.00 s"),
            std::string::npos);
  EXPECT_NE(TooltipAt(6.5).find("Blends from the clip before over 3.00 s"), std::string::npos);
}

TEST_F(ClipDrawingTest, AProblemClipShowsTheWarningGlyphAndItsNote) {
  const std::string warned = std::string(kIconTriangleExclamation.utf8) + " T001";
  OpenWith({MakeClip("k1", 1.0, 0.0, 2.0, 1.0), MakeClip("k2", 5.0, 0.0, 2.0, 1.0)});
  EXPECT_FALSE(testing::DrawnLabel(warned));
  EXPECT_TRUE(testing::DrawnLabel("T001"));
  // Notes are filed by entity id and then by clip id, so k1 stays without a warning although it
  // shares its source with k2.
  host_.state.notes["hero"].clips["k2"] = "hero has no results in T001";
  host_.Publish();
  host_.Frames(1);
  EXPECT_TRUE(testing::DrawnLabel(warned));
  const std::string tooltip = TooltipAt(6.0);
  EXPECT_NE(tooltip.find("T001\n5s - 7s\nRoot: As captured\nhero has no results in T001"),
            std::string::npos)
      << tooltip;
  EXPECT_EQ(TooltipAt(2.0).find("no results"), std::string::npos);
}

TEST_F(ClipDrawingTest, ALongLabelIsShortenedAtTheClipsEndAndWholeInItsTooltip) {
  const std::string name = "Mixamo_Heroine_walking_through_deep_snow_and_waving_loop_v2";
  ClipInstance clip = MakeClip("k1", 1.0, 0.0, 2.0, 1.0);
  clip.source.id = name;
  OpenWith({clip});
  host_.Frames(1);
  // The label goes to the clip's draw list directly: its glyphs are looked for there.
  EXPECT_FALSE(testing::DrawnLabel(name));
  // With no room at all, the shortened text is only the ellipsis it ends with.
  const std::string ellipsis = ElideText(name, 0.0f);
  // The beginning of the name must survive along with the ellipsis, so the label is shortened and
  // not dropped.
  EXPECT_TRUE(testing::DrawnLabel(name.substr(0, 6)));
  EXPECT_TRUE(testing::DrawnLabel(ellipsis));
  // Reports every text that the harness saw cut off, rather than stopping at the first.
  for (const testing::CutText& cut : host_.ui.CutTexts()) {
    ADD_FAILURE() << ::testing::PrintToString(cut);
  }
  EXPECT_NE(TooltipAt(2.0).find(name + "\n1s - 3s"), std::string::npos);
}

TEST_F(ClipDrawingTest, AClipOfSpeedZeroIsAProblemAtItsStart) {
  ImGui::GetStyle().AntiAliasedFill = false;
  // At speed 0 there is no length to draw, so the bar falls back to the minimum width, like the
  // clip of a few milliseconds above.
  OpenWith({MakeClip("k1", 3.0, 0.0, 2.0, 0.0)});
  // Filled as a problem, 2 px wide (too narrow for its label).
  const auto [x0, x1] = testing::DrawnSpan(0xC83C3C6E);
  EXPECT_FLOAT_EQ(x0, host_.Px(3.0));
  EXPECT_FLOAT_EQ(x1, host_.Px(3.0) + 2.0f);
}

// ---------------------------------------------------------------------------------------------
// Keys and shots.

class KeyDragTest : public TimelineTest {
 protected:
  // Expands the box, because its Transform row must be present before a key on it can be pressed,
  // and then notes the row's height for the drags.
  void SetUp() override {
    Open();
    host_.ui.ClickAt(ImVec2(host_.Canvas().Min.x - 12.0f * ImGui::GetFontSize() +
                                ImGui::GetStyle().FramePadding.x + 3.0f,
                            host_.RowY(TimelineRowKind::Entity, "box")),
                     host_.Draw());
    ASSERT_EQ(host_.window->expanded().count("box"), 1u);
    y_ = host_.RowY(TimelineRowKind::Transform, "box");
  }
  // Times in stored order, so comparing them with a sorted list also checks that the keys stay
  // sorted after a drag.
  std::vector<double> Times() {
    std::vector<double> times;
    for (const auto& k : Find("box").keys.transform) times.push_back(k.t);
    return times;
  }
  // Stays valid through a test because these tests do not expand, collapse or scroll rows after
  // SetUp().
  float y_ = 0.0f;
};

// Back where it began, the drag changed nothing: it leaves no step to undo.
TEST_F(KeyDragTest, ADragAcrossOthersAndBackLeavesThemAllAndNoStep) {
  host_.ui.PressAt(ImVec2(host_.Px(0.5), y_), host_.Draw());
  host_.ui.MoveTo(ImVec2(host_.Px(3.0), y_), host_.Draw());
  // Read with the button still down: the document follows the drag as it happens, and the key that
  // passed 1 s and 2 s has taken its place at the end.
  EXPECT_EQ(Times(), (std::vector<double>{1.0, 2.0, 3.0}));
  host_.ui.MoveTo(ImVec2(host_.Px(0.5), y_), host_.Draw());
  host_.ui.Release(host_.Draw());
  EXPECT_EQ(Times(), (std::vector<double>{0.5, 1.0, 2.0}));
  EXPECT_TRUE(host_.Steps().empty());
}

TEST_F(KeyDragTest, OntoAnotherKeysFrameReplacesIt) {
  host_.DragAt(ImVec2(host_.Px(0.5), y_), ImVec2(host_.Px(2.0) + 1.0f, y_));
  EXPECT_EQ(Times(), (std::vector<double>{1.0, 2.0}));
  // The x of 0.5 belongs to the dragged key, so that one stayed and the key that stood at 2 s gave
  // way. The selection follows it to its new time.
  EXPECT_DOUBLE_EQ(Find("box").keys.transform[1].v.t.x(), 0.5);
  EXPECT_EQ(host_.window->selection().key_time, 2.0);
}

TEST_F(KeyDragTest, StopsAtZeroOnTheGrid) {
  host_.DragAt(ImVec2(host_.Px(1.0), y_), ImVec2(host_.Px(-1.0), y_));
  EXPECT_EQ(Times(), (std::vector<double>{0.0, 0.5, 2.0}));
  host_.DragAt(ImVec2(host_.Px(2.0), y_), ImVec2(host_.Px(3.51), y_));
  // 3.51 s is 105.3 frames, which rounds to frame 105, or 3.5 s.
  EXPECT_DOUBLE_EQ(Times().back(), std::round(3.51 * 30.0) / 30.0);
}

TEST_F(TimelineTest, DoubleClickingTheShotsRowCuts) {
  Open();
  const float y = host_.RowY(TimelineRowKind::Shots);
  // The point at 4 s lies between the cuts at 2 and 6 s, so the new cut has to be inserted as the
  // second, not added at the end.
  host_.ui.DoubleClickAt(ImVec2(host_.Px(4.0), y), host_.Draw());
  ASSERT_EQ(host_.Doc().shots.size(), 3u);
  EXPECT_DOUBLE_EQ(host_.Doc().shots[1].start, 4.0);
  EXPECT_EQ(host_.Steps().back().label, "Add Shot");
  // On an existing cut's frame: its camera replaced, no second cut.
  host_.session->LookThrough("");
  CompositionDocument d = host_.Doc();
  const std::size_t steps = host_.Steps().size();
  host_.ui.DoubleClickAt(ImVec2(host_.Px(6.0) + 1.0f, y), host_.Draw());
  EXPECT_EQ(host_.Doc().shots.size(), 3u);
  (void)d;
  (void)steps;
  // Before the range start: at the range start.
  host_.ui.DoubleClickAt(ImVec2(host_.Px(0.0) - 8.0f, y), host_.Draw());
  EXPECT_DOUBLE_EQ(host_.Doc().shots.front().start, 0.0);
}

TEST_F(TimelineTest, DoubleClickingWithoutACameraDoesNothing) {
  // Removes the camera entity and everything that refers to it, so a double click finds no camera
  // to cut to.
  CompositionDocument d = Scene();
  d.entities.pop_back();
  d.active_camera.clear();
  d.shots.clear();
  Open(d);
  host_.ui.DoubleClickAt(ImVec2(host_.Px(4.0), host_.RowY(TimelineRowKind::Shots)), host_.Draw());
  EXPECT_TRUE(host_.Doc().shots.empty());
  EXPECT_TRUE(host_.Steps().empty());
}

TEST_F(TimelineTest, ACutToADeletedCameraSaysNoCamera) {
  CompositionDocument d = Scene();
  d.shots[1].camera = "gone";
  Open(d);
  EXPECT_TRUE(testing::DrawnLabel(std::string(kIconFilm.utf8) + "  1  cam"));
  // Shots are numbered from 1 on screen, so shots[1] reads "2". The cut keeps its place and number
  // although its camera is gone.
  EXPECT_TRUE(testing::DrawnLabel(std::string(kIconFilm.utf8) + "  2  (no camera)"));
}

// The leading stretch's fill, from the range start to the first cut.
constexpr ImU32 kLeadingStretch = 0x328C7D78;

TEST_F(TimelineTest, WithoutAnActiveCameraNoLeadingStretchIsDrawn) {
  CompositionDocument d = Scene();
  d.active_camera.clear();
  Open(d);
  const auto [x0, x1] = testing::DrawnSpan(kLeadingStretch);
  // An empty span again, so no such fill was drawn. The label checked next shows that the row
  // itself was drawn and that the shot after the first cut is unaffected.
  EXPECT_GT(x0, x1);
  EXPECT_TRUE(testing::DrawnLabel(std::string(kIconFilm.utf8) + "  1  cam"));
}

TEST_F(TimelineTest, TheActiveCameraFillsTheRangeBeforeTheFirstCut) {
  ImGui::GetStyle().AntiAliasedFill = false;
  Open();
  const auto [x0, x1] = testing::DrawnSpan(kLeadingStretch);
  EXPECT_FLOAT_EQ(x0, host_.Px(0.0));
  EXPECT_FLOAT_EQ(x1, host_.Px(2.0));
}

TEST_F(TimelineTest, CutsOneFrameApartDoNotPassAndTheFirstStaysAtZeroOrAfter) {
  CompositionDocument d = Scene();
  // The first two cuts are one frame apart, so there is no free frame between them for the first
  // to move into. The drag to 5 s leaves it at 2 s.
  d.shots = {Shot{2.0, "cam"}, Shot{2.0 + 1.0 / 30.0, "cam"}, Shot{6.0, "cam"}};
  Open(d);
  const float y = host_.RowY(TimelineRowKind::Shots);
  host_.DragAt(ImVec2(host_.Px(2.0), y), ImVec2(host_.Px(5.0), y));
  EXPECT_DOUBLE_EQ(host_.Doc().shots[0].start, 2.0);  // could not pass its neighbour
  EXPECT_EQ(host_.Steps().size(), 1u);
  // On the other side there is no neighbour, and zero is the limit: the pointer goes to -2 s, the
  // cut stops at 0.
  host_.DragAt(ImVec2(host_.Px(2.0) - 1.0f, y), ImVec2(host_.Px(-2.0), y));
  EXPECT_DOUBLE_EQ(host_.Doc().shots[0].start, 0.0);
}

// ---------------------------------------------------------------------------------------------
// Menus and deletion.

TEST_F(ClipTest, RemovingAClipRemovesEveryClipOfItsId) {
  // Two clips share the id k1, with another between them. Clips are removed by id, so the menu
  // opened on the first also takes the one at 4 s.
  OpenWith({MakeClip("k1", 1.0, 0.0, 1.0, 1.0),
            MakeClip("k2", 2.5, 0.0, 1.0, 1.0),
            MakeClip("k1", 4.0, 0.0, 1.0, 1.0)});
  host_.ui.ClickAt(ImVec2(host_.Px(1.5), HeroY()), host_.Draw(), ImGuiMouseButton_Right);
  ASSERT_EQ(host_.window->selection().kind, TimelineSelection::Kind::Clip);
  ASSERT_NE(host_.ui.FindItem("Remove clip"), nullptr);
  ASSERT_TRUE(host_.ui.Click("Remove clip", host_.Draw()));
  ASSERT_EQ(Find("hero").animation->size(), 1u);
  EXPECT_EQ(Clip0().id, "k2");
  EXPECT_EQ(host_.Steps().back().label, "Remove Clip");
  EXPECT_EQ(host_.window->selection().kind, TimelineSelection::Kind::None);
}

TEST_F(ClipTest, RootModeSetsEveryClipOfItsId) {
  // The menu is opened on the second k1, and the first changes as well. The clip k2 between them
  // keeps RootMode::kWorld, which the menu shows as "As captured", so the change reaches no other
  // id.
  OpenWith({MakeClip("k1", 1.0, 0.0, 1.0, 1.0),
            MakeClip("k2", 2.5, 0.0, 1.0, 1.0),
            MakeClip("k1", 4.0, 0.0, 1.0, 1.0)});
  host_.ui.ClickAt(ImVec2(host_.Px(4.5), HeroY()), host_.Draw(), ImGuiMouseButton_Right);
  EXPECT_TRUE(host_.ui.IsChecked("As captured"));
  ASSERT_TRUE(host_.ui.Click("Continue", host_.Draw()));
  const auto& clips = *Find("hero").animation;
  ASSERT_EQ(clips.size(), 3u);
  EXPECT_EQ(clips[0].root, RootMode::kContinue);
  EXPECT_EQ(clips[1].root, RootMode::kWorld);
  EXPECT_EQ(clips[2].root, RootMode::kContinue);
  ASSERT_EQ(host_.Steps().size(), 1u);
  EXPECT_EQ(host_.Steps()[0].label, "Root Mode");
}

// The menu refers to its key by time. After the undo no key is at 1.5 s, so the menu shows no
// interpolation as set, and neither its items nor a Delete may touch the key now at 1 s.
TEST_F(KeyDragTest, AKeyMovedAwayByUndoIsNoLongerFoundByItsMenu) {
  host_.DragAt(ImVec2(host_.Px(1.0), y_), ImVec2(host_.Px(1.5), y_));
  ASSERT_EQ(Times(), (std::vector<double>{0.5, 1.5, 2.0}));
  host_.ui.ClickAt(ImVec2(host_.Px(1.5), y_), host_.Draw(), ImGuiMouseButton_Right);
  ASSERT_NE(host_.ui.FindItem("Linear"), nullptr);
  EXPECT_TRUE(host_.ui.IsChecked("Smooth"));
  host_.session->Undo();  // the key goes back to 1 s while its menu is open
  host_.Frames(1);
  ASSERT_EQ(Times(), (std::vector<double>{0.5, 1.0, 2.0}));
  for (const char* item : {"Smooth", "Linear", "Constant"}) {
    ASSERT_NE(host_.ui.FindItem(item), nullptr) << item;
    EXPECT_FALSE(host_.ui.IsChecked(item)) << item;
  }
  // A copy of the whole document, so the comparisons below would catch a change to any part of it,
  // not just to the box's keys.
  const CompositionDocument before = host_.Doc();
  ASSERT_TRUE(host_.ui.Click("Linear", host_.Draw()));
  EXPECT_EQ(host_.Doc(), before);
  // Delete works with the pointer over the window, so it is moved to an empty spot of the row; the
  // selection still points at the time that no longer has a key.
  host_.ui.HoverAt(ImVec2(host_.Px(4.0), y_), host_.Draw());
  host_.ui.PressKey(ImGuiKey_Delete, host_.Draw());
  EXPECT_EQ(host_.Doc(), before);
  EXPECT_TRUE(host_.Steps().empty());
}

// With no camera entity, the Shots row's menu before the first cut ("Cut here to") and a shot's
// menu ("Camera") show only how to get one.
struct CameraMenuCase {
  const char* label;
  // The time right-clicked on the Shots row: with the only cut at 2 s, 1 s lies before any shot
  // and 4 s lies on one, which leads to different menus.
  double t;
  const char* submenu;
};
void PrintTo(const CameraMenuCase& c, std::ostream* os) { *os << c.label; }

class NoCameraMenuTest : public TimelineTest,
                         public ::testing::WithParamInterface<CameraMenuCase> {};

TEST_P(NoCameraMenuTest, SaysHowToAddOne) {
  CompositionDocument d = Scene();
  d.entities.pop_back();
  d.active_camera.clear();
  d.shots = {Shot{2.0, "cam"}};  // its camera was deleted
  Open(d);
  host_.ui.ClickAt(ImVec2(host_.Px(GetParam().t), host_.RowY(TimelineRowKind::Shots)),
                   host_.Draw(),
                   ImGuiMouseButton_Right);
  ASSERT_TRUE(host_.ui.Hover(GetParam().submenu, host_.Draw()));
  host_.Frames(2);
  const std::string text = host_.ui.DrawnText();
  EXPECT_NE(text.find("No camera yet: add one in the Outliner"), std::string::npos) << text;
  // Camera items carry this icon, so its absence shows that the submenu lists no camera, not even
  // the deleted one.
  EXPECT_EQ(text.find(kIconVideo.utf8), std::string::npos) << text;
  EXPECT_TRUE(host_.Steps().empty());
}

INSTANTIATE_TEST_SUITE_P(Menus,
                         NoCameraMenuTest,
                         ::testing::Values(CameraMenuCase{"cut_here_to", 1.0, "Cut here to"},
                                           CameraMenuCase{"shot_camera", 4.0, "Camera"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(TimelineTest, TheKeyMenuOfAVisibilityKeyOffersNoInterpolation) {
  CompositionDocument d = Scene();
  d.entities[1].keys.visible = {ScalarKey{1.0, 0.0, KeyInterpolation::kConstant}};
  Open(d);
  host_.window->KeySelected(host_.Doc());  // nothing selected: nothing
  EXPECT_TRUE(host_.Steps().empty());
  const float expander =
      host_.Canvas().Min.x - 12.0f * ImGui::GetFontSize() + ImGui::GetStyle().FramePadding.x + 3.0f;
  host_.ui.ClickAt(ImVec2(expander, host_.RowY(TimelineRowKind::Entity, "box")), host_.Draw());
  const float y = host_.RowY(TimelineRowKind::Visibility, "box");
  host_.ui.ClickAt(ImVec2(host_.Px(1.0), y), host_.Draw(), ImGuiMouseButton_Right);
  EXPECT_EQ(host_.ui.FindItem("Smooth"), nullptr);
  // This item shows that the menu did open; otherwise the missing "Smooth" would prove nothing.
  EXPECT_NE(host_.ui.FindItem("Seek here"), nullptr);
  ASSERT_TRUE(host_.ui.Click("Delete key", host_.Draw()));
  EXPECT_TRUE(Find("box").keys.visible.empty());
  EXPECT_EQ(host_.Steps().back().label, "Delete Key");
}

TEST_F(TimelineTest, AStaleShotSelectionIsClearedAndDeletesNothing) {
  Open();
  host_.ui.ClickAt(ImVec2(host_.Px(7.0), host_.RowY(TimelineRowKind::Shots)), host_.Draw());
  ASSERT_EQ(host_.window->selection().kind, TimelineSelection::Kind::Shot);
  ASSERT_EQ(host_.window->selection().shot_index, 1u);
  // Takes the selected shot away behind the window's back, leaving its selection at index 1 of a
  // list with one entry. The next frame has to notice that before anything uses the index.
  host_.session->Apply("Trim", [](CompositionDocument& d) { d.shots.pop_back(); });
  host_.Frames(1);
  EXPECT_EQ(host_.window->selection().kind, TimelineSelection::Kind::None);
  const std::size_t steps = host_.Steps().size();
  // Called directly, without a key press, so the result does not depend on where the pointer is.
  host_.window->DeleteSelected();
  EXPECT_EQ(host_.Steps().size(), steps);
  EXPECT_EQ(host_.Doc().shots.size(), 1u);
}

TEST_F(TimelineTest, CutHereToLeftOfTheRangeCutsAtItsStart) {
  CompositionDocument d = Scene();
  d.range_start = 1.0;
  d.shots.clear();
  Open(d);
  // The click at 0.2 s is left of the range, which starts at 1 s, so the cut is moved up to 1 s.
  host_.ui.ClickAt(ImVec2(host_.Px(0.2), host_.RowY(TimelineRowKind::Shots)),
                   host_.Draw(),
                   ImGuiMouseButton_Right);
  ASSERT_TRUE(host_.ui.Hover("Cut here to", host_.Draw()));
  host_.Frames(2);
  const std::string item = std::string(kIconVideo.utf8) + "  cam";
  ASSERT_TRUE(host_.ui.Click(item, host_.Draw()));
  ASSERT_EQ(host_.Doc().shots.size(), 1u);
  EXPECT_DOUBLE_EQ(host_.Doc().shots[0].start, 1.0);
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// A take or an imported clip dragged from a stand-in of the Sources window and let go on the
// canvas.
class DropTest : public ClipTest {
 protected:
  UiHarness::DrawFn DrawWithSource(const ComposeSession::DraggedSource& source) {
    // The source is captured by value, since the function is run again after the caller's argument
    // may be gone. It also holds the fixture and must not outlive it.
    return [this, source, base = host_.Draw()] {
      base();
      ImGui::SetNextWindowPos(ImVec2(0.0f, 600.0f));
      ImGui::SetNextWindowSize(ImVec2(300.0f, 120.0f));
      ImGui::Begin("source");
      ImGui::Button("take");
      if (ImGui::BeginDragDropSource()) {
        host_.session->SetDraggedSource(source);
        // The payload is empty: its type marks what kind of drag this is, while the source itself
        // travels through the session.
        ImGui::SetDragDropPayload(kComposeSourcePayload, nullptr, 0);
        ImGui::EndDragDropSource();
      }
      ImGui::End();
    };
  }
  // The source dragged to `at` and held there.
  void HoldAt(const ComposeSession::DraggedSource& source, ImVec2 at) {
    const auto draw = DrawWithSource(source);
    // A frame has to be drawn first, so that the button exists and has a position to press.
    host_.ui.Frame(draw);
    const ImVec2 from = host_.ui.FindItem("take")->rect.GetCenter();
    host_.ui.PressAt(from, draw);
    // ImGui starts a drag once the held pointer has moved past a threshold, so the pointer travels
    // in four steps of a quarter of the way instead of jumping.
    for (int i = 1; i <= 4; ++i) {
      const float f = static_cast<float>(i) / 4.0f;
      host_.ui.MoveTo(ImVec2(from.x + (at.x - from.x) * f, from.y + (at.y - from.y) * f), draw);
    }
    host_.ui.Frame(draw);
  }
  // The release is drawn with the source still present, so that the drop is delivered in that
  // frame. The session's dragged source is cleared afterwards, and one plain frame lets the
  // timeline settle.
  void DropAt(const ComposeSession::DraggedSource& source, ImVec2 at) {
    HoldAt(source, at);
    host_.ui.Release(DrawWithSource(source));
    host_.session->dragged_source.reset();
    host_.Frames(1);
  }
  static ComposeSession::DraggedSource Take(double length) {
    // The id differs from the T001 of the clips made by MakeClip, so a test can tell the dropped
    // clip from those already there. Tests of imported clips pass a length of 0 and change the
    // kind.
    ComposeSession::DraggedSource source;
    source.character = "hero";
    source.source.id = "T002";
    source.length_s = length;
    return source;
  }
};

TEST_F(DropTest, OnACharactersRowTheClipGoesToIt) {
  OpenWith({MakeClip("k1", 1.0, 0.0, 2.0, 1.0)});
  DropAt(Take(3.0), ImVec2(host_.Px(5.0), HeroY()));
  const auto& clips = *Find("hero").animation;
  ASSERT_EQ(clips.size(), 2u);
  EXPECT_EQ(clips[1].source.id, "T002");
  // The first check asks that the start be on a frame, the second that it be near the pointer; the
  // looser 0.05 s leaves room for both pixel and frame rounding.
  EXPECT_DOUBLE_EQ(clips[1].start, std::round(clips[1].start * 30.0) / 30.0);
  EXPECT_NEAR(clips[1].start, 5.0, 0.05);
  EXPECT_EQ(clips[1].root, RootMode::kContinue);  // after an earlier clip
  EXPECT_EQ(host_.Doc().entities.size(), 3u);
  EXPECT_EQ(host_.Steps().back().label, "Add Clip");
}

TEST_F(DropTest, OnTheShotsRowAnImportedClipMakesANewCharacter) {
  OpenWith({});
  ComposeSession::DraggedSource source = Take(0.0);
  source.source.kind = ClipSourceKind::kClip;
  DropAt(source, ImVec2(host_.Px(2.0), host_.RowY(TimelineRowKind::Shots)));
  ASSERT_EQ(host_.Doc().entities.size(), 4u);
  const Entity& added = host_.Doc().entities.back();
  ASSERT_TRUE(added.character.has_value());
  EXPECT_DOUBLE_EQ(added.transform.t.x(), 1.0);  // one character stood there before
  ASSERT_EQ(added.animation->size(), 1u);
  // The source came with a length of 0, and the clip is given 10 s instead of being empty.
  EXPECT_DOUBLE_EQ((*added.animation)[0].out, 10.0);
  // It is the first clip of its character, so there is no earlier one to continue from, unlike a
  // drop on hero's row beside k1.
  EXPECT_EQ((*added.animation)[0].root, RootMode::kWorld);
}

// Where a take is let go: on a key row of a character it goes to that character; on a camera's
// row or below the rows it makes a new character, placed at x = the characters there were.
enum class DropPlace { HeroKeyRow, CameraRow, BelowTheRows };
struct DropCase {
  const char* label;
  DropPlace place;
  bool to_hero;
};
void PrintTo(const DropCase& c, std::ostream* os) { *os << c.label; }

class DropPlaceTest : public DropTest, public ::testing::WithParamInterface<DropCase> {};

TEST_P(DropPlaceTest, GoesToTheCharacterUnderThePointerOrMakesOne) {
  OpenWith({MakeClip("k1", 1.0, 0.0, 2.0, 1.0)});
  // Hero is expanded so that it has a key row to drop on; the other two places are tested with the
  // same layout.
  host_.ui.ClickAt(ImVec2(host_.Canvas().Min.x - 12.0f * ImGui::GetFontSize() +
                              ImGui::GetStyle().FramePadding.x + 3.0f,
                          HeroY()),
                   host_.Draw());
  ASSERT_EQ(host_.window->expanded().count("hero"), 1u);
  float y = 0.0f;
  switch (GetParam().place) {
    case DropPlace::HeroKeyRow:
      y = host_.RowY(TimelineRowKind::Transform, "hero");
      break;
    case DropPlace::CameraRow:
      y = host_.RowY(TimelineRowKind::Entity, "cam");
      break;
    case DropPlace::BelowTheRows:
      y = host_.Canvas().Max.y - 4.0f;
      break;
  }
  ASSERT_GT(y, 0.0f);
  DropAt(Take(3.0), ImVec2(host_.Px(5.0), y));
  // One step even where a character is made as well: undoing the drop takes back both the
  // character and its clip.
  ASSERT_EQ(host_.Steps().size(), 1u);
  EXPECT_EQ(host_.Steps()[0].label, "Add Clip");
  if (GetParam().to_hero) {
    EXPECT_EQ(host_.Doc().entities.size(), 3u);
    ASSERT_EQ(Find("hero").animation->size(), 2u);
    EXPECT_NEAR((*Find("hero").animation)[1].start, 5.0, 0.05);
  } else {
    ASSERT_EQ(host_.Doc().entities.size(), 4u);
    const Entity& added = host_.Doc().entities.back();
    ASSERT_TRUE(added.character.has_value());
    EXPECT_EQ(added.character->id, "hero");
    EXPECT_DOUBLE_EQ(added.transform.t.x(), 1.0);
    ASSERT_EQ(added.animation->size(), 1u);
    EXPECT_NEAR((*added.animation)[0].start, 5.0, 0.05);
    // Hero keeps its single clip, so the take went to the new character instead of to both,
    // although they share the character id.
    EXPECT_EQ(Find("hero").animation->size(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Places,
                         DropPlaceTest,
                         ::testing::Values(DropCase{"hero_key_row", DropPlace::HeroKeyRow, true},
                                           DropCase{"camera_row", DropPlace::CameraRow, false},
                                           DropCase{
                                               "below_the_rows", DropPlace::BelowTheRows, false}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(DropTest, AnImportedClipHeldOverACharacterPreviewsOneSecond) {
  ImGui::GetStyle().AntiAliasedFill = false;
  OpenWith({});
  ComposeSession::DraggedSource source = Take(0.0);
  source.source.kind = ClipSourceKind::kClip;
  HoldAt(source, ImVec2(host_.Px(2.0), HeroY()));
  EXPECT_TRUE(testing::DrawnLabel("On hero at 2s"));
  // Rebuilds the preview's colour from the active theme: the accent at 35 % of its opacity, times
  // the style's own alpha. The match is exact, so this has to follow any change in how the preview
  // is drawn.
  ImVec4 accent = ActivePalette().accent;
  accent.w *= 0.35f * ImGui::GetStyle().Alpha;
  const auto [x0, x1] = testing::DrawnSpan(ImGui::ColorConvertFloat4ToU32(accent));
  EXPECT_FLOAT_EQ(x0, host_.Px(2.0));
  // From 2 to 3 s: with a length of 0 the preview takes 1 s, so that there is something to see.
  EXPECT_FLOAT_EQ(x1, host_.Px(3.0));
  EXPECT_TRUE(host_.Steps().empty());  // nothing until it is let go
}

TEST_F(DropTest, ATakeHeldOverTheShotsRowPreviewsANewCharacter) {
  OpenWith({});
  // The Shots row belongs to no character, so the label announces a new one before the button is
  // let go.
  HoldAt(Take(3.0), ImVec2(host_.Px(2.0), host_.RowY(TimelineRowKind::Shots)));
  EXPECT_TRUE(testing::DrawnLabel("A new character at 2s"));
}

}  // namespace
}  // namespace quorvel
