// The status bar against real controllers on a temporary project: the project, the mode's
// status or the mode being switched to, and where the task indicator and frame rate stand.
#include "ShellTesting.h"
#include "app/ModeStatus.h"
#include "app/StatusBar.h"
#include "app/toolkit/Icons.h"
#include "app/toolkit/Widgets.h"
#include "support/CaseLabel.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

namespace quorvel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::ShellHost;
using testing::UiHarness;

struct ModeTextCase {
  std::string label;
  bool switching;
  std::string language;
  std::string shown;
  std::string hidden;
};

void PrintTo(const ModeTextCase& c, std::ostream* os) { *os << c.label; }

class StatusBarModeText : public ::testing::TestWithParam<ModeTextCase> {
 protected:
  void SetUp() override {
    testing::WriteFile(dir_ / "de.json",
                       R"({"@language": "Deutsch",
                           "Switching to %s...": "Wechsel zu %s ...",
                           "Post Process": "Nachbearbeitung"})");
    SetLanguageFolder(dir_.path());
  }
  void TearDown() override { SetLanguageFolder(dir_.path()); }

  testing::TempDir dir_;
};

TEST_P(StatusBarModeText, ShowsTheModesStatusOrTheModeBeingStarted) {
  const ModeTextCase& c = GetParam();
  ASSERT_TRUE(LoadLanguage(c.language));
  ShellHost host;
  if (c.switching) host.context.target_mode = &host.post_process_mode;
  UiHarness ui;
  ui.Frames(2, host.Drawer());
  EXPECT_THAT(ui.DrawnText(), HasSubstr(c.shown));
  EXPECT_THAT(ui.DrawnText(), Not(HasSubstr(c.hidden)));
  EXPECT_THAT(ui.DrawnText(), HasSubstr(std::string(kIconFolderOpen.utf8) + " project"));
}

INSTANTIATE_TEST_SUITE_P(
    Modes,
    StatusBarModeText,
    ::testing::Values(
        ModeTextCase{"Steady", false, "en", "Mocap status", "Switching"},
        ModeTextCase{"Switching", true, "en", "Switching to Post Process...", "Mocap status"},
        ModeTextCase{
            "SwitchingTranslated", true, "de", "Wechsel zu Nachbearbeitung ...", "Mocap status"}),
    testing::CaseLabel());

// The frame rate ends the bar, short of its right edge by twice the window padding; the task
// indicator stands 300 pixels and one item spacing before the frame rate.
TEST(StatusBar, FrameRateEndsTheBarAndTheIndicatorStandsBeforeIt) {
  ShellHost host;
  UiHarness ui;
  float fps_width = 0.0f;
  const UiHarness::DrawFn draw = [&] {
    host.Drawer()();
    fps_width = ImGui::CalcTextSize(fmt::format("{:.0f} fps", ImGui::GetIO().Framerate).c_str()).x;
  };
  ui.Frames(3, draw);
  EXPECT_THAT(ui.DrawnText(), HasSubstr(fmt::format("{:.0f} fps", ImGui::GetIO().Framerate)));

  const testing::UiItem* indicator = testing::TaskIndicator(ui);
  ASSERT_NE(indicator, nullptr);
  const ImGuiStyle& style = ImGui::GetStyle();
  const float width = ImGui::GetMainViewport()->Size.x;
  const float fps_x = width - fps_width - 2.0f * style.WindowPadding.x;
  // A selectable's rectangle reaches half an item spacing out on each side.
  const float half_spacing = std::floor(style.ItemSpacing.x * 0.5f);
  EXPECT_NEAR(indicator->rect.Min.x + half_spacing, fps_x - 300.0f - style.ItemSpacing.x, 1.0f);
  EXPECT_NEAR(indicator->rect.GetWidth(), 300.0f + style.ItemSpacing.x, 1.0f);
  // The bar lies along the bottom edge, one frame high.
  EXPECT_NEAR(indicator->rect.Max.y, ImGui::GetMainViewport()->Size.y, style.ItemSpacing.y + 1.0f);
}

// A mode whose status has several segments, as the capture mode's has.
class SegmentedMode : public testing::StandInMode {
 public:
  SegmentedMode() : StandInMode("Segmented") {}
  void StatusText(const UiFrame&) override {
    ImGui::TextUnformatted("Phase");
    StatusSeparator();
    ImGui::TextUnformatted("Cameras");
    StatusWarning("Size", "too tall");
    StatusSeparator();
    ImGui::TextUnformatted("Pipeline");
  }
};

// The mode's segments, the task indicator and the frame rate share the bar's one line.
TEST(StatusBar, ModeSegmentsStayOnTheBarsLine) {
  ShellHost host;
  SegmentedMode mode;
  host.context.active->mode = &mode;
  UiHarness ui;
  ui.Frames(2, host.Drawer());
  EXPECT_THAT(ui.DrawnText(),
              HasSubstr(std::string("Phase | Cameras | ") + kIconTriangleExclamation.utf8 +
                        " Size | Pipeline"));
  const ImGuiWindow* bar = ImGui::FindWindowByName("##status_bar");
  ASSERT_NE(bar, nullptr);
  const testing::UiItem* indicator = testing::TaskIndicator(ui);
  ASSERT_NE(indicator, nullptr);
  EXPECT_GE(indicator->rect.Min.y, bar->Pos.y);
  EXPECT_LE(indicator->rect.Max.y, bar->Pos.y + bar->Size.y);
}

}  // namespace
}  // namespace quorvel
