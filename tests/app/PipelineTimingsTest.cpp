/*
 * Checks how PipelineTimings turns frame records into a slow-frame count and smoothed times, and
 * what it draws from them. The table feeds records through TakeIn and compares the totals, and one
 * test reuses a released record's address. The drawing tests go through TimingsView, which takes a
 * record in and then draws it, as a GUI frame would, so the same record comes in again on each
 * redraw and must count once.
 */
#include "app/PipelineTimings.h"
#include "support/CaseLabel.h"
#include "support/UiHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {
namespace {

using ::testing::FloatEq;
using testing::UiHarness;

// Each call makes a separate record, so two with equal times still count as two frames; showing
// one record again means passing the same pointer.
std::shared_ptr<const FrameContext> Frame(float total_ms, std::vector<StageTiming> timings = {}) {
  auto frame = std::make_shared<FrameContext>();
  frame->step_ms = total_ms;
  frame->timings = std::move(timings);
  return frame;
}

struct Stage {
  std::string name;
  float average_ms = 0.0f;
};

struct TimingCase {
  std::string label;
  // Each frame record in turn, each taken in `shown` times (GUI frames showing it).
  std::vector<std::shared_ptr<const FrameContext>> frames;
  int shown = 1;
  std::size_t slow = 0;
  float average_total_ms = 0.0f;
  std::vector<Stage> stages = {};
};

void PrintTo(const TimingCase& c, std::ostream* os) { *os << c.label; }

// The average moves by a thirtieth of the difference: 20 then 50 gives 20 + 30/30 = 21. In the
// five-times case the total goes 40 - 30/30 = 39 and "detect" 10 + 30/30 = 11; counting each
// showing would give five slow frames and move both averages further.
const TimingCase kTimingCases[] = {
    {.label = "ExactlyTheLimitIsNotSlow", .frames = {Frame(33.0f)}, .average_total_ms = 33.0f},
    {.label = "JustAboveTheLimitIsSlow",
     .frames = {Frame(33.1f)},
     .slow = 1,
     .average_total_ms = 33.1f},
    {.label = "TheFirstFrameSetsTheAverageAndLaterOnesMoveItByAThirtieth",
     .frames = {Frame(20.0f), Frame(50.0f)},
     .slow = 1,
     .average_total_ms = 21.0f},
    {.label = "ARecordShownInFiveGuiFramesCountsOnce",
     .frames = {Frame(40.0f, {{"detect", 10.0f}}), Frame(10.0f, {{"detect", 40.0f}})},
     .shown = 5,
     .slow = 1,
     .average_total_ms = 39.0f,
     .stages = {{"detect", 11.0f}}},
    {.label = "AStageFirstSeenLaterStartsAtItsOwnTime",
     .frames = {Frame(10.0f, {{"detect", 5.0f}}),
                Frame(10.0f, {{"detect", 5.0f}, {"solve", 7.0f}})},
     .average_total_ms = 10.0f,
     .stages = {{"detect", 5.0f}, {"solve", 7.0f}}},
    {.label = "StagesKeepTheOrderFirstSeen",
     .frames = {Frame(9.0f, {{"solve", 3.0f}}), Frame(9.0f, {{"detect", 3.0f}, {"solve", 3.0f}})},
     .average_total_ms = 9.0f,
     .stages = {{"solve", 3.0f}, {"detect", 3.0f}}},
    {.label = "NoFrameChangesNothing", .frames = {nullptr}},
};

class PipelineTimingsTest : public ::testing::TestWithParam<TimingCase> {};

TEST_P(PipelineTimingsTest, TakesInEachRecordOnce) {
  const TimingCase& c = GetParam();
  PipelineTimings timings;
  for (const auto& frame : c.frames) {
    // Repeats one record back to back before going on to the next, as when the GUI draws faster
    // than the pipeline delivers.
    for (int i = 0; i < c.shown; ++i) timings.TakeIn(frame);
  }
  EXPECT_EQ(timings.slow_frames(), c.slow);
  EXPECT_THAT(timings.average_total_ms(), FloatEq(c.average_total_ms));
  // Stops the test on a different count, since the loop below indexes both lists by the expected
  // size.
  ASSERT_EQ(timings.stages().size(), c.stages.size());
  for (std::size_t i = 0; i < c.stages.size(); ++i) {
    EXPECT_EQ(timings.stages()[i].name, c.stages[i].name);
    EXPECT_THAT(timings.stages()[i].average_ms, FloatEq(c.stages[i].average_ms));
  }
}

INSTANTIATE_TEST_SUITE_P(Frames,
                         PipelineTimingsTest,
                         ::testing::ValuesIn(kTimingCases),
                         testing::CaseLabel());

// The pipeline's records come and go: a new record may be made at the address of one already
// released. It is another record and counts.
TEST(PipelineTimingsTest, ARecordAtTheAddressOfAReleasedOneCounts) {
  // Both records are built in this one buffer, which guarantees the same address; the heap might
  // or might not reuse one.
  alignas(FrameContext) unsigned char storage[sizeof(FrameContext)];
  const auto record_in_storage = [&storage](float total_ms) {
    auto* frame = new (storage) FrameContext();
    frame->step_ms = total_ms;
    // The deleter only runs the destructor, because the memory belongs to the buffer and must not
    // be freed.
    return std::shared_ptr<const FrameContext>(frame,
                                               [](const FrameContext* f) { f->~FrameContext(); });
  };
  PipelineTimings timings;
  std::shared_ptr<const FrameContext> first = record_in_storage(40.0f);
  timings.TakeIn(first);
  // The first record has to be destroyed before the second is built in the same bytes.
  first.reset();
  const std::shared_ptr<const FrameContext> second = record_in_storage(50.0f);
  timings.TakeIn(second);
  EXPECT_EQ(timings.slow_frames(), 2u);
  // The first record sets the average to 40 and the second moves it by its difference of 10 times
  // the smoothing factor. Telling records apart by address alone would leave it at 40, with one
  // slow frame.
  EXPECT_THAT(timings.average_total_ms(), FloatEq(40.0f + 10.0f * PipelineTimings::kSmoothing));
}

// Draws the timings of `frame` after a first item and remembers where the last item drawn was.
struct TimingsView {
  PipelineTimings timings;
  std::shared_ptr<const FrameContext> frame;
  ImRect last_rect;

