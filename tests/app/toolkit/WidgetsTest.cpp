/*
 * Draws the toolkit's widgets in an ImGui context and checks what the finished frames contain. A
 * test creates a UiHarness, runs a draw function for a few frames through it, then reads the drawn
 * text, item rectangles, vertices or window state. Measurements are written by the draw lambda
 * into locals it captures by reference, so they hold the values of the last frame drawn. Input is
 * given between frames and shows its effect in the frames after it. Most of the draw functions go
 * through one host window of fixed place and size, and the widths in the layout cases are chosen
 * against that size.
 */
#include "app/toolkit/FontSet.h"
#include "app/toolkit/Icons.h"
#include "app/toolkit/PanelText.h"
#include "app/toolkit/Theme.h"
#include "app/toolkit/ThemePalette.h"
#include "app/toolkit/Widgets.h"
#include "support/CaseLabel.h"
#include "support/SetUpNeeds.h"
#include "support/UiHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::UiHarness;

// Place and size are forced on each frame, so the layout is the same in every test that uses it.
// The content area is somewhat narrower than 600 because of the window padding, which the wrapping
// and alignment cases count on.
void InHost(const std::function<void()>& content) {
  ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
  ImGui::SetNextWindowSize(ImVec2(600, 500), ImGuiCond_Always);
  ImGui::Begin("Host###host");
  content();
  ImGui::End();
}

// The drawer captures this, so the form must outlive each frame drawn with it. The count goes up
// once per frame in which the widget reports a change, however many fields changed.
struct Vec3Form {
  double values[3] = {1.0, 2.0, 3.0};
  bool mixed[3] = {false, true, false};
  int changed_frames = 0;
  UiHarness::DrawFn Drawer() {
    return [this] {
      InHost([&] {
        // An awkward width on purpose: with two gaps of 4, for example, 293 pixels remain, which
        // three equal whole-pixel fields cannot fill. The remainder still has to be used for the
        // row to end exactly at 301.
        ImGui::PushItemWidth(301.0f);
        if (DragVec3("Offset", values, 0.1f, "%.3f", mixed)) ++changed_frames;
        ImGui::PopItemWidth();
      });
    };
  }
};

// The middle value is 2.0 but marked mixed, so its number must not appear while its neighbours
// still show theirs. No input is given, so drawing dashes must not count as a change either.
TEST(DragVec3Test, MixedFieldAloneShowsDashesAndTheFieldsFillTheItemWidth) {
  UiHarness ui;
  Vec3Form form;
  ui.Frames(2, form.Drawer());
  EXPECT_THAT(ui.DrawnText(), HasSubstr("1.000"));
  EXPECT_THAT(ui.DrawnText(), HasSubstr("--"));
  EXPECT_THAT(ui.DrawnText(), HasSubstr("3.000"));
  EXPECT_THAT(ui.DrawnText(), Not(HasSubstr("2.000")));
  // The three fields share one label, so they are told apart by their order in the result, left to
  // right.
  const auto fields = ui.FindItems("##v");
  ASSERT_EQ(fields.size(), 3u);
  const float gap = fields[1].rect.Min.x - fields[0].rect.Max.x;
  EXPECT_GE(gap, 1.0f);
  EXPECT_EQ(fields[0].rect.GetWidth(), fields[1].rect.GetWidth());
  EXPECT_FLOAT_EQ(fields[2].rect.Max.x - fields[0].rect.Min.x, 301.0f);
  EXPECT_EQ(form.changed_frames, 0);
}

TEST(DragVec3Test, DragChangesOneValueAndReportsIt) {
  UiHarness ui;
  Vec3Form form;
  ui.Frame(form.Drawer());
  // The label matches all three fields and the drag lands on the first. The other two, including
  // the mixed one that shows dashes, must keep their stored numbers.
  ASSERT_TRUE(ui.Drag("##v", ImVec2(60.0f, 0.0f), form.Drawer()));
  EXPECT_GT(form.values[0], 1.0);
  EXPECT_EQ(form.values[1], 2.0);
  EXPECT_EQ(form.values[2], 3.0);
  EXPECT_GT(form.changed_frames, 0);
}

