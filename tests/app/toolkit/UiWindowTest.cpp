/*
 * Renders a probe window through UiWindow and checks the ImGui window that comes out: its frame,
 * its scrolling, its open state and its identity. Render opens the ImGui window and calls
 * OnRender, where the probe notes the current window and style for the test to read after the
 * frame. Closing and reopening, or a change of language, must lead back to the same ImGui window,
 * since its place and docking hang on it. The last test covers the frame data that windows receive
 * when there is no snapshot.
 */
#include "app/toolkit/OverlayScrollbar.h"
#include "app/toolkit/Translation.h"
#include "app/toolkit/UiWindow.h"
#include "support/CaseLabel.h"
#include "support/PseudoLocale.h"
#include "support/TempDir.h"
#include "support/UiHarness.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>

namespace quorvel {
namespace {

using testing::UiHarness;

constexpr int kNoScroll = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;

// A UiWindow whose properties come from the constructor, so that one class serves the different
// kinds. Its public members hold what OnRender last saw and stay null or zero until a first
// render.
class TestWindow : public UiWindow {
 public:
  TestWindow(std::string id, std::string title, bool closable, int flags, bool padding)
      : UiWindow(std::move(id), std::move(title), true),
        closable_(closable),
        flags_(flags),
        padding_(padding) {}

  bool IsClosable() const override { return closable_; }

  int renders = 0;
  ImGuiWindow* window = nullptr;
  ImVec2 child_padding;  // the style padding seen inside, for child windows
  const FrameSnapshot* snapshot = nullptr;

 protected:
  void OnRender(const UiFrame& frame) override {
    ++renders;
    // The current window is known only between Begin and End, so it is noted here; the pointer is
    // used after the frame.
    window = ImGui::GetCurrentWindow();
    child_padding = ImGui::GetStyle().WindowPadding;
    snapshot = frame.snapshot.get();
    // A hundred lines are taller than the window, which gives it something to scroll; the
    // ScrollMax check depends on that.
    for (int i = 0; i < 100; ++i) ImGui::Text("Line %d", i);
  }
  int WindowFlags() const override { return flags_; }
  bool HasPadding() const override { return padding_; }

