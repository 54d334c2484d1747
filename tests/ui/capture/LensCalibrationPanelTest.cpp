/*
 * Drives the lens calibration panel through a headless-style loop of frames and simulated input,
 * then checks both the calibrator's fields and what the last frame drew. A test sets fields on the
 * host's calibrator, draws a frame so that the widgets exist, clicks or types by label, and draws
 * again when it needs to see the effect. The drawing helpers read ImGui's global state directly,
 * so they describe whichever frame ran last and need one to have run. Solves run as background
 * tasks, whose results reach the calibrator only through its Tick, which CollectSolve polls.
 */
#include "app/toolkit/Icons.h"
#include "app/toolkit/Theme.h"
#include "app/toolkit/Translation.h"
#include "support/CaseLabel.h"
#include "support/PseudoLocale.h"
#include "support/TempDir.h"
#include "support/UiHarness.h"
#include "ui/capture/LensCalibrationPanel.h"
#include "ui/capture/LensPanelTesting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <chrono>
#include <future>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

using ::testing::HasSubstr;
using testing::kLensSecond;
using testing::LensPanelHost;
using ::testing::Not;
using testing::ShowResult;
using testing::UiHarness;
using State = IntrinsicCalibrator::State;

// Widgets are looked up by their whole label, so the icon and the two spaces after it have to
// match the button exactly.
const std::string kStartCapture = std::string(kIconPlay.utf8) + "  Start capture";
const std::string kAddViews = std::string(kIconCirclePlus.utf8) + "  Add views";
const std::string kFocalAdvice = "The focal length is not pinned down";
const std::string kCoverageAdvice = "The board did not reach much of the picture";

ImU32 U32(const ImVec4& colour) { return ImGui::ColorConvertFloat4ToU32(colour); }

// Whether the last frame drew a vertex of `colour` inside `rect`.
bool DrawnWithin(const ImRect& rect, ImU32 colour) {
  // The draw data belongs to the last rendered frame and is replaced by the next one, so this must
  // follow a frame and precede any further input.
  const ImDrawData* data = ImGui::GetDrawData();
  for (const ImDrawList* list : data->CmdLists) {
    for (const ImDrawVert& v : list->VtxBuffer) {
      // The match is exact, alpha included, so the transparent outer vertices of an antialiased
      // edge do not count. A shape that covers the rectangle but has its corners outside it does
      // not count either.
      if (v.col == colour && rect.Contains(v.pos)) return true;
    }
  }
  return false;
}

// The colour the last frame left on top at `p`: that of the last triangle drawn over it, with
// the draw lists in the order they were rendered; 0 when nothing was drawn there.
ImU32 TopColourAt(ImVec2 p) {
  ImU32 colour = 0;
  // Clip rectangles are not applied: a triangle counts at this point even where its command would
  // clip it away.
  for (const ImDrawList* list : ImGui::GetDrawData()->CmdLists) {
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      // A callback command stands for a function call, not for triangles to read.
      if (cmd.UserCallback != nullptr) continue;
      // The bound keeps all three indices within the command: with 6 elements, i takes the values
      // 0 and 3.
      for (unsigned int i = 0; i + 2 < cmd.ElemCount; i += 3) {
        const auto vertex = [&](unsigned int k) -> const ImDrawVert& {
          // Indices are relative to the command's vertex offset, and the command's own indices
          // begin at its index offset. With an index offset of 6, i = 3 and k = 1, entry 10 of the
          // index buffer is read.
          return list->VtxBuffer[list->IdxBuffer[cmd.IdxOffset + i + k] + cmd.VtxOffset];
        };
        const ImDrawVert& a = vertex(0);
        const ImDrawVert& b = vertex(1);
        const ImDrawVert& c = vertex(2);
        // Triangles of mixed colours are skipped, which leaves out antialiased fringes that fade
        // to transparent. A text glyph is a quad of a single colour, so a point inside its box
        // yields the text's colour even between the strokes; sample points should stay clear of
        // text.
        if (ImTriangleContainsPoint(a.pos, b.pos, c.pos, p) && a.col == b.col && b.col == c.col) {
          // There is no early exit, because a later triangle is painted over an earlier one and
          // has to win.
          colour = a.col;
        }
      }
    }
  }
  return colour;
}

// Points on a row's bar: near its left end (every fill reaches there) and near its right end
// (only a full bar's does); the bar ends 4 px before the row's drop button.
ImVec2 BarLeft(const ImGuiWindow& list, const testing::UiItem& drop_button) {
  return ImVec2(list.InnerRect.Min.x + 50.0f, drop_button.rect.GetCenter().y);
}
ImVec2 BarRight(const testing::UiItem& drop_button) {
  // With the bar ending 4 px before the button, 7 px before it is 3 px inside the bar.
  return ImVec2(drop_button.rect.Min.x - 7.0f, drop_button.rect.GetCenter().y);
}