struct ConfirmCase {
  std::string label;
  std::string button;
  int expected_confirmations;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the label instead of the
// raw bytes of the parameter.
void PrintTo(const ConfirmCase& c, std::ostream* os) { *os << c.label; }

class ConfirmPopupTest : public ::testing::TestWithParam<ConfirmCase> {};

// The popup is drawn for two more frames after the click, so a result that stayed true would count
// more than once, and a popup that stayed open would still show its question.
TEST_P(ConfirmPopupTest, IsTrueOnlyInTheFrameOfThePressAndCloses) {
  UiHarness ui;
  bool open_request = true;
  int confirmations = 0;
  const auto draw = [&] {
    InHost([&] {
      // Opened once only, since asking again on each frame would reopen the popup after its button
      // closed it. The call sits in the same window as ConfirmPopup because ImGui resolves popup
      // names against the current ID stack.
      if (open_request) ImGui::OpenPopup("##confirm");
      open_request = false;
      // The %s in the question must come out as written, which shows that the message is not used
      // as a format string.
      if (ConfirmPopup("##confirm", "Delete the take \"a%sb\"?", "Delete")) ++confirmations;
    });
  };
  ui.Frames(2, draw);
  EXPECT_THAT(ui.DrawnText(), HasSubstr("Delete the take \"a%sb\"?"));
  ASSERT_TRUE(ui.Click(GetParam().button, draw));
  ui.Frames(2, draw);
  EXPECT_EQ(confirmations, GetParam().expected_confirmations);
  EXPECT_THAT(ui.DrawnText(), Not(HasSubstr("Delete the take")));
}

INSTANTIATE_TEST_SUITE_P(Buttons,
                         ConfirmPopupTest,
                         ::testing::Values(ConfirmCase{"Confirm", "Delete", 1},
                                           ConfirmCase{"Cancel", "Cancel", 0}),
                         testing::CaseLabel());

struct DisabledTooltipCase {
  std::string label;
  std::string item;  // the label the button is found by
  // Returns whether the button was pressed in this frame.
  std::function<bool()> draw;
};

void PrintTo(const DisabledTooltipCase& c, std::ostream* os) { *os << c.label; }

class DisabledTooltipTest : public ::testing::TestWithParam<DisabledTooltipCase> {};

// ImGui does not normally report a disabled item as hovered, so the widget has to ask for that
// explicitly to show its reason. The click finds the button and still must not count as a press.
TEST_P(DisabledTooltipTest, ShowsWhileTheButtonCannotBePressed) {
  UiHarness ui;
  int presses = 0;
  const auto draw = [&] {
    InHost([&] {
      if (GetParam().draw()) ++presses;
    });
  };
  ui.Frames(2, draw);
  EXPECT_THAT(ui.DrawnText(), Not(HasSubstr("Needs a calibrated camera")));
  ASSERT_TRUE(ui.Hover(GetParam().item, draw));
  EXPECT_THAT(ui.DrawnText(), HasSubstr("Needs a calibrated camera (100%)"));
  ASSERT_TRUE(ui.Click(GetParam().item, draw));
  EXPECT_EQ(presses, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Buttons,
    DisabledTooltipTest,
    ::testing::Values(
        DisabledTooltipCase{
            "Toggle",
            "Record",
            [] { return ToggleButton("Record", true, "Needs a calibrated camera (100%)", false); }},
        DisabledTooltipCase{"Tool",
                            kIconPlay.utf8,
                            [] {
                              // The part after ## feeds the ID and is not drawn, so the case finds
                              // this button by its icon alone.
                              return ToolButton((std::string(kIconPlay.utf8) + "##play").c_str(),
                                                "Needs a calibrated camera (100%)",
                                                false);
                            }}),
    testing::CaseLabel());

TEST(IconButtonTest, InkOfEachIconIsCentredOnItsButtonWithinHalfAPixel) {
  const std::filesystem::path fonts = QUORVEL_FONTS_DIR;
  QUORVEL_NEED(std::filesystem::exists(fonts / "fa-solid-900.otf"),
               "the UI fonts are not installed in " << fonts << ": run scripts/setup.sh");
  UiHarness ui;
  FontSet::Instance().SetFolder(fonts);
  ASSERT_TRUE(FontSet::Instance().Load());
  // A colour unlike the rest of the window, so the icon's vertices can be picked out of the shared
  // draw list by colour.
  const ImVec4 ink(0.2f, 0.9f, 0.4f, 1.0f);
  for (const Icon& icon : {kIconPlay, kIconBone, kIconKeypoints, kIconGear, kIconTrashCan}) {
    SCOPED_TRACE(icon.utf8);
    ImDrawList* list = nullptr;
    ImRect item;
    const std::string label = std::string(icon.utf8) + "##icon";
    const auto draw = [&] {
      InHost([&] {
        ImGui::PushStyleColor(ImGuiCol_Text, ink);
        // The fractional position and odd sizes bring out rounding errors. If the button keeps the
        // place and width asked for, its centre is at x = 100.3 + 18.5 = 118.8, and the ink's
        // centre must lie between 118.3 and 119.3.
        ImGui::SetCursorScreenPos(ImVec2(100.3f, 100.0f));
        IconButton(label.c_str(), ImVec2(37.0f, 29.0f));
        ImGui::PopStyleColor();
        item = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        list = ImGui::GetWindowDrawList();
      });
    };
    ui.Frames(3, draw);
    // The glyph's quad is the only geometry in the ink colour.
    const ImU32 packed = ImGui::GetColorU32(ink);
    // Starts inside out, so the first vertex added sets both corners.
    ImRect box(ImVec2(1e9f, 1e9f), ImVec2(-1e9f, -1e9f));
    int vertices = 0;
    for (const ImDrawVert& vertex : list->VtxBuffer) {
      if (vertex.col != packed) continue;
      box.Add(vertex.pos);
      ++vertices;
    }
    // One glyph is one quad of four vertices. Zero would mean nothing was drawn in the ink colour,
    // and more would mean the box also measures something other than the icon.
    ASSERT_EQ(vertices, 4);
    EXPECT_NEAR(box.GetCenter().x, item.GetCenter().x, 0.5f);
    EXPECT_NEAR(box.GetCenter().y, item.GetCenter().y, 0.5f);
  }
  // Runs while the harness, and with it the ImGui context, is still alive.
  FontSet::Instance().Reset();
}

// The input is given no width of its own, so filling the column is the table's doing. The check
// against half of 400 rules out a match between two equally tiny widths.
TEST(PropertyTableTest, HelpMarkExplainsTheLabelAndTheValueFillsItsColumn) {
  UiHarness ui;
  float value_width = 0.0f;
  float column_width = 0.0f;
  ImRect glyph;
  const auto draw = [&] {
    InHost([&] {
      if (BeginPropertyTable("##props", 400.0f)) {
        PropertyLabel("Height", "Measured from the floor, 100% of it");
        glyph = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());  // the help mark
        // Read after the label and before the input, when the cursor already stands in the value
        // column.
        column_width = ImGui::GetContentRegionAvail().x;
        static char text[8] = "";
        ImGui::InputText("##height", text, sizeof(text));
        value_width = ImGui::GetItemRectSize().x;
        PropertyLabel("Name");
        ImGui::TextUnformatted("Ann");
        EndPropertyTable();
      }
    });
  };
  ui.Frames(2, draw);
  EXPECT_THAT(ui.DrawnText(), HasSubstr("Height"));
  EXPECT_THAT(ui.DrawnText(), Not(HasSubstr("Measured from the floor")));
  EXPECT_GT(value_width, 0.5f * 400.0f);
  EXPECT_NEAR(value_width, column_width, 1.0f);
  // The mark's place is known only from the frames already drawn, so the pointer moves there now
  // and the next frames show the tooltip.
  ImGui::GetIO().AddMousePosEvent(glyph.GetCenter().x, glyph.GetCenter().y);
  ui.Frames(2, draw);
  EXPECT_THAT(ui.DrawnText(), HasSubstr("Measured from the floor, 100% of it"));
}

// Shared by the wrapping and the alignment tests. For alignment, same_line means that the item
// fits and so ends at the right edge.
struct PlacementCase {
  std::string label;
  float width;
  bool same_line;
};

void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.label; }

