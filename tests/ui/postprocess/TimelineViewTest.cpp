// The time axis on its own: fitting, zooming about the mouse, following the playhead, clamping,
// the ruler's steps and what its drawing calls leave out.
#include "support/CaseLabel.h"
#include "support/UiHarness.h"
#include "ui/postprocess/TimelineView.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <array>
#include <cstdint>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using testing::UiHarness;

// start 0, width 400 at the origin 0, scale 4: a span of 100.
TimelineView HundredFrames() {
  TimelineView view;
  view.SetExtent(0.0f, 400.0f);
  return view;
}

// The vertices that `draw` adds to a window's draw list, in one harness frame.
int VerticesDrawnBy(const std::function<void(ImDrawList*)>& draw) {
  int added = 0;
  UiHarness ui;
  ui.Frame([&] {
    ImGui::Begin("probe");
    ImDrawList* list = ImGui::GetWindowDrawList();
    const int before = list->VtxBuffer.Size;
    draw(list);
    added = list->VtxBuffer.Size - before;
    ImGui::End();
  });
  return added;
}

struct ViewCase {
  std::string label;
  std::function<void()> check;
};

void PrintTo(const ViewCase& c, std::ostream* os) { *os << c.label; }

class TimelineViewCases : public ::testing::TestWithParam<ViewCase> {};

TEST_P(TimelineViewCases, Holds) { GetParam().check(); }

