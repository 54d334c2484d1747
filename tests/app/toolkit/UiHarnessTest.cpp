/*
 * Tests the UI test harness itself, together with the pseudo language and some toolkit widgets, by
 * drawing small windows without a real screen. A test hands the harness a draw function; the
 * harness runs frames and keeps the items, the drawn text and the faults it saw. Input calls such
 * as Click find an item by its visible label from a frame already drawn, then run the draw
 * function again so that the widget can react. The later tests use the same frames to find texts
 * that are cut, covered or off the display. Draw functions run several times, so values that
 * widgets edit must live outside the call.
 */
#include "app/toolkit/LabelText.h"
#include "app/toolkit/Translation.h"
#include "app/toolkit/Widgets.h"
#include "support/CaseLabel.h"
#include "support/PseudoLocale.h"
#include "support/TempDir.h"
#include "support/UiHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

namespace quorvel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::UiHarness;

// A small form with one widget of each kind the input functions drive.
struct Form {
  int applied = 0;
  int saved = 0;
  float speed = 1.0f;
  char name[32] = "";

  void Draw() {
    // Pinned in place, so a rectangle found in one frame is still right when the mouse arrives in
    // a later one.
    ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
    // ImGui takes the window's identity from "###" onwards, so the title can change with the
    // language and it remains the same window.
    ImGui::Begin(Translate("Form###form"));
    if (ImGui::Button(Translate("Apply##form"))) ++applied;
    ImGui::InputText(Translate("Name"), name, sizeof(name));
    ImGui::DragFloat(Translate("Speed"), &speed, 0.1f);
    ImGui::SmallButton(Translate("Help"));
    // IsItemHovered speaks of the item submitted last, so this must directly follow the Help
    // button.
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", Translate("Explains the form"));
    // The global route lets the shortcut fire without the form having the focus.
    if (ImGui::Shortcut(ImGuiMod_Ctrl | ImGuiKey_S, ImGuiInputFlags_RouteGlobal)) ++saved;
    // The pattern is translated before formatting, so a translation must keep %d and %zu in this
    // order to match the arguments.
    ImGui::Text(Translate("Cameras %d/%zu calibrated"), 2, size_t{3});
    ImGui::End();
  }
  std::function<void()> Drawer() {
    // Captures this, so the form must outlive the returned function and must not be moved while it
    // is in use.
    return [this] { Draw(); };
  }
};

TEST(UiHarnessTest, ItemsCarryTheirLabelsAndRectangles) {
  UiHarness ui;
  Form form;
  ui.Frame(form.Drawer());
  // FindItem takes the visible part of a label: "Apply" finds "Apply##form", and the item keeps
  // the whole label.
  const testing::UiItem* apply = ui.FindItem("Apply");
  ASSERT_NE(apply, nullptr);
  EXPECT_EQ(apply->label, "Apply##form");
  EXPECT_GT(apply->rect.GetWidth(), 0.0f);
  EXPECT_GT(apply->rect.GetHeight(), 0.0f);
  EXPECT_EQ(ui.FindItem("Missing"), nullptr);
  EXPECT_THAT(ui.DrawnText(), HasSubstr("Cameras 2/3 calibrated"));
}

TEST(UiHarnessTest, ClickPressesTheButton) {
  UiHarness ui;
  Form form;
  // This first frame gives the harness the items that Click looks through; the other input tests
  // start likewise.
  ui.Frame(form.Drawer());
  ASSERT_TRUE(ui.Click("Apply", form.Drawer()));
  EXPECT_EQ(form.applied, 1);
  // An unknown label is reported by the return value, so callers wrap these calls in ASSERT_TRUE.
  EXPECT_FALSE(ui.Click("Missing", form.Drawer()));
}

TEST(UiHarnessTest, TypeFillsTheTextField) {
  UiHarness ui;
  Form form;
  ui.Frame(form.Drawer());
  ASSERT_TRUE(ui.Type("Name", "Ann Lee", form.Drawer()));
  EXPECT_STREQ(form.name, "Ann Lee");
}