class WrapIfNarrowTest : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(WrapIfNarrowTest, ContinuesTheLineOnlyWhenTheItemFits) {
  UiHarness ui;
  ImVec2 first, second;
  ui.Frames(2, [&] {
    InHost([&] {
      ImGui::Button("First", ImVec2(200, 0));
      first = ImGui::GetItemRectMin();
      WrapIfNarrow(GetParam().width);
      ImGui::Button("Second", ImVec2(GetParam().width, 0));
      second = ImGui::GetItemRectMin();
    });
  });
  // Equal tops mean the second button continued the line. When it wrapped, it must also start at
  // the first one's left edge.
  EXPECT_EQ(second.y == first.y, GetParam().same_line);
  if (!GetParam().same_line) {
    EXPECT_EQ(second.x, first.x);
  }
}

// After the 200 pixel button, 300 more fit in the 600 pixel host. With 400 the sum is already 600,
// leaving no room for padding or spacing.
INSTANTIATE_TEST_SUITE_P(Widths,
                         WrapIfNarrowTest,
                         ::testing::Values(PlacementCase{"Fits", 300.0f, true},
                                           PlacementCase{"TooWide", 400.0f, false}),
                         testing::CaseLabel());

class AlignRightTest : public ::testing::TestWithParam<PlacementCase> {};