const ViewCase kViewCases[] = {
    {"ExtentAtLeastOnePixel",
     [] {
       TimelineView view;
       view.SetExtent(10.0f, -5.0f);
       EXPECT_EQ(view.width, 1.0f);
     }},
    {"FitOneFrameWide",
     [] {
       TimelineView view;
       view.SetExtent(0.0f, 424.0f);
       EXPECT_DOUBLE_EQ(view.Fit(0.0, 0.0), 400.0);
       EXPECT_DOUBLE_EQ(view.start, -0.03);
     }},
    {"FitNarrowStopsAtTheLowestScale",
     [] {
       TimelineView view;
       view.SetExtent(0.0f, 20.0f);
       EXPECT_DOUBLE_EQ(view.Fit(0.0, 0.0), 0.05);
       EXPECT_DOUBLE_EQ(view.start, -240.0);
     }},
    {"PixelAndTimeRoundTrip",
     [] {
       TimelineView view = HundredFrames();
       view.origin = 37.0f;
       view.start = -12.25;
       view.scale = 3.3;
       for (const double t : {-10.0, 0.0, 17.5, 1234.0})
         EXPECT_NEAR(view.ToTime(view.ToPixel(t)), t, 1e-3);
     }},
    {"CtrlTwoNotchesStopAtSixtyWithTheAnchorKept",
     [] {
       TimelineView view = HundredFrames();
       view.scale = 50.0;
       view.start = 3.0;
       const float anchor = 123.0f;
       const double under = view.ToTime(anchor);
       view.ApplyWheel(2.0f, 0.0f, true, false, anchor, 19.0f);
       EXPECT_DOUBLE_EQ(view.scale, 60.0);
       EXPECT_NEAR(view.ToTime(anchor), under, 1e-9);
     }},
    {"PlainNotchPansWhenRowsFit",
     [] {
       TimelineView view = HundredFrames();
       view.SetRows(50.0f, 100.0f);
       view.ApplyWheel(1.0f, 0.0f, false, false, 0.0f, 19.0f);
       EXPECT_DOUBLE_EQ(view.start, -10.0);
       EXPECT_EQ(view.scroll, 0.0f);
     }},
    {"PlainNotchScrollsOverflowingRows",
     [] {
       TimelineView view = HundredFrames();
       view.SetRows(500.0f, 100.0f);
       view.scroll = 100.0f;
       view.ApplyWheel(1.0f, 0.0f, false, false, 0.0f, 19.0f);
       EXPECT_EQ(view.scroll, 100.0f - 3.0f * 19.0f);
       EXPECT_DOUBLE_EQ(view.start, 0.0);
     }},
    {"FollowPagesToAJump",
     [] {
       TimelineView view = HundredFrames();
       view.Follow(96.0, false);
       EXPECT_DOUBLE_EQ(view.start, 91.0);
     }},
    {"FollowLeavesAMoveInsideTheView",
     [] {
       TimelineView view = HundredFrames();
       view.Follow(40.0, false);
       view.Follow(50.0, false);
       EXPECT_DOUBLE_EQ(view.start, 0.0);
     }},
    {"FollowIgnoresAPlayheadSeenBefore",
     [] {
       TimelineView view = HundredFrames();
       view.Follow(300.0, false);
       view.start = 0.0;
       view.Follow(300.0, false);
       EXPECT_DOUBLE_EQ(view.start, 0.0);
     }},
    {"FollowSuppressedOnlyRecords",
     [] {
       TimelineView view = HundredFrames();
       view.Follow(300.0, true);
       EXPECT_DOUBLE_EQ(view.start, 0.0);
       EXPECT_DOUBLE_EQ(view.last_playhead, 300.0);
       view.Follow(300.0, false);
       EXPECT_DOUBLE_EQ(view.start, 0.0);
     }},
    {"ClampStartBeforeTheFirst",
     [] {
       TimelineView view = HundredFrames();
       view.start = -80.0;
       view.ClampStart(0.0, 1000.0);
       EXPECT_DOUBLE_EQ(view.start, -50.0);
     }},
    {"ClampStartPastTheLast",
     [] {
       TimelineView view = HundredFrames();
       view.start = 990.0;
       view.ClampStart(0.0, 1000.0);
       EXPECT_DOUBLE_EQ(view.start, 950.0);
     }},
    {"ClampStartShortRange",
     [] {
       TimelineView view = HundredFrames();
       view.start = 10.0;
       view.ClampStart(0.0, 30.0);
       EXPECT_DOUBLE_EQ(view.start, 0.0);
     }},
    {"RulerStepsAtScaleFourWithA13PxFont",
     [] {
       const TimelineView view = HundredFrames();
       constexpr std::array<std::int32_t, 6> kSteps = {1, 2, 5, 10, 20, 50};
       const TimelineView::RulerSteps steps = view.ChooseRulerSteps(kSteps, 13.0f);
       EXPECT_EQ(steps.major, 20);
       EXPECT_EQ(steps.minor, 4);
     }},
    {"RulerDrawsItsTicks",
     [] {
       // Over 0..100 at scale 4 with the harness's 13 px font: ticks every 4 frames, labels
       // every 20; the text is what varies, so only the lines are counted against a ruler
       // without labels.
       const TimelineView view = HundredFrames();
       constexpr std::array<std::int32_t, 6> kSteps = {1, 2, 5, 10, 20, 50};
       const int vertices = VerticesDrawnBy([&](ImDrawList* list) {
         ASSERT_EQ(ImGui::GetFontSize(), 13.0f);
         view.DrawRuler(list, 0.0f, 19.0f, 200.0f, 0.0, 100.0, kSteps, [](std::int32_t) {
           return std::string();
         });
       });
       // Background 4; 26 ticks (0..100 by 4): 6 major with a tick and a grid line, 20 minor;
       // 4 vertices per line.
       EXPECT_EQ(vertices, 4 + (6 * 2 + 20) * 4);
     }},
    {"PlayheadOutOfViewDrawsNothing",
     [] {
       const TimelineView view = HundredFrames();
       EXPECT_EQ(VerticesDrawnBy([&](ImDrawList* list) {
                   view.DrawPlayhead(list, -3.0, 0.0f, 19.0f, 200.0f, "-3");
                 }),
                 0);
       EXPECT_GT(VerticesDrawnBy([&](ImDrawList* list) {
                   view.DrawPlayhead(list, 30.0, 0.0f, 19.0f, 200.0f, "30");
                 }),
                 0);
     }},
    {"ScrollbarOverFittingRowsDrawsNothing",
     [] {
       TimelineView view = HundredFrames();
       view.SetRows(100.0f, 100.3f);
       EXPECT_EQ(VerticesDrawnBy(
                     [&](ImDrawList* list) { view.DrawScrollbar(list, 400.0f, 0.0f, 100.0f); }),
                 0);
       view.SetRows(300.0f, 100.0f);
       EXPECT_GT(VerticesDrawnBy(
                     [&](ImDrawList* list) { view.DrawScrollbar(list, 400.0f, 0.0f, 100.0f); }),
                 0);
     }},
    {"EmptyPlayheadLabelAcceptsFivePixels",
     [] {
       const TimelineView view = HundredFrames();
       bool near = false;
       bool far = true;
       UiHarness ui;
       ui.Frame([&] {
         near = view.HitPlayheadLabel(45.0f, 10.0, "");
         far = view.HitPlayheadLabel(46.0f, 10.0, "");
       });
       EXPECT_TRUE(near);
       EXPECT_FALSE(far);
     }},
};
INSTANTIATE_TEST_SUITE_P(View,
                         TimelineViewCases,
                         ::testing::ValuesIn(kViewCases),
                         testing::CaseLabel());