TEST(UiHarnessTest, DragChangesTheValue) {
  UiHarness ui;
  Form form;
  ui.Frame(form.Drawer());
  ASSERT_TRUE(ui.Drag("Speed", ImVec2(100.0f, 0.0f), form.Drawer()));
  // At 0.1 per pixel a drag of 100 pixels is nominally worth 10; the test asks just for growth, so
  // it does not depend on how the movement is spread over frames.
  EXPECT_GT(form.speed, 1.0f);
}

TEST(UiHarnessTest, HoverShowsTheTooltip) {
  UiHarness ui;
  Form form;
  // Frames without the mouse on Help come first, to show that the tooltip is the effect of
  // hovering.
  ui.Frames(2, form.Drawer());
  EXPECT_THAT(ui.DrawnText(), ::testing::Not(HasSubstr("Explains the form")));
  ASSERT_TRUE(ui.Hover("Help", form.Drawer()));
  EXPECT_THAT(ui.DrawnText(), HasSubstr("Explains the form"));
}

TEST(UiHarnessTest, PressKeyReachesShortcuts) {
  UiHarness ui;
  Form form;
  ui.Frame(form.Drawer());
  ui.PressKey(ImGuiKey_S, form.Drawer(), ImGuiMod_Ctrl);
  // Exactly 1: one press fires the shortcut once, however many frames the harness draws for it.
  EXPECT_EQ(form.saved, 1);
}

// Faults a window can make; the harness must see each (and fails a test that did not expect
// them), and the frames after it run clean.
struct FaultCase {
  std::string label;
  std::function<void()> draw;
  std::string fault;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.label; }

class UiHarnessFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(UiHarnessFaultTest, IsReported) {
  UiHarness ui;
  // Must come before the faulty frame, since an unexpected fault fails the test.
  ui.ExpectFaults(true);
  ui.Frame(GetParam().draw);
  // Takes the faults before expectation is switched off again; the clean frame below then shows
  // that the broken one left nothing behind in ImGui.
  const std::vector<std::string> faults = ui.TakeFaults();
  ASSERT_FALSE(faults.empty());
  EXPECT_THAT(faults.front(), HasSubstr(GetParam().fault));
  ui.ExpectFaults(false);
  ui.Frame([] {
    ImGui::Begin("Clean");
    ImGui::Button("OK");
    ImGui::End();
  });
}

// The first four rows break the pairing of ImGui calls and end in an assertion. The last is paired
// correctly, but both buttons get the same ID from the same label in the same window, which is
// reported as a conflict naming that label.
const FaultCase kFaultCases[] = {
    {"UnbalancedStyleColour",
     [] {
       ImGui::Begin("W");
       ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32_WHITE);
       ImGui::End();
     },
     "assertion failed"},
    {"UnbalancedId",
     [] {
       ImGui::Begin("W");
       ImGui::PushID(7);
       ImGui::End();
     },
     "assertion failed"},
    {"PopWithoutPush",
     [] {
       ImGui::Begin("W");
       ImGui::PopStyleVar();
       ImGui::End();
     },
     "assertion failed"},
    {"WindowNotEnded", [] { ImGui::Begin("W"); }, "assertion failed"},
    {"SameIdTwice",
     [] {
       ImGui::Begin("W");
       ImGui::Button("OK");
       ImGui::Button("OK");
       ImGui::End();
     },
     "id conflict: OK"},
};

INSTANTIATE_TEST_SUITE_P(Faults,
                         UiHarnessFaultTest,
                         ::testing::ValuesIn(kFaultCases),
                         testing::CaseLabel());