// The drop buttons of the view list, one per row, top first.
std::vector<const testing::UiItem*> DropButtons(const UiHarness& ui) {
  // The pointers refer to the harness's items, so fetch them again after input or another frame
  // rather than keeping them.
  std::vector<const testing::UiItem*> buttons;
  for (const testing::UiItem& item : ui.Items()) {
    // Only a label that is the bare icon matches; a button with text after the icon is left out.
    if (item.label == kIconXmark.utf8) buttons.push_back(&item);
  }
  return buttons;
}

// The child window of the view list, or null.
ImGuiWindow* ViewList() {
  for (ImGuiWindow* window : GImGui->Windows) {
    // ImGui builds a child's name from its parent's name and its own, hence the substring search.
    // Windows no longer submitted stay in the context's list, and Active tells those apart from
    // the ones in the last frame.
    if (std::string(window->Name).find("##views") != std::string::npos && window->Active) {
      return window;
    }
  }
  return nullptr;
}

// Polls the calibrator until its solve has been collected, with a generous deadline.
void CollectSolve(IntrinsicCalibrator& c) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // HasTask stays true after the work is finished until a Tick has taken the result, so sleeping
  // alone would never end the loop.
  while (c.solve.HasTask() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    c.Tick(cv::Mat());
  }
  ASSERT_FALSE(c.solve.HasTask()) << "the lens solve did not finish";
}

// A setting typed into its field and the value it holds in the next frame.
struct SettingCase {
  std::string label;
  std::string field;
  std::string typed;
  double expected;
  // A plain function pointer lets one test body read different fields, each widened to double.
  double (*read)(const IntrinsicCalibrator&);
};

// GoogleTest finds this through argument-dependent lookup and prints the label in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const SettingCase& c, std::ostream* os) { *os << c.label; }

double Frames(const IntrinsicCalibrator& c) { return c.frames; }
double Interval(const IntrinsicCalibrator& c) { return c.interval_s; }
double MaxError(const IntrinsicCalibrator& c) { return c.max_error_px; }

class LensPanelSettingTest : public ::testing::TestWithParam<SettingCase> {};

TEST_P(LensPanelSettingTest, IsRaisedToItsMinimumInTheNextFrame) {
  const SettingCase& c = GetParam();
  UiHarness ui;
  LensPanelHost host;
  // The field can be found and typed into only after a frame has drawn it.
  ui.Frame(host.Drawer());
  ASSERT_NE(ui.FindItem(c.field), nullptr) << c.field;
  ASSERT_TRUE(ui.Replace(c.field, c.typed, host.Drawer()));
  ui.Frame(host.Drawer());
  // Both sides are narrowed to float, because 0.1 stored as a float and widened again differs from
  // the double 0.1.
  EXPECT_FLOAT_EQ(static_cast<float>(c.read(host.calibrator)), static_cast<float>(c.expected));
  EXPECT_EQ(host.calibrator.state, State::Idle);
}

INSTANTIATE_TEST_SUITE_P(
    Settings,
    LensPanelSettingTest,
    ::testing::Values(SettingCase{"FramesThreeBecomeFive", "##frames", "3", 5, Frames},
                      SettingCase{"FramesHaveNoUpperLimit", "##frames", "250", 250, Frames},
                      SettingCase{"IntervalZeroBecomesOne", "##interval", "0", 1, Interval},
                      SettingCase{"IntervalNegativeBecomesOne", "##interval", "-4", 1, Interval},
                      SettingCase{
                          "ErrorBelowATenthBecomesATenth", "##threshold", "0.05", 0.1, MaxError},
                      SettingCase{"ErrorAboveATenthStays", "##threshold", "2.5", 2.5, MaxError}),
    testing::CaseLabel());