  // Reads the rectangle straight after drawing, while the last item is still the one
  // PipelineTimings drew. A test must therefore draw one frame before it hovers over `last_rect`.
  void Draw() {
    timings.TakeIn(frame);
    ImGui::Text("start");
    ImGui::SameLine();
    timings.Draw(frame.get());
    last_rect = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  }
};

TEST(PipelineTimingsDrawTest, ShowsTheLatestTotalAndTheSmoothedStagesWhenHovered) {
  TimingsView view;
  // The stages' smoothed times add up to more than the total: "other" stays at zero.
  view.frame = Frame(12.0f, {{"detect", 8.0f}, {"solve", 6.0f}});
  UiHarness ui;
  const auto draw = [&] { view.Draw(); };
  ui.Frame(draw);
  EXPECT_EQ(ui.DrawnText(), "start Pipeline 12.0 ms\n");
  // No slow frame: the pipeline text is the last item; hovering it shows the averages.
  ui.HoverAt(view.last_rect.GetCenter(), draw);
  // Hovering draws the same record again, so the averages are still the first record's own times.
  // The stages add up to 14 ms against a total of 12, which would make "other" -2 if it were not
  // held at zero.
  EXPECT_NE(ui.DrawnText().find("Average per frame"), std::string::npos) << ui.DrawnText();
  EXPECT_NE(ui.DrawnText().find("detect          8.0 ms"), std::string::npos) << ui.DrawnText();
  EXPECT_NE(ui.DrawnText().find("solve           6.0 ms"), std::string::npos) << ui.DrawnText();
  EXPECT_NE(ui.DrawnText().find("other           0.0 ms"), std::string::npos) << ui.DrawnText();
  EXPECT_NE(ui.DrawnText().find("total          12.0 ms"), std::string::npos) << ui.DrawnText();
}

TEST(PipelineTimingsDrawTest, CountsSlowFramesInTheWarningColourWithTheirTooltip) {
  TimingsView view;
  view.frame = Frame(33.1f);
  UiHarness ui;
  const auto draw = [&] { view.Draw(); };
  ui.Frame(draw);
  // The average is now about 32.2 ms (33.1 less a thirtieth of 28.1), far enough from 5.0 to show
  // which of the two is drawn.
  view.frame = Frame(5.0f);
  ui.Frame(draw);
  // The latest frame's total, not the average; the slow one is still counted.
  EXPECT_EQ(ui.DrawnText(), "start Pipeline 5.0 ms (1 slow)\n");
  // With a slow frame counted, the count is the last item drawn, so this hovers over it and not
  // over the pipeline text.
  ui.HoverAt(view.last_rect.GetCenter(), draw);
  EXPECT_NE(ui.DrawnText().find("Pipeline frames over 33 ms since start"), std::string::npos)
      << ui.DrawnText();
}

// The view's frame stays null, so both TakeIn and Draw get no record. The text after hovering must
// equal the text before, which shows that no tooltip was added.
TEST(PipelineTimingsDrawTest, WithoutAFrameShowsZeroAndNoTooltip) {
  TimingsView view;
  UiHarness ui;
  const auto draw = [&] { view.Draw(); };
  ui.Frame(draw);
  EXPECT_EQ(ui.DrawnText(), "start Pipeline 0.0 ms\n");
  ui.HoverAt(view.last_rect.GetCenter(), draw);
  EXPECT_EQ(ui.DrawnText(), "start Pipeline 0.0 ms\n");
}

}  // namespace
}  // namespace quorvel
