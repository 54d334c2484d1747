// The frame the window shows while the exit waits: one line naming what it waits for, in the
// middle of the window, and nothing else.
#include "app/GuiApp.h"
#include "support/CaseLabel.h"
#include "support/UiHarness.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <ostream>
#include <string>

namespace quorvel {
namespace {

using testing::UiHarness;

struct ClosingCase {
  std::string label;
  std::string what;
  std::string line;
};

void PrintTo(const ClosingCase& c, std::ostream* os) { *os << c.label; }

class ClosingLineTest : public ::testing::TestWithParam<ClosingCase> {};

TEST_P(ClosingLineTest, NamesWhatTheExitWaitsForInTheMiddle) {
  const ClosingCase& c = GetParam();
  UiHarness ui;
  ui.Frame([&] { GuiApp::DrawClosingLine(c.what); });
  EXPECT_EQ(ui.DrawnText(), c.line + "\n");
  // Its one window covers the whole display, and the line's middle is the display's.
  const ImGuiWindow* window = ImGui::FindWindowByName("##closing");
  ASSERT_NE(window, nullptr);
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  EXPECT_EQ(window->Size.x, display.x);
  EXPECT_EQ(window->Size.y, display.y);
  const ImVec2 text = ImGui::CalcTextSize(c.line.c_str());
  // The line is the window's last and farthest content: it ends where the content does.
  const ImVec2 end = window->DC.CursorMaxPos;
  EXPECT_NEAR(end.x - text.x / 2, display.x / 2, 1.0f);
  EXPECT_NEAR(end.y - text.y / 2, display.y / 2, 1.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Waits,
    ClosingLineTest,
    ::testing::Values(
        ClosingCase{
            "TheCaptureThread", "the capture thread", "Closing… waiting for the capture thread"},
        ClosingCase{"TheRender", "the render", "Closing… waiting for the render"},
        ClosingCase{"TheLastSave", "the last save", "Closing… waiting for the last save"}),
    testing::CaseLabel());

}  // namespace
}  // namespace quorvel