// An item of 900 in a 600 pixel window would need a negative shift to end at the right edge, so it
// has to stay at the left edge instead.
TEST_P(AlignRightTest, EndsAtTheRightEdgeButNeverMovesLeft) {
  UiHarness ui;
  float left = 0.0f, right_edge = 0.0f;
  ImRect item;
  ui.Frames(2, [&] {
    InHost([&] {
      left = ImGui::GetCursorScreenPos().x;
      right_edge = left + ImGui::GetContentRegionAvail().x;
      AlignRight(GetParam().width);
      ImGui::Button("Apply", ImVec2(GetParam().width, 0));
      item = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    });
  });
  if (GetParam().same_line) {
    EXPECT_FLOAT_EQ(item.Max.x, right_edge);
  } else {
    EXPECT_FLOAT_EQ(item.Min.x, left);
  }
}

INSTANTIATE_TEST_SUITE_P(Widths,
                         AlignRightTest,
                         ::testing::Values(PlacementCase{"Fits", 120.0f, true},
                                           PlacementCase{"WiderThanTheWindow", 900.0f, false}),
                         testing::CaseLabel());

struct StageCase {
  std::string label;
  std::string key;
  std::string text;
};

void PrintTo(const StageCase& c, std::ostream* os) { *os << c.label; }

class TaskStageLabelTest : public ::testing::TestWithParam<StageCase> {};

TEST_P(TaskStageLabelTest, GivesTheStagesText) {
  // Compares the characters, since the label is a C string and pointer equality would prove
  // nothing.
  EXPECT_STREQ(TaskStageLabel(GetParam().key), GetParam().text.c_str());
}

// Keys match exactly and by case: "Fit" is as unknown as "render" or an empty key, and all three
// give "starting".
INSTANTIATE_TEST_SUITE_P(Keys,
                         TaskStageLabelTest,
                         ::testing::Values(StageCase{"Fit", "fit", "fitting"},
                                           StageCase{"Hands", "hands", "fitting hands"},
                                           StageCase{"Solve", "solve", "solving"},
                                           StageCase{"Export", "export", "writing"},
                                           StageCase{"Retarget", "retarget", "retargeting"},
                                           StageCase{"Triangulate", "triangulate", "triangulating"},
                                           StageCase{"Unknown", "render", "starting"},
                                           StageCase{"Capitalised", "Fit", "starting"},
                                           StageCase{"Empty", "", "starting"}),
                         testing::CaseLabel());