// The counterpart to SameIdTwice: menus, combos, tables and tabs submit items of their own, and
// none of these may be taken for a clash. Three frames are drawn because ImGui settles some layout
// after the first.
TEST(UiHarnessTest, CommonWidgetsRaiseNoFalseConflicts) {
  UiHarness ui;
  bool check = false;
  int item = 0;
  ui.Frames(3, [&] {
    // The End call of a menu, table or tab belongs inside the if, as it may run only when Begin
    // returned true; ImGui::End for a window is called regardless.
    if (ImGui::BeginMainMenuBar()) {
      if (ImGui::BeginMenu("Project")) {
        ImGui::MenuItem("Exit");
        ImGui::EndMenu();
      }
      ImGui::EndMainMenuBar();
    }
    ImGui::Begin("Widgets");
    ImGui::Checkbox("Check", &check);
    // ImGui reads items up to an empty one; the explicit \0 after "Two" and the literal's own
    // terminator form that end.
    ImGui::Combo("Pick", &item, "One\0Two\0");
    if (ImGui::BeginTable("table", 2, ImGuiTableFlags_Borders)) {
      ImGui::TableSetupColumn("A");
      ImGui::TableSetupColumn("B");
      ImGui::TableHeadersRow();
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::Selectable("Row");
      ImGui::EndTable();
    }
    if (ImGui::BeginTabBar("tabs")) {
      if (ImGui::BeginTabItem("First")) ImGui::EndTabItem();
      if (ImGui::BeginTabItem("Second")) ImGui::EndTabItem();
      ImGui::EndTabBar();
    }
    ImGui::End();
  });
  EXPECT_THAT(ui.IdConflicts(), IsEmpty());
}

TEST(PseudoLocaleTest, EveryTranslatedTextShowsBracketedAndLonger) {
  testing::TempDir dir;
  SetLanguageFolder(dir.path());
  UiHarness ui;
  Form form;
  const auto draw = [&] {
    form.Draw();
    // Below the form, so that its lines are not joined to the form's in the drawn text.
    ImGui::SetNextWindowPos(ImVec2(0, 600), ImGuiCond_Always);
    ImGui::Begin("Raw###raw");
    ImGui::TextUnformatted("raw text");
    ImGui::End();
  };
  {
    // While the recorder lives it collects the texts passed to Translate, so one drawn frame
    // yields the form's strings. They are recorded without their suffix: "Apply", not
    // "Apply##form".
    testing::TranslationRecorder recorder;
    ui.Frame(draw);
    EXPECT_EQ(recorder.Texts().count("Apply"), 1u);
    EXPECT_EQ(recorder.Texts().count("Form"), 1u);
    // The recorded texts become a language file, which must be written before LoadLanguage reads
    // it below.
    testing::WritePseudoLanguage(dir / "qps.json", recorder.Texts());
  }
  ASSERT_TRUE(LoadLanguage("qps"));
  ui.Frames(2, draw);
  // The window titles and every label of the form; only the untranslated window shows plain.
  EXPECT_THAT(testing::UntranslatedLines(ui.DrawnText()), ElementsAre("Raw", "raw text"));
  // No closing bracket is expected here, because padding stands between the text and the bracket.
  EXPECT_THAT(ui.DrawnText(), HasSubstr("[Cameras 2/3 calibrated"));
  EXPECT_NE(ui.FindItem("[Apply]"), nullptr);
  // The padding depends on the length: the 5 characters of "Apply" get none, the 15 of "Cancel the
  // form" get four tildes.
  EXPECT_EQ(testing::PseudoTranslation("Apply"), "[Apply]");
  EXPECT_EQ(testing::PseudoTranslation("Cancel the form"), "[Cancel the form~~~~]");
  // Drops the pseudo language, which would otherwise stay in force for later tests in this
  // process.
  SetLanguageFolder(dir.path());
}

// --- The cut texts of a frame.