 private:
  bool closable_;
  int flags_;
  bool padding_;
};

struct WindowCase {
  std::string label;
  bool closable;
  int flags;
  bool padding;
  bool overlay_scrollbar;
};

void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.label; }

class UiWindowKindTest : public ::testing::TestWithParam<WindowCase> {};

TEST_P(UiWindowKindTest, FrameFollowsTheWindowsProperties) {
  UiHarness ui;
  const WindowCase& c = GetParam();
  TestWindow window("capture.test", "Test", c.closable, c.flags, c.padding);
  const UiFrame frame = MakeUiFrame(nullptr);
  ui.Frames(3, [&] { window.Render(frame); });
  ASSERT_NE(window.window, nullptr);
  ImGuiWindow* w = window.window;
  EXPECT_EQ(w->HasCloseButton, c.closable);
  const ImVec2 style_padding = ImGui::GetStyle().WindowPadding;
  EXPECT_EQ(w->WindowPadding.x, c.padding ? style_padding.x : 0.0f);
  EXPECT_EQ(w->WindowPadding.y, c.padding ? style_padding.y : 0.0f);
  // The window's own padding may be zero, but the style must be back to normal once the content is
  // drawn.
  EXPECT_EQ(window.child_padding.x, style_padding.x) << "children keep the style's padding";
  EXPECT_GT(w->ScrollMax.y, 0.0f);
  EXPECT_FALSE(w->ScrollbarY) << "never ImGui's own scrollbar";
  // The default of -1 comes back when nothing is stored under this ID, so a value of zero or more
  // means that the overlay scrollbar has run for this window.
  const bool has_overlay = w->StateStorage.GetFloat(OverlayScrollbarId(w) + 2, -1.0f) >= 0.0f;
  EXPECT_EQ(has_overlay, c.overlay_scrollbar);
  // The test sets no size, so 400 by 300 is what UiWindow gives a new window.
  EXPECT_EQ(w->Size.x, 400.0f);
  EXPECT_EQ(w->Size.y, 300.0f);
  EXPECT_EQ(window.snapshot, frame.snapshot.get());
}

// The two kinds with kNoScroll get no overlay scrollbar, though their content is just as tall.
INSTANTIATE_TEST_SUITE_P(Kinds,
                         UiWindowKindTest,
                         ::testing::Values(WindowCase{"Plain", true, 0, true, true},
                                           WindowCase{"Scene", false, kNoScroll, false, false},
                                           WindowCase{"Library", true, kNoScroll, true, false}),
                         testing::CaseLabel());

TEST(UiWindowTest, ClosedWindowIsNotDrawnAndReopensAtItsPlace) {
  UiHarness ui;
  TestWindow window("capture.transport", "Transport", true, 0, true);
  const UiFrame frame = MakeUiFrame(nullptr);
  const auto draw = [&] { window.Render(frame); };
  ui.Frames(2, draw);
  ImGuiWindow* w = window.window;
  // The part from "###" is enough to address the window, because ImGui hashes the name from there.
  // Moving it away from its first place makes the later position check meaningful.
  ImGui::SetWindowPos("###capture.transport", ImVec2(300, 200));
  ui.Frames(2, draw);
  window.SetOpen(false);
  const int renders = window.renders;
  ui.Frames(3, draw);
  EXPECT_EQ(window.renders, renders);
  // ImGui keeps the window object while it is not drawn, so w can still be read here and is the
  // same one after reopening.
  EXPECT_FALSE(w->Active);
  EXPECT_EQ(ui.FindItem("Transport"), nullptr);
  window.SetOpen(true);
  ui.Frames(2, draw);
  EXPECT_GT(window.renders, renders);
  EXPECT_EQ(window.window, w);
  EXPECT_EQ(w->Pos.x, 300.0f);
  EXPECT_EQ(w->Pos.y, 200.0f);
}

TEST(UiWindowTest, CloseButtonClearsTheOpenFlag) {
  UiHarness ui;
  TestWindow window("capture.transport", "Transport", true, 0, true);
  const UiFrame frame = MakeUiFrame(nullptr);
  const auto draw = [&] { window.Render(frame); };
  ui.Frames(2, draw);
  // The close button has no label to search for, so its ID is computed from the window as ImGui
  // does it.
  const ImGuiID close = window.window->GetID("#CLOSE");
  const testing::UiItem* button = nullptr;
  for (const testing::UiItem& item : ui.Items()) {
    if (item.id == close) button = &item;
  }
  ASSERT_NE(button, nullptr);
  // Moving, pressing and releasing get a frame each, as ImGui must first see the mouse over the
  // button and counts the click on release. The rectangle is read before the next frame is drawn.
  ImGui::GetIO().AddMousePosEvent(button->rect.GetCenter().x, button->rect.GetCenter().y);
  ui.Frame(draw);
  ImGui::GetIO().AddMouseButtonEvent(0, true);
  ui.Frame(draw);
  ImGui::GetIO().AddMouseButtonEvent(0, false);
  ui.Frame(draw);
  EXPECT_FALSE(window.IsOpen());
}

TEST(UiWindowTest, TitleFollowsTheLanguageWhileIdAndDockPlaceStay) {
  testing::TempDir dir;
  SetLanguageFolder(dir.path());
  UiHarness ui;
  TestWindow window("capture.transport", "Transport", true, 0, true);
  const UiFrame frame = MakeUiFrame(nullptr);
  ImGuiID dock_space = 0;
  const auto draw = [&] {
    const ImGuiID space = ImGui::DockSpaceOverViewport();
    // Docks the window once, before its first render. Docking it in each frame would hide a loss
    // of its place when the title changes.
    if (dock_space == 0) {
      dock_space = space;
      ImGui::DockBuilderDockWindow("###capture.transport", space);
    }
    window.Render(frame);
  };
  {
    testing::TranslationRecorder recorder;
    ui.Frames(3, draw);
    EXPECT_EQ(recorder.Texts().count("Transport"), 1u);
    testing::WritePseudoLanguage(dir / "qps.json", recorder.Texts());
  }
  ImGuiWindow* english = window.window;
  ASSERT_NE(english, nullptr);
  const ImGuiID dock_id = english->DockId;
  EXPECT_NE(dock_id, 0u);
  EXPECT_STREQ(english->Name, "Transport###capture.transport");
  // The recorder is gone by now and the file written; from here the title is translated while the
  // part after "###" is not.
  ASSERT_TRUE(LoadLanguage("qps"));
  ui.Frames(3, draw);
  EXPECT_EQ(window.window, english);
  EXPECT_EQ(std::string(english->Name),
            testing::PseudoTranslation("Transport") + "###capture.transport");
  EXPECT_EQ(english->DockId, dock_id);
  // The ID is the hash of the fixed part alone, which is why the new title finds the old window
  // and its dock.
  EXPECT_EQ(english->ID, ImHashStr("###capture.transport"));
  SetLanguageFolder(dir.path());
}

// Without a snapshot the lists of actors and cameras are empty but not null, so windows can loop
// over them unchecked; the inner frame is null and does need a check.
TEST(UiFrameTest, ModeWithoutASnapshotGivesAnEmptyValidOne) {
  const UiFrame frame = MakeUiFrame(nullptr);
  ASSERT_NE(frame.snapshot, nullptr);
  EXPECT_EQ(frame.snapshot->frame, nullptr);
  ASSERT_NE(frame.snapshot->actors, nullptr);
  ASSERT_NE(frame.snapshot->cameras, nullptr);
  EXPECT_TRUE(frame.snapshot->actors->empty());
  EXPECT_TRUE(frame.snapshot->cameras->empty());
  const auto published = MakeFrameSnapshot(nullptr, nullptr, nullptr, nullptr, nullptr);
  // A snapshot that is given is passed on as the same object, even when it was made from null
  // parts.
  EXPECT_EQ(MakeUiFrame(published).snapshot, published);
}

}  // namespace
}  // namespace quorvel