TEST(StatusErrorTest, DrawsNothingWithoutAnError) {
  UiHarness ui;
  // Starts at a value the check rejects, so the test cannot pass without the lambda having run.
  float moved = -1.0f;
  ui.Frames(2, [&] {
    InHost([&] {
      ImGui::TextUnformatted("Ready");
      const float before = ImGui::GetCurrentWindow()->DC.CursorPos.y;
      StatusError(nullptr);
      // A leftover SameLine would pull the cursor back up to the line of "Ready", so this catches
      // a layout change even when no text is drawn.
      moved = ImGui::GetCurrentWindow()->DC.CursorPos.y - before;
    });
  });
  EXPECT_EQ(moved, 0.0f);
  EXPECT_THAT(ui.DrawnText(), Not(HasSubstr("|")));
  EXPECT_THAT(ui.DrawnText(), Not(HasSubstr("Error")));
}

struct StatusCase {
  std::string label;
  std::function<void()> draw;
  std::string mark;
  std::string tooltip;
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.label; }

class StatusMarkTest : public ::testing::TestWithParam<StatusCase> {};

// Both texts carry format specifiers such as %s and %n that must appear unchanged. The tooltip
// must be absent until the pointer rests on the mark, which is the last item the case draws.
TEST_P(StatusMarkTest, ShowsOutsideTextVerbatimInItsTooltip) {
  UiHarness ui;
  ImRect mark;
  const auto draw = [&] {
    InHost([&] {
      ImGui::TextUnformatted("Ready");
      GetParam().draw();
      mark = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    });
  };
  ui.Frames(2, draw);
  EXPECT_THAT(ui.DrawnText(), HasSubstr("| " + GetParam().mark));
  EXPECT_THAT(ui.DrawnText(), Not(HasSubstr(GetParam().tooltip)));
  ImGui::GetIO().AddMousePosEvent(mark.GetCenter().x, mark.GetCenter().y);
  ui.Frames(2, draw);
  EXPECT_THAT(ui.DrawnText(), HasSubstr(GetParam().tooltip));
}

// An error that names a long path, as ONNX Runtime's do: its tooltip wraps and stays inside the
// window instead of running off its edge.
TEST(StatusErrorTest, ALongTooltipWrapsInsideTheWindow) {
  UiHarness ui;
  std::string error = "cannot build the mocap pipeline: Load model from ";
  // Thirty times 21 characters, plus the file name, make a run of 643 without a space. Wrapping at
  // spaces alone could not keep it inside the display, so the path itself has to be broken.
  for (int i = 0; i < 30; ++i) error += "/a/rather/long/folder";
  error += "/end2end.onnx failed: No such file or directory";
  ImRect mark;
  const auto draw = [&] {
    InHost([&] {
      ImGui::TextUnformatted("Ready");
      StatusError(std::make_shared<const std::string>(error));
      mark = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    });
  };
  ui.Frames(2, draw);
  ImGui::GetIO().AddMousePosEvent(mark.GetCenter().x, mark.GetCenter().y);
  ui.Frames(3, draw);
  const ImGuiWindow* tooltip = nullptr;
  for (ImGuiWindow* window : GImGui->Windows) {
    // ImGui keeps windows from earlier frames in this list, so only one active in the latest frame
    // counts.
    if ((window->Flags & ImGuiWindowFlags_Tooltip) != 0 && window->Active) tooltip = window;
  }
  ASSERT_NE(tooltip, nullptr) << "the tooltip shows";
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  EXPECT_GE(tooltip->Pos.x, 0.0f);
  EXPECT_LE(tooltip->Pos.x + tooltip->Size.x, display.x) << "width " << tooltip->Size.x;
  EXPECT_GT(tooltip->Size.y, 3.0f * ImGui::GetTextLineHeight()) << "wrapped over several lines";
}

INSTANTIATE_TEST_SUITE_P(
    Marks,
    StatusMarkTest,
    ::testing::Values(
        StatusCase{"Error",
                   [] { StatusError(std::make_shared<const std::string>("bad %s%n in /x%d")); },
                   std::string(kIconTriangleExclamation.utf8) + " Error",
                   "bad %s%n in /x%d"},
        StatusCase{"Warning",
                   [] { StatusWarning("2 problems", "take \"%s%n\" is 100% full"); },
                   std::string(kIconTriangleExclamation.utf8) + " 2 problems",
                   "take \"%s%n\" is 100% full"}),
    testing::CaseLabel());

// The colour is a pointer to a palette member, so the expected value is read from the palette of
// the case's theme and follows any change to it.
struct LineColourCase {
  std::string label;
  int theme;
  void (*line)(const char*);
  ImVec4 ThemePalette::*colour;
};