// A window `size` big at `at`, its scroll bars ImGui's own, with `content`.
void InWindow(ImVec2 at, ImVec2 size, const std::function<void()>& content) {
  // Always, because ImGui would otherwise keep an earlier position, and the cases share this one
  // window name.
  ImGui::SetNextWindowPos(at, ImGuiCond_Always);
  ImGui::SetNextWindowSize(size, ImGuiCond_Always);
  ImGui::Begin("Cut###cut", nullptr, ImGuiWindowFlags_NoSavedSettings);
  content();
  ImGui::End();
}

const char* const kLongText =
    "A text far longer than the narrow window it is drawn in, naming a folder on the way";

struct CutCase {
  std::string label;
  std::function<void()> draw;
  // What the frame shows badly, as "<fault>: <text>", in the order found.
  std::vector<std::string> cut;
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.label; }

class CutTextsTest : public ::testing::TestWithParam<CutCase> {};

// Two frames are drawn, since ImGui sizes scrolling from the content measured in the frame before.
// The list is compared whole, so a missing fault, an extra one or another order fails.
TEST_P(CutTextsTest, FindsTheTextsDrawnCutAndOnlyThose) {
  UiHarness ui;
  ui.Frames(2, GetParam().draw);
  std::vector<std::string> cut;
  for (const testing::CutText& text : ui.CutTexts()) cut.push_back(text.fault + ": " + text.text);
  EXPECT_EQ(cut, GetParam().cut);
}