TEST(LensCalibrationPanelTest, StartCaptureBeginsARunWithACaptureDueAtOnce) {
  UiHarness ui;
  LensPanelHost host;
  IntrinsicCalibrator& c = host.calibrator;
  c.frames = 12;
  c.interval_s = 4;
  // Views left over from an earlier run, so that the empty list checked below proves that starting
  // clears them.
  c.image_points = testing::ProjectedBoardViews(2);
  ui.Frame(host.Drawer());
  ASSERT_TRUE(ui.Click(kStartCapture, host.Drawer()));
  EXPECT_EQ(c.state, State::Capturing);
  EXPECT_EQ(c.target_views, 12);
  EXPECT_TRUE(c.image_points.empty());
  EXPECT_EQ(c.status, "Starting...");
  // The last capture is dated back by one whole interval of 4 s, so the time elapsed already
  // equals the interval and no countdown precedes the first capture.
  EXPECT_EQ(c.last_capture_ns, host.now_ns - 4 * kLensSecond);
  // The next frame shows the run; the first capture starts with the next Tick.
  ui.Frame(host.Drawer());
  EXPECT_THAT(ui.DrawnText(), HasSubstr("0 / 12"));
  EXPECT_THAT(ui.DrawnText(), HasSubstr("Capturing..."));
  EXPECT_THAT(ui.DrawnText(), HasSubstr("Starting..."));
  // A uniform grey picture contains no board, which is enough here: only the launch of the
  // detection is checked, not its outcome.
  c.Tick(cv::Mat(36, 64, CV_8UC3, cv::Scalar(128, 128, 128)));
  EXPECT_TRUE(c.detection.HasTask());
  EXPECT_FALSE(c.capture_due) << "the capture was launched";
}

TEST(LensCalibrationPanelTest, ADisconnectedCameraCannotStartAndSaysWhy) {
  UiHarness ui;
  LensPanelHost host;
  host.connected = false;
  ui.Frame(host.Drawer());
  const testing::UiItem* start = ui.FindItem(kStartCapture);
  ASSERT_NE(start, nullptr);
  EXPECT_TRUE(start->Disabled());
  // Click succeeds on a disabled button too, so its result says nothing about whether the button
  // acted; the unchanged state does. The pointer stays on the button afterwards, which brings up
  // the tooltip checked below.
  ASSERT_TRUE(ui.Click(kStartCapture, host.Drawer()));
  EXPECT_EQ(host.calibrator.state, State::Idle);
  EXPECT_THAT(ui.DrawnText(), HasSubstr("The camera is not connected"));
  // A connected camera shows no such tooltip.
  host.connected = true;
  ui.Frame(host.Drawer());
  EXPECT_THAT(ui.DrawnText(), Not(HasSubstr("The camera is not connected")));
}

TEST(LensCalibrationPanelTest, StartCaptureWaitsUntilACancelledSolveIsCollected) {
  UiHarness ui;
  LensPanelHost host;
  IntrinsicCalibrator& c = host.calibrator;
  // Holds the solve in flight until the test lets it go. It is declared after the host and so
  // destroyed before it: if an assertion returns early, the broken promise makes the future ready
  // and the task can end before the calibrator is destroyed.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  c.image_points = testing::ProjectedBoardViews(10);
  c.state = State::Solving;
  // The task blocks first and then returns a complete, plausible solution for all ten views, so a
  // wrongly accepted result could not be rejected merely for its shape.
  ASSERT_TRUE(c.solve.Launch([released] {
    released.wait();
    IntrinsicCalibrator::Solution s;
    s.keep.assign(10, true);
    s.view_errors.assign(10, 0.2);
    s.K = cv::Mat::eye(3, 3, CV_64F) * 999.0;
    s.D = cv::Mat::zeros(1, 5, CV_64F);
    return s;
  }));
  ui.Frame(host.Drawer());
  EXPECT_THAT(ui.DrawnText(), HasSubstr("Solving intrinsic calibration..."));
  EXPECT_THAT(ui.DrawnText(), HasSubstr("10 frames"));
  // Cancelling changes the state at once but does not end the blocked task, so Idle alone is not
  // enough for a new run to start.
  ASSERT_TRUE(ui.Click("Cancel", host.Drawer()));
  EXPECT_EQ(c.state, State::Idle);
  ui.Frame(host.Drawer());
  ASSERT_TRUE(ui.Click(kStartCapture, host.Drawer()));
  EXPECT_EQ(c.state, State::Idle) << "the cancelled solve is still in flight";
  // This has to come before CollectSolve, which would otherwise wait out its whole deadline.
  release.set_value();
  CollectSolve(c);
  // The late result was dropped, and a run can start again.
  EXPECT_EQ(c.state, State::Idle);
  // A focal length of 999 here would mean that the cancelled solution had been applied.
  EXPECT_DOUBLE_EQ(c.intrinsics.K.at<double>(0, 0), 1.0);
  ui.Frame(host.Drawer());
  ASSERT_TRUE(ui.Click(kStartCapture, host.Drawer()));
  EXPECT_EQ(c.state, State::Capturing);
}

// What a capturing run shows.
struct CapturingCase {
  std::string label;
  State state = State::Capturing;
  int views = 0;
  std::int64_t since_interval_ns = 0;  // since the current interval began
  std::string status;
  std::vector<std::string> shown;
  std::vector<std::string> not_shown;
};