void PrintTo(const LineColourCase& c, std::ostream* os) { *os << c.label; }

class LineColourTest : public ::testing::TestWithParam<LineColourCase> {};

// An error or a warning told in a window is drawn in the theme's own error or warning colour,
// the one the status bar and every other window use.
TEST_P(LineColourTest, IsTheThemesColour) {
  const LineColourCase& c = GetParam();
  UiHarness ui;
  // The dark theme again before the harness's context goes.
  struct DarkAgain {
    // Locals are destroyed in reverse order, so this must stay declared below the harness. Being a
    // destructor, it also runs when a failed assertion leaves the test early.
    ~DarkAgain() { ApplyTheme(0); }
  } dark_again;
  ApplyTheme(c.theme);
  std::vector<ImU32> colours;
  ui.Frames(2, [&] {
    InHost([&] {
      ImDrawList* list = ImGui::GetWindowDrawList();
      // Vertices before this index belong to the window itself, so only those added by the line
      // are compared.
      const int first = list->VtxBuffer.Size;
      c.line("cannot write /tmp/x: No space left on device");
      // Each frame starts afresh, leaving only the last frame's colours for the check.
      colours.clear();
      for (int i = first; i < list->VtxBuffer.Size; ++i) colours.push_back(list->VtxBuffer[i].col);
    });
  });
  const ThemePalette& palette = c.theme == 0 ? kDarkPalette : kLightPalette;
  const ImU32 wanted = ImGui::ColorConvertFloat4ToU32(palette.*c.colour);
  ASSERT_FALSE(colours.empty());
  for (const ImU32 colour : colours) ASSERT_EQ(colour, wanted);
}

INSTANTIATE_TEST_SUITE_P(
    Lines,
    LineColourTest,
    ::testing::Values(LineColourCase{"ErrorDark", 0, &ErrorLine, &ThemePalette::error},
                      LineColourCase{"ErrorLight", 1, &ErrorLine, &ThemePalette::error},
                      LineColourCase{"WarningDark", 0, &WarningLine, &ThemePalette::warning},
                      LineColourCase{"WarningLight", 1, &WarningLine, &ThemePalette::warning}),
    testing::CaseLabel());

// A window that opens at the pointer near the display's bottom right corner is moved back
// wholly inside the display, and one already inside stays where it is.
TEST(KeepWindowInsideDisplayTest, MovesAWindowPastTheEdgeBackInside) {
  UiHarness ui;
  // A window more than 300 wide placed here would reach past x = 1500, and one more than 200 high
  // past y = 900, beyond the 1280 by 800 limits checked below.
  ImVec2 at(1200.0f, 700.0f);
  ImRect shown;
  const auto draw = [&] {
    // Applied only when the window appears. Forcing it on each frame would undo both the
    // correction and the later move.
    ImGui::SetNextWindowPos(at, ImGuiCond_Appearing);
    ImGui::Begin("Settings###settings", nullptr, ImGuiWindowFlags_AlwaysAutoResize);
    KeepWindowInsideDisplay();
    ImGui::Dummy(ImVec2(300.0f, 200.0f));
    shown = ImGui::GetCurrentWindow()->Rect();
    ImGui::End();
  };
  // An auto-resizing window learns its size from its content, so it takes more than the first
  // frame before the overhang can be measured and corrected.
  ui.Frames(3, draw);
  EXPECT_LE(shown.Max.x, 1280.0f);
  EXPECT_LE(shown.Max.y, 800.0f);
  // Makes sure the window fits because it moved, not because it shrank below its content.
  EXPECT_GT(shown.GetWidth(), 300.0f);
  EXPECT_THAT(ui.CutTexts(), ::testing::IsEmpty());

  // Now well inside the display, so the same call must leave it at exactly this place.
  ImGui::SetWindowPos("Settings###settings", ImVec2(40.0f, 50.0f));
  ui.Frames(2, draw);
  EXPECT_EQ(shown.Min.x, 40.0f);
  EXPECT_EQ(shown.Min.y, 50.0f);
}

}  // namespace
}  // namespace quorvel