// What a ruler over 0 to 100 frames draws with the harness's 13 px font in a canvas 410 px
// wide: ticks every 20 frames labelled "0s" to "10s", the last (100) at x = 400, a few pixels
// left of the canvas's right edge, with `marks` over the ruler.
struct SecondsRuler {
  int label_glyphs = 0;  // the labels' glyphs drawn
  std::vector<testing::CutText> cut;
};

SecondsRuler DrawSecondsRuler(std::span<const TimelineView::RulerMark> marks = {}) {
  constexpr std::array<std::int32_t, 6> kSteps = {1, 2, 5, 10, 20, 50};
  TimelineView view;
  view.SetExtent(0.0f, 410.0f);
  const auto seconds = [](std::int32_t frame) { return std::to_string(frame / 10) + "s"; };
  UiHarness ui;
  int with_labels = 0;
  int without_labels = 0;
  ui.Frames(2, [&] {
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(ImVec2(600.0f, 200.0f));
    ImGui::Begin("ruler");
    ImDrawList* list = ImGui::GetWindowDrawList();
    int before = list->VtxBuffer.Size;
    view.DrawRuler(list, 40.0f, 19.0f, 120.0f, 0.0, 100.0, kSteps, seconds, marks);
    with_labels = list->VtxBuffer.Size - before;
    before = list->VtxBuffer.Size;
    view.DrawRuler(
        list, 40.0f, 19.0f, 120.0f, 0.0, 100.0, kSteps, [](std::int32_t) { return std::string(); });
    without_labels = list->VtxBuffer.Size - before;
    ImGui::End();
  });
  // 4 vertices a glyph.
  return {(with_labels - without_labels) / 4, ui.CutTexts()};
}

// The last label ("10s") would run past the canvas's right edge: every label is drawn, whole,
// none cut.
TEST(TimelineRulerTest, LabelAtTheRightEdgeIsDrawnWholeLeftOfItsTick) {
  const SecondsRuler ruler = DrawSecondsRuler();
  EXPECT_THAT(ruler.cut, ::testing::IsEmpty());
  // "0s" "2s" "4s" "6s" "8s" "10s": 13 glyphs.
  EXPECT_EQ(ruler.label_glyphs, 13);
}

struct MarkCase {
  std::string label;
  std::vector<TimelineView::RulerMark> marks;
  int glyphs;  // of the labels drawn
};

void PrintTo(const MarkCase& c, std::ostream* os) { *os << c.label; }

class TimelineRulerMarkTest : public ::testing::TestWithParam<MarkCase> {};

// The seconds ruler with marks drawn over it: a label a mark would reach into steps clear of it
// or is left out, the others stay.
TEST_P(TimelineRulerMarkTest, LabelsGiveWayToTheMarks) {
  EXPECT_EQ(DrawSecondsRuler(GetParam().marks).label_glyphs, GetParam().glyphs);
}

INSTANTIATE_TEST_SUITE_P(
    Marks,
    TimelineRulerMarkTest,
    ::testing::Values(
        // Between two labels: "0s" "2s" "4s" "6s" "8s" "10s" all drawn, 13 glyphs.
        MarkCase{"BetweenLabels", {{30.0f, 70.0f}}, 13},
        // A playhead's label centred on the first tick hides "0s", right of it.
        MarkCase{"OverTheFirstLabel", {{-12.0f, 12.0f}}, 11},
        // One just left of the last tick hides "10s", left of it at the edge.
        MarkCase{"OverTheLastLabel", {{394.0f, 400.0f}}, 10},
        MarkCase{"OverBoth", {{394.0f, 400.0f}, {-12.0f, 12.0f}}, 8},
        // Flags at the first and last ticks: their labels step clear of them, still drawn.
        MarkCase{"FlagsBesideTheEndLabels", {{0.0f, 6.0f, true}, {394.0f, 400.0f, true}}, 13},
        // The first label steps clear of its flag, still under the playhead's label.
        MarkCase{"FlagUnderThePlayhead", {{0.0f, 6.0f, true}, {-20.0f, 20.0f}}, 11}),
    testing::CaseLabel());

}  // namespace
}  // namespace quorvel