void PrintTo(const CapturingCase& c, std::ostream* os) { *os << c.label; }

class LensPanelCapturingTest : public ::testing::TestWithParam<CapturingCase> {};

TEST_P(LensPanelCapturingTest, ShowsProgressCountdownAndStatus) {
  const CapturingCase& p = GetParam();
  UiHarness ui;
  LensPanelHost host;
  IntrinsicCalibrator& c = host.calibrator;
  c.state = p.state;
  c.target_views = 10;
  c.interval_s = 5;
  c.removed_views = 2;
  c.image_points = testing::ProjectedBoardViews(p.views);
  c.status = p.status;
  // Dating the last capture back simulates elapsed time without waiting: the host's clock stays
  // where it is.
  c.last_capture_ns = host.now_ns - p.since_interval_ns;
  ui.Frame(host.Drawer());
  const std::string& text = ui.DrawnText();
  EXPECT_THAT(text, HasSubstr("Move the board around the view"));
  for (const std::string& s : p.shown) EXPECT_THAT(text, HasSubstr(s));
  for (const std::string& s : p.not_shown) EXPECT_THAT(text, Not(HasSubstr(s)));
  // Both capturing states offer the same way out, and it discards the views gathered so far.
  ASSERT_TRUE(ui.Click("Cancel", host.Drawer()));
  EXPECT_EQ(c.state, State::Idle);
  EXPECT_TRUE(c.image_points.empty());
}

// With an interval of 5 s the countdown rounds up. After 3.999999999 s just over one second is
// left and "2s" is shown; after 4 s and 1 ns slightly less than one second is left and "1s" is
// shown; at exactly 5 s the countdown gives way to "Capturing...". In the recapturing case, 8 of
// 10 views leave 2 to capture.
INSTANTIATE_TEST_SUITE_P(
    States,
    LensPanelCapturingTest,
    ::testing::Values(CapturingCase{"JustCaptured",
                                    State::Capturing,
                                    3,
                                    0,
                                    "Captured 3 / 10",
                                    {"3 / 10", "Next capture in: 5s", "Captured 3 / 10"},
                                    {"Capturing...", "High-error"}},
                      CapturingCase{"WholeSecondsLeft",
                                    State::Capturing,
                                    4,
                                    3 * kLensSecond + 999'999'999,
                                    "",
                                    {"4 / 10", "Next capture in: 2s"},
                                    {"Capturing..."}},
                      CapturingCase{"LastSecond",
                                    State::Capturing,
                                    4,
                                    4 * kLensSecond + 1,
                                    "",
                                    {"Next capture in: 1s"},
                                    {"Capturing..."}},
                      CapturingCase{"CaptureDue",
                                    State::Capturing,
                                    4,
                                    5 * kLensSecond,
                                    "",
                                    {"Capturing..."},
                                    {"Next capture in"}},
                      CapturingCase{"RecapturingSaysHowManyWereRemoved",
                                    State::Recapturing,
                                    8,
                                    kLensSecond,
                                    "2 frame(s) exceeded the error threshold, 2 more needed",
                                    {"High-error frames removed. Capturing 2 more...",
                                     "8 / 10",
                                     "2 frame(s) exceeded the error threshold, 2 more needed"},
                                    {}}),
    testing::CaseLabel());

TEST(LensCalibrationPanelTest, RecapturingWarnsInThePaletteWarningColour) {
  UiHarness ui;
  LensPanelHost host;
  host.calibrator.state = State::Recapturing;
  host.calibrator.removed_views = 1;
  ui.Frame(host.Drawer());
  const ImRect window = GImGui->Windows.front()->Rect();
  EXPECT_TRUE(DrawnWithin(window, U32(ActivePalette().warning)));
  // The same panel without the recapturing message is the counter-check: it shows that the warning
  // colour found above belongs to that message and not to something drawn in both states.
  host.calibrator.state = State::Capturing;
  ui.Frame(host.Drawer());
  EXPECT_FALSE(DrawnWithin(window, U32(ActivePalette().warning)));
}

// The advice on a result and the buttons it makes prominent.
struct AdviceCase {
  std::string label;
  double focal_rel_std;
  double coverage_fraction;
  bool focal_advice;
  bool coverage_advice;
};

void PrintTo(const AdviceCase& c, std::ostream* os) { *os << c.label; }

class LensPanelAdviceTest : public ::testing::TestWithParam<AdviceCase> {};

