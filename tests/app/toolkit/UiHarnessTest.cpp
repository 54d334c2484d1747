#include "app/toolkit/Translation.h"
#include "support/CaseLabel.h"
#include "support/PseudoLocale.h"
#include "support/TempDir.h"
#include "support/UiHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace quorvel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::UiHarness;

// A small form with one widget of each kind the input functions drive.
struct Form {
  int applied = 0;
  int saved = 0;
  float speed = 1.0f;
  char name[32] = "";

  void Draw() {
    ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
    ImGui::Begin(Translate("Form###form"));
    if (ImGui::Button(Translate("Apply##form"))) ++applied;
    ImGui::InputText(Translate("Name"), name, sizeof(name));
    ImGui::DragFloat(Translate("Speed"), &speed, 0.1f);
    ImGui::SmallButton(Translate("Help"));
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", Translate("Explains the form"));
    if (ImGui::Shortcut(ImGuiMod_Ctrl | ImGuiKey_S, ImGuiInputFlags_RouteGlobal)) ++saved;
    ImGui::Text(Translate("Cameras %d/%zu calibrated"), 2, size_t{3});
    ImGui::End();
  }
  std::function<void()> Drawer() {
    return [this] { Draw(); };
  }
};

TEST(UiHarnessTest, ItemsCarryTheirLabelsAndRectangles) {
  UiHarness ui;
  Form form;
  ui.Frame(form.Drawer());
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
  ui.Frame(form.Drawer());
  ASSERT_TRUE(ui.Click("Apply", form.Drawer()));
  EXPECT_EQ(form.applied, 1);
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
  EXPECT_GT(form.speed, 1.0f);
}

TEST(UiHarnessTest, HoverShowsTheTooltip) {
  UiHarness ui;
  Form form;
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
  ui.ExpectFaults(true);
  ui.Frame(GetParam().draw);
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

TEST(UiHarnessTest, CommonWidgetsRaiseNoFalseConflicts) {
  UiHarness ui;
  bool check = false;
  int item = 0;
  ui.Frames(3, [&] {
    if (ImGui::BeginMainMenuBar()) {
      if (ImGui::BeginMenu("Project")) {
        ImGui::MenuItem("Exit");
        ImGui::EndMenu();
      }
      ImGui::EndMainMenuBar();
    }
    ImGui::Begin("Widgets");
    ImGui::Checkbox("Check", &check);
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
    testing::TranslationRecorder recorder;
    ui.Frame(draw);
    EXPECT_EQ(recorder.Texts().count("Apply"), 1u);
    EXPECT_EQ(recorder.Texts().count("Form"), 1u);
    testing::WritePseudoLanguage(dir / "qps.json", recorder.Texts());
  }
  ASSERT_TRUE(LoadLanguage("qps"));
  ui.Frames(2, draw);
  // The window titles and every label of the form; only the untranslated window shows plain.
  EXPECT_THAT(testing::UntranslatedLines(ui.DrawnText()), ElementsAre("Raw", "raw text"));
  EXPECT_THAT(ui.DrawnText(), HasSubstr("[Cameras 2/3 calibrated"));
  EXPECT_NE(ui.FindItem("[Apply]"), nullptr);
  EXPECT_EQ(testing::PseudoTranslation("Apply"), "[Apply]");
  EXPECT_EQ(testing::PseudoTranslation("Cancel the form"), "[Cancel the form~~~~]");
  SetLanguageFolder(dir.path());
}

}  // namespace
}  // namespace quorvel