INSTANTIATE_TEST_SUITE_P(
    Frames,
    CutTextsTest,
    ::testing::Values(
        CutCase{"TextPastTheWindowsEdge",
                [] {
                  // The window is 200 wide and does not wrap, so the text runs past its right
                  // edge.
                  InWindow({0, 0}, {200, 100}, [] { ImGui::TextUnformatted(kLongText); });
                },
                {std::string("cut: ") + kLongText}},
        CutCase{"WrappedText",
                [] {
                  InWindow({0, 0}, {200, 200}, [] { ImGui::TextWrapped("%s", kLongText); });
                },
                {}},
        CutCase{"ElidedText",
                [] {
                  InWindow({0, 0}, {200, 100}, [] {
                    // Cut on purpose to the width that is left, so what is drawn fits and counts
                    // as no fault.
                    const std::string shown =
                        ElideText(kLongText, ImGui::GetContentRegionAvail().x);
                    ImGui::TextUnformatted(shown.c_str());
                  });
                },
                {}},
        CutCase{"ValueWiderThanItsField",
                [] {
                  InWindow({0, 0}, {300, 100}, [] {
                    // Static, because the draw function runs twice and the widget edits the value
                    // through a pointer. What is reported is the formatted text, with its unit.
                    static float value = -9.397f;
                    ImGui::SetNextItemWidth(40.0f);
                    ImGui::DragFloat("##value", &value, 0.01f, 0.0f, 0.0f, "%.3f m");
                  });
                },
                {"cut: -9.397 m"}},
        CutCase{"PastTheDisplaysEdge",
                [] {
                  // Two faults from one window: the text does not fit its 600 pixels, and the
                  // window, reaching from 1000 to 1600, leaves the display.
                  InWindow({1000, 0}, {600, 100}, [] { ImGui::TextUnformatted(kLongText); });
                },
                {std::string("cut: ") + kLongText, "past the display: Cut###cut"}},
        CutCase{"LastLineHalfShown",
                [] {
                  // After the title bar, 52 pixels leave room for the first line and a part of the
                  // second.
                  InWindow({0, 0}, {300, 52}, [] {
                    ImGui::TextUnformatted("First line");
                    ImGui::TextUnformatted("Second line");
                  });
                },
                {"cut: Second line"}},
        CutCase{"RowsOfAListScrolledTo",
                [] {
                  // A row cut by the lower edge of a long scrolling list is normal, unlike the
                  // second of just two lines above.
                  InWindow({0, 0}, {300, 90}, [] {
                    for (int row = 0; row < 20; ++row) ImGui::Text("Row %d", row);
                  });
                },
                {}},
        CutCase{"NarrowDragVec3StacksItsFields",
                [] {
                  InWindow({0, 0}, {200, 150}, [] {
                    static double values[3] = {-9.397, -12.25, 1.5};
                    // Too narrow for three fields side by side; stacked, each value has room for
                    // its text and unit.
                    ImGui::SetNextItemWidth(150.0f);
                    DragVec3("##position", values, 0.01f, "%.3f m");
                  });
                },
                {}},
        CutCase{"NarrowComboElidesItsPreview",
                [] {
                  InWindow({0, 0}, {200, 100}, [] {
                    ImGui::SetNextItemWidth(120.0f);
                    // EndCombo may run only when the popup is open; here it stays closed and just
                    // the preview is drawn.
                    if (BeginLabelledCombo("##sensor", "Full frame  (36.00 x 24.00 mm)")) {
                      ImGui::EndCombo();
                    }
                  });
                },
                {}},
        CutCase{"TextClippedByATableColumn",
                [] {
                  InWindow({0, 0}, {300, 100}, [] {
                    // Clipping can come from a column as well: the name would fit the window's 300
                    // pixels but not its share of the two columns.
                    if (ImGui::BeginTable("##rows", 2)) {
                      ImGui::TableNextColumn();
                      ImGui::TextUnformatted("Annabelle Fairweather");
                      ImGui::TableNextColumn();
                      ImGui::TextUnformatted("Ready");
                      ImGui::EndTable();
                    }
                  });
                },
                {"cut: Annabelle Fairweather"}},
        CutCase{"ProgressOverlayWiderThanItsBar",
                [] {
                  InWindow({0, 0}, {300, 100}, [] {
                    // The overlay is wider than its 60 pixel bar, though the window has room for
                    // it.
                    ImGui::ProgressBar(0.12f, ImVec2(60.0f, 0.0f), "Calibrating 12%");
                  });
                },
                {"cut: Calibrating 12%"}},
        CutCase{"TextUnderAButton",
                [] {
                  InWindow({0, 0}, {300, 100}, [] {
                    const ImVec2 at = ImGui::GetCursorPos();
                    ImGui::TextUnformatted("Pipeline 0.0 ms");
                    // Moves back onto the same line, 40 pixels in, so the button covers the end of
                    // the text. The covered text is the one reported, not the button.
                    ImGui::SetCursorPos(ImVec2(at.x + 40.0f, at.y));
                    ImGui::Button("Tasks");
                  });
                },
                {"over another item: Pipeline 0.0 ms"}},
        CutCase{"TextOverText",
                [] {
                  InWindow({0, 0}, {300, 100}, [] {
                    const ImVec2 at = ImGui::GetCursorPos();
                    ImGui::TextUnformatted("Back left on the shelf");
                    // Two texts can collide as well; again the earlier one, lying beneath, is
                    // named.
                    ImGui::SetCursorPos(ImVec2(at.x + 60.0f, at.y));
                    ImGui::TextUnformatted("RT");
                  });
                },
                {"over another item: Back left on the shelf"}},
        CutCase{"ButtonLabelsAndRowsAreTheirItemsOwn",
                [] {
                  InWindow({0, 0}, {300, 100}, [] {
                    ImGui::Button("Start");
                    // A row that allows overlap may carry text on top, and a button's label lies
                    // on its own button; neither is a collision.
                    ImGui::Selectable("Row##row", false, ImGuiSelectableFlags_AllowOverlap);
                    ImGui::SameLine();
                    ImGui::TextUnformatted("in the row");
                  });
                },
                {}},
        CutCase{"WindowPastTheDisplaysBottom",
                [] {
                  // Reaches from 700 to 900, below the display's bottom edge. The text near its
                  // top is fully visible, so just the window is named.
                  InWindow({100, 700}, {300, 200}, [] { ImGui::TextUnformatted("Actor"); });
                },
                {"past the display: Cut###cut"}},
        CutCase{"ControlBelowTheWindowsView",
                [] {
                  // The second button lies below the 60 pixel window's view: its label is cut, and
                  // the control itself cannot be reached without scrolling, which is a fault of
                  // its own.
                  InWindow({0, 0}, {300, 60}, [] {
                    ImGui::Button("Start");
                    ImGui::Button("REC");
                  });
                },
                {"cut: REC", "out of view: REC"}},
        CutCase{"ListRowsScrollingInAChild",
                [] {
                  InWindow({0, 0}, {300, 100}, [] {
                    if (ImGui::BeginChild("##list")) {
                      for (int row = 0; row < 20; ++row) {
                        // Gives the twenty equal "Open" buttons different IDs; without it they
                        // would conflict as in SameIdTwice.
                        ImGui::PushID(row);
                        ImGui::Button("Open");
                        ImGui::PopID();
                      }
                    }
                    // Called whatever BeginChild returned, unlike EndTable or EndCombo.
                    ImGui::EndChild();
                  });
                },
                {}},
        CutCase{"LastRowOfAListScrolledTo",
                [] {
                  InWindow({0, 0}, {300, 100}, [] {
                    // Three rows do not fit in 44 pixels, but a child window made as a list may
                    // hide part of its last row.
                    if (ImGui::BeginChild("##list", ImVec2(0.0f, 44.0f))) {
                      for (int row = 0; row < 3; ++row) ImGui::Text("Row %d", row);
                    }
                    ImGui::EndChild();
                  });
                },
                {}},
        CutCase{"LongNameInATextField",
                [] {
                  InWindow({0, 0}, {300, 100}, [] {
                    static char name[128] = "Back left on the tall shelf above the door";
                    // The name is wider than the 120 pixel field, but a text field scrolls its
                    // content, so this is no fault.
                    ImGui::SetNextItemWidth(120.0f);
                    ImGui::InputText("##name", name, sizeof(name));
                  });
                },
                {}},
        CutCase{"LongPropertyLabelWithHelp",
                [] {
                  InWindow({0, 0}, {200, 100}, [] {
                    if (BeginPropertyTable("##options")) {
                      // In a window 200 wide the label shares its row with a checkbox and must
                      // still not be reported as cut.
                      PropertyLabel("Posture correction", "Keeps the spine upright");
                      static bool on = true;
                      ImGui::Checkbox("##posture", &on);
                      EndPropertyTable();
                    }
                  });
                },
                {}}),
    testing::CaseLabel());