TEST_P(LensPanelAdviceTest, ShowsAdviceAboveItsThresholdsAndPicksTheAccentButton) {
  const AdviceCase& p = GetParam();
  UiHarness ui;
  LensPanelHost host;
  ShowResult(host.calibrator, {0.3, 0.4, 0.2, 0.35, 0.25}, p.focal_rel_std, p.coverage_fraction);
  ui.Frame(host.Drawer());
  const std::string& text = ui.DrawnText();
  EXPECT_EQ(text.find(kFocalAdvice) != std::string::npos, p.focal_advice);
  EXPECT_EQ(text.find(kCoverageAdvice) != std::string::npos, p.coverage_advice);
  // Either piece of advice alone is enough to move the accent from saving to adding views and to
  // rename the save button.
  const bool advised = p.focal_advice || p.coverage_advice;
  const testing::UiItem* add = ui.FindItem(kAddViews);
  const testing::UiItem* save = ui.FindItem(advised ? "Save anyway" : "Save");
  const testing::UiItem* discard = ui.FindItem("Discard");
  ASSERT_NE(add, nullptr);
  ASSERT_NE(save, nullptr);
  ASSERT_NE(discard, nullptr);
  // The two save labels exclude each other. This relies on lookup by whole label, since "Save" is
  // also the beginning of "Save anyway".
  EXPECT_EQ(ui.FindItem(advised ? "Save" : "Save anyway"), nullptr);
  const ImU32 accent = U32(ActivePalette().accent);
  // The accent marks a single button: adding views when there is advice, saving when there is
  // none, and discarding in neither case.
  EXPECT_EQ(DrawnWithin(add->rect, accent), advised);
  EXPECT_EQ(DrawnWithin(save->rect, accent), !advised);
  EXPECT_FALSE(DrawnWithin(discard->rect, accent));
  // Three buttons on one line: two equal thirds, the third to the edge.
  EXPECT_FLOAT_EQ(add->rect.GetWidth(), save->rect.GetWidth());
  EXPECT_FLOAT_EQ(add->rect.Min.y, discard->rect.Min.y);
  EXPECT_NEAR(discard->rect.GetWidth(), add->rect.GetWidth(), 1.0f);
}

// Both comparisons are strict: a focal deviation of 0.01 and a coverage of 0.6 still pass, while
// 0.0101 and 0.5999 bring up advice. Each "just" case keeps the other figure exactly at its
// threshold, so only one advice can appear.
INSTANTIATE_TEST_SUITE_P(
    Thresholds,
    LensPanelAdviceTest,
    ::testing::Values(AdviceCase{"ExactlyAtBothThresholds", 0.01, 0.6, false, false},
                      AdviceCase{"FocalJustAbove", 0.0101, 0.6, true, false},
                      AdviceCase{"CoverageJustBelow", 0.01, 0.5999, false, true},
                      AdviceCase{"Both", 0.05, 0.25, true, true},
                      AdviceCase{"Neither", 0.002, 0.9, false, false}),
    testing::CaseLabel());

TEST(LensCalibrationPanelTest, ResultShowsItsFigures) {
  UiHarness ui;
  LensPanelHost host;
  // Of the figures checked below, 0.0123 is shown as 1.2%, 0.729 as 73%, and the seven errors as
  // seven frames. The 0.412 px and the 812 px are filled in by ShowResult.
  ShowResult(host.calibrator, std::vector<double>(7, 0.3), 0.0123, 0.729);
  ui.Frame(host.Drawer());
  const std::string& text = ui.DrawnText();
  EXPECT_THAT(text, HasSubstr("Calibration complete"));
  EXPECT_THAT(text, HasSubstr("0.412 px"));
  EXPECT_THAT(text, HasSubstr("812 px ± 1.2%"));
  EXPECT_THAT(text, HasSubstr("73%"));
  EXPECT_THAT(text, HasSubstr("| Frames | 7 |"));
}

// A result's button and what it leaves.
struct ButtonCase {
  std::string label;
  std::string button;
  State state;
  bool save_requested;
  int target_views;  // -1: not checked
};

void PrintTo(const ButtonCase& c, std::ostream* os) { *os << c.label; }

class LensPanelResultButtonTest : public ::testing::TestWithParam<ButtonCase> {};

TEST_P(LensPanelResultButtonTest, Acts) {
  const ButtonCase& p = GetParam();
  UiHarness ui;
  LensPanelHost host;
  IntrinsicCalibrator& c = host.calibrator;
  c.interval_s = 3;
  ShowResult(c, std::vector<double>(6, 0.3));
  ui.Frame(host.Drawer());
  ASSERT_TRUE(ui.Click(p.button, host.Drawer()));
  EXPECT_EQ(c.state, p.state);
  // The button only raises a flag and resets the run; the lens itself is left in place for whoever
  // acts on the flag.
  EXPECT_EQ(c.save_requested, p.save_requested);
  if (p.target_views >= 0) {
    EXPECT_EQ(c.target_views, p.target_views);
  }
  if (p.state == State::Capturing) {
    // The views stay and the first of the new captures is due at once.
    EXPECT_EQ(c.image_points.size(), 6u);
    EXPECT_TRUE(c.status.empty());
    // At least one interval of 3 s must have passed since the last capture, so an earlier time is
    // accepted as well.
    EXPECT_LE(c.last_capture_ns, host.now_ns - 3 * kLensSecond);
  } else {
    EXPECT_TRUE(c.image_points.empty());
  }
  // Saved or not, the result's lens stays readable for the window to post.
  EXPECT_DOUBLE_EQ(c.intrinsics.K.at<double>(0, 0), 812.0);
}

// Adding views raises the target from the six present to 6 + 3 = 9. The other two buttons leave
// the same state behind and differ only in the save request.
INSTANTIATE_TEST_SUITE_P(
    Buttons,
    LensPanelResultButtonTest,
    ::testing::Values(
        ButtonCase{"AddViewsCapturesThreeMore", kAddViews, State::Capturing, false, 9},
        ButtonCase{"SaveRequestsTheSaveAndResets", "Save", State::Idle, true, -1},
        ButtonCase{"DiscardResets", "Discard", State::Idle, false, -1}),
    testing::CaseLabel());

TEST(LensCalibrationPanelTest, AddViewsSaysWhatItDoes) {
  UiHarness ui;
  LensPanelHost host;
  ShowResult(host.calibrator, std::vector<double>(6, 0.3));
  ui.Frame(host.Drawer());
  ASSERT_TRUE(ui.Hover(kAddViews, host.Drawer()));
  // The number in the tooltip has to agree with the three views by which the button raises the
  // target.
  EXPECT_THAT(ui.DrawnText(), HasSubstr("Capture 3 more views and solve again with these."));
}

TEST(LensCalibrationPanelTest, ViewListPutsTheWorstFirstAndWarnsOnViewsThatStandOut) {
  UiHarness ui;
  LensPanelHost host;
  // Sorted: 0.1 0.2 0.3 0.35 0.35 0.4 0.8 (median 0.35); view 3 (0.8) is above twice the
  // median, though below the maximum error of 1 px.
  ShowResult(host.calibrator, {0.3, 0.2, 0.8, 0.35, 0.1, 0.4, 0.35});
  host.calibrator.max_error_px = 1.0f;
  ui.Frame(host.Drawer());
  const std::string& text = ui.DrawnText();
  // Labels count from 1 in capture order. Views 4 and 7 share an error of 0.35 and keep that order
  // between them.
  const std::vector<std::string> order{"#3", "#6", "#4", "#7", "#1", "#2", "#5"};
  std::size_t at = 0;
  for (const std::string& row : order) {
    // Each search starts where the previous row was found, so finding all labels proves their
    // order. The trailing space keeps "#1" from matching a label such as "#10".
    const std::size_t found = text.find(row + " ", at);
    ASSERT_NE(found, std::string::npos) << row << " in order in\n" << text;
    at = found;
  }
  EXPECT_THAT(text, HasSubstr("#3 0.80 px"));
  const std::vector<const testing::UiItem*> rows = DropButtons(ui);
  ASSERT_EQ(rows.size(), 7u);
  const ImU32 warning = U32(ActivePalette().warning);
  const ImU32 bar = ImGui::GetColorU32(ImGuiCol_PlotHistogram);
  ImGuiWindow* list = ViewList();
  ASSERT_NE(list, nullptr);
  // The colour of the unfilled part of a bar, expected at the right end of each row but the worst.
  const ImU32 frame = ImGui::GetColorU32(ImGuiCol_FrameBg);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    SCOPED_TRACE(order[r]);
    EXPECT_EQ(TopColourAt(BarLeft(*list, *rows[r])), r == 0 ? warning : bar);
    // Only the worst view's bar is full.
    EXPECT_EQ(TopColourAt(BarRight(*rows[r])), r == 0 ? warning : frame);
  }
}