TEST(CutTextsTest, AnElidedComboPreviewShowsItsWholeTextAsTooltip) {
  UiHarness ui;
  const auto draw = [] {
    InWindow({0, 0}, {200, 100}, [] {
      ImGui::SetNextItemWidth(120.0f);
      if (BeginLabelledCombo("Sensor##sensor", "Full frame  (36.00 x 24.00 mm)")) {
        ImGui::EndCombo();
      }
    });
  };
  ui.Frame(draw);
  // Shows that the preview really is shortened, so finding the whole text after the hover proves
  // that it comes from the tooltip.
  EXPECT_THAT(ui.DrawnText(), Not(HasSubstr("Full frame  (36.00 x 24.00 mm)")));
  ASSERT_TRUE(ui.Hover("Sensor", draw));
  EXPECT_THAT(ui.DrawnText(), HasSubstr("Full frame  (36.00 x 24.00 mm)"));
}

TEST(CountTextTest, TheWordAgreesWithTheNumber) {
  // Zero takes the plural; 1 alone takes the singular.
  EXPECT_EQ(CountText(0, "%d key", "%d keys"), "0 keys");
  EXPECT_EQ(CountText(1, "%d key", "%d keys"), "1 key");
  EXPECT_EQ(CountText(2, "%d key", "%d keys"), "2 keys");
}

}  // namespace
}  // namespace quorvel