TEST(LensCalibrationPanelTest, AViewAboveTheMaximumErrorIsWarnedToo) {
  UiHarness ui;
  LensPanelHost host;
  // Sorted, these are 0.45 0.5 0.5 0.55 0.6. The median is 0.5 and twice that is 1.0, so only the
  // maximum error can cause a warning here.
  ShowResult(host.calibrator, {0.5, 0.45, 0.55, 0.5, 0.6});
  host.calibrator.max_error_px = 0.52f;
  ui.Frame(host.Drawer());
  const std::vector<const testing::UiItem*> rows = DropButtons(ui);
  ASSERT_EQ(rows.size(), 5u);
  ImGuiWindow* list = ViewList();
  ASSERT_NE(list, nullptr);
  // Worst first: 0.6 and 0.55 are above 0.52; nothing is above twice the median.
  const ImU32 warning = U32(ActivePalette().warning);
  const ImU32 bar = ImGui::GetColorU32(ImGuiCol_PlotHistogram);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    EXPECT_EQ(TopColourAt(BarLeft(*list, *rows[r])), r < 2 ? warning : bar) << r;
  }
}

TEST(LensCalibrationPanelTest, DropButtonOfTheThirdRowDropsTheViewThatRowShows) {
  UiHarness ui;
  LensPanelHost host;
  IntrinsicCalibrator& c = host.calibrator;
  ShowResult(c, {0.3, 0.2, 0.8, 0.35, 0.1, 0.4, 0.35, 0.15, 0.12, 0.5});
  // A copy, because the click changes the calibrator's own list.
  const std::vector<std::vector<cv::Point2f>> before = c.image_points;
  ui.Frame(host.Drawer());
  const std::vector<const testing::UiItem*> rows = DropButtons(ui);
  ASSERT_GE(rows.size(), 3u);
  // Rows: #3 (0.8), #10 (0.5), #6 (0.4), ...: the third row is view index 5.
  ui.ClickAt(rows[2]->rect.GetCenter(), host.Drawer());
  ASSERT_EQ(c.image_points.size(), 9u);
  std::vector<std::vector<cv::Point2f>> expected = before;
  expected.erase(expected.begin() + 5);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(c.image_points[i], expected[i]) << "view " << i;
  }
  // Nine views left: they are solved again at once, and the next result has nine.
  EXPECT_EQ(c.state, State::Solving);
  // The target follows the views that remain, so the run counts as complete with nine.
  EXPECT_EQ(c.target_views, 9);
  CollectSolve(c);
  ASSERT_EQ(c.state, State::Done) << c.status;
  EXPECT_EQ(c.view_errors.size(), 9u);
  // ShowResult had put 812 here. A value near 500 can only come from the new solve of the
  // projected boards.
  EXPECT_NEAR(c.intrinsics.K.at<double>(0, 0), 500.0, 5.0);
}

TEST(LensCalibrationPanelTest, PointingAtARowPicksItsViewUntilTheMouseLeavesTheList) {
  UiHarness ui;
  LensPanelHost host;
  IntrinsicCalibrator& c = host.calibrator;
  ShowResult(c, {0.3, 0.2, 0.8, 0.35, 0.1});
  ui.Frame(host.Drawer());
  std::vector<const testing::UiItem*> rows = DropButtons(ui);
  ASSERT_EQ(rows.size(), 5u);
  // The bar of the second row (view 4, 0.35 px), left of its drop button.
  const ImVec2 bar(rows[1]->rect.Min.x - 30.0f, rows[1]->rect.GetCenter().y);
  // A row picks its view anywhere along its width, so both the bar and the drop button are tried.
  // The picked view is an index from 0, one less than the number in its label.
  ui.HoverAt(bar, host.Drawer());
  EXPECT_EQ(c.hovered_view, 3);
  rows = DropButtons(ui);
  // The drop button of the last row (view 5, 0.1 px).
  ui.HoverAt(rows[4]->rect.GetCenter(), host.Drawer());
  EXPECT_EQ(c.hovered_view, 4);
  // A point away from the list; -1 then stands for no view.
  ui.HoverAt(ImVec2(5.0f, 770.0f), host.Drawer());
  EXPECT_EQ(c.hovered_view, -1);
}

TEST(LensCalibrationPanelTest, TwelveViewsShowFiveAndAHalfRowsAndScroll) {
  UiHarness ui;
  LensPanelHost host;
  ShowResult(host.calibrator, std::vector<double>(12, 0.3));
  // ImGui derives a window's scroll range from the content measured in the previous frame, so the
  // figures settle only in the second one.
  ui.Frames(2, host.Drawer());
  ImGuiWindow* list = ViewList();
  ASSERT_NE(list, nullptr);
  const float expected = 5.5f * ImGui::GetFrameHeight() + ImGui::GetStyle().WindowPadding.y;
  // Child sizes are whole pixels.
  EXPECT_NEAR(list->Size.y, expected, 1.0f);
  EXPECT_GT(list->ScrollMax.y, 0.0f);
  // Fewer views: the list is as high as its rows.
  ShowResult(host.calibrator, std::vector<double>(3, 0.3));
  ui.Frames(2, host.Drawer());
  list = ViewList();
  ASSERT_NE(list, nullptr);
  EXPECT_NEAR(
      list->Size.y, 3.0f * ImGui::GetFrameHeight() + ImGui::GetStyle().WindowPadding.y, 1.0f);
  EXPECT_EQ(list->ScrollMax.y, 0.0f);
}

TEST(LensCalibrationPanelTest, NoListWhenTheErrorsDoNotMatchTheViews) {
  UiHarness ui;
  LensPanelHost host;
  ShowResult(host.calibrator, std::vector<double>(6, 0.3));
  // Five errors for six views: rows could no longer be paired with their views, so the list is
  // left out while the rest of the result stays usable.
  host.calibrator.view_errors.pop_back();
  ui.Frame(host.Drawer());
  EXPECT_TRUE(DropButtons(ui).empty());
  EXPECT_EQ(ViewList(), nullptr);
  EXPECT_NE(ui.FindItem("Discard"), nullptr);
}

// A state of the panel for the translation check, reached the way a user reaches it.
struct TranslationCase {
  std::string label;
  // Captureless lambdas convert to this pointer; whatever a step needs comes through the two
  // arguments. An assertion that fails inside one leaves only the lambda.
  void (*reach)(UiHarness&, LensPanelHost&);
};

void PrintTo(const TranslationCase& c, std::ostream* os) { *os << c.label; }

class LensPanelTranslationTest : public ::testing::TestWithParam<TranslationCase> {};

TEST_P(LensPanelTranslationTest, DrawsEveryTextInTheUsersLanguage) {
  testing::TempDir dir;
  SetLanguageFolder(dir.path());
  UiHarness ui;
  const auto run = [&](LensPanelHost& host) {
    // Set before anything else happens, because the calibrator words some status texts itself and
    // would otherwise produce them without translation.
    host.calibrator.SetTranslator(InterfaceTranslator());
    ui.Frame(host.Drawer());
    GetParam().reach(ui, host);
    ui.Frames(2, host.Drawer());
  };
  {
    // The first pass runs in English and records the texts the panel asks for. They are written
    // out as a pseudo language while the recorder still exists, and the second pass has to draw
    // nothing outside it.
    testing::TranslationRecorder recorder;
    LensPanelHost english;
    run(english);
    testing::WritePseudoLanguage(dir / "qps.json", recorder.Texts());
  }
  ASSERT_TRUE(LoadLanguage("qps"));
  // A fresh host starts from Idle again, so the second pass takes the same path as the first.
  LensPanelHost host;
  run(host);
  // Only the host window's title and the pure number formats stay as they are.
  const std::regex plain(R"(Cameras|\d+ / \d+|#\d+ \d+\.\d\d px)");
  for (const std::string& line : testing::UntranslatedLines(ui.DrawnText())) {
    EXPECT_TRUE(std::regex_match(line, plain)) << line;
  }
  SetLanguageFolder(dir.path());
}

INSTANTIATE_TEST_SUITE_P(
    States,
    LensPanelTranslationTest,
    ::testing::Values(TranslationCase{"Idle", [](UiHarness&, LensPanelHost&) {}},
                      TranslationCase{"CapturingAfterStart",
                                      [](UiHarness& ui, LensPanelHost& host) {
                                        // "Starting..." comes from the calibrator through its
                                        // translator.
                                        const std::string start = std::string(kIconPlay.utf8) +
                                                                  "  " + Translate("Start capture");
                                        // The label is translated when the step runs, because in
                                        // the second pass the button no longer carries the English
                                        // text of kStartCapture.
                                        ASSERT_TRUE(ui.Click(start, host.Drawer()));
                                        ASSERT_EQ(host.calibrator.state, State::Capturing);
                                      }},
                      TranslationCase{"Recapturing",
                                      [](UiHarness&, LensPanelHost& host) {
                                        host.calibrator.state = State::Recapturing;
                                        host.calibrator.removed_views = 2;
                                      }},
                      TranslationCase{"Solving",
                                      [](UiHarness&, LensPanelHost& host) {
                                        host.calibrator.state = State::Solving;
                                      }},
                      TranslationCase{"DoneWithAdvice",
                                      [](UiHarness&, LensPanelHost& host) {
                                        // The figures 0.02 and 0.3 lie beyond both advice
                                        // thresholds, so both sentences and the "Save anyway"
                                        // label are drawn and checked.
                                        ShowResult(host.calibrator, {0.3, 0.2, 0.8}, 0.02, 0.3);
                                      }}),
    testing::CaseLabel());

}  // namespace
}  // namespace quorvel
