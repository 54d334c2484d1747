// The overlay scrollbar driven with the mouse in a windowless ImGui context: the geometry the
// tests aim at is computed from the same window state the bar reads.
#include "app/toolkit/OverlayScrollbar.h"
#include "app/toolkit/ScrollAreas.h"
#include "support/UiHarness.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

namespace quorvel {
namespace {

using testing::UiHarness;

// A window holding an overlay child with `rows` lines of text, optionally inside a padded child.
struct ScrollingList {
  int rows = 100;
  bool padded_parent = false;
  // Set while drawing, so it is null until a frame has run; Bar, Geometry and Id need it.
  ImGuiWindow* child = nullptr;

  void Draw() {
    ImGui::SetNextWindowPos(ImVec2(20, 20), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(400, 400), ImGuiCond_Always);
    ImGui::Begin("Host###host");
    if (padded_parent) {
      BeginPaddedChild("##outer", 300.0f);
      DrawList();
      EndPaddedChild();
    } else {
      DrawList();
    }
    ImGui::End();
  }

  void DrawList() {
    if (BeginOverlayChild("##list", ImVec2(0, 200))) {
      child = ImGui::GetCurrentWindow();
      for (int i = 0; i < rows; ++i) ImGui::Text("Row %d", i);
    }
    // Called whatever BeginOverlayChild returned, as for ImGui's own child windows.
    EndOverlayChild();
  }

  // The returned function holds a pointer to this list, which must outlive the frames drawn with
  // it. Changes to `rows` take effect in the next frame.
  UiHarness::DrawFn Drawer() {
    return [this] { Draw(); };
  }

  OverlayScrollbar Bar() const {
    OverlayScrollbar bar;
    bar.window = child;
    // Lets the bar reach right of the child, across the parent's padding.
    bar.right_extension = child->ParentWindow->WindowPadding.x;
    return bar;
  }
  OverlayScrollbarGeometry Geometry() const { return ComputeOverlayScrollbarGeometry(Bar()); }
  ImGuiID Id() const { return OverlayScrollbarId(child); }
};

// Inside the bar's zone: a little left of its right edge.
float ZoneX(const OverlayScrollbarGeometry& geo) {
  // A quarter of the scrollbar size, rounded to whole pixels: size 12 gives q = 3 and an x 4
  // pixels left of the bar's right edge.
  const float q = std::round(ImGui::GetStyle().ScrollbarSize / 4.0f);
  return geo.right - q - 1.0f;
}

void MouseTo(UiHarness& ui, ImVec2 at, const UiHarness::DrawFn& draw) {
  // ImGui applies queued input at the start of a frame, so one is run at once and the caller sees
  // its effect on return.
  ImGui::GetIO().AddMousePosEvent(at.x, at.y);
  ui.Frame(draw);
}

void Press(UiHarness& ui, bool down, const UiHarness::DrawFn& draw) {
  ImGui::GetIO().AddMouseButtonEvent(0, down);
  ui.Frame(draw);
}

TEST(OverlayScrollbarTest, ClickOnTheTrackCentresTheGrabThereInThatFrame) {
  UiHarness ui;
  ScrollingList list;
  // ImGui measures a window's content from the frame before, so ScrollMax is known only from the
  // second frame.
  ui.Frames(2, list.Drawer());
  ASSERT_NE(list.child, nullptr);
  ASSERT_GT(list.child->ScrollMax.y, 0.0f);
  const OverlayScrollbarGeometry geo = list.Geometry();
  ASSERT_FLOAT_EQ(geo.grab_top, geo.track_top);
  const float y = geo.track_top + 0.75f * geo.track_length;  // well below the grab
  MouseTo(ui, ImVec2(ZoneX(geo), y), list.Drawer());
  Press(ui, true, list.Drawer());
  // The scroll fraction that puts the grab's centre under the mouse. With a track of 200 and a
  // grab of 40, y lies 150 down the track, so (150 - 20) / (200 - 40) = 0.8125 of ScrollMax. The
  // clamp covers clicks within half a grab of either end.
  const float expected = std::clamp((y - geo.grab_length / 2.0f - geo.track_top) /
                                        (geo.track_length - geo.grab_length),
                                    0.0f,
                                    1.0f) *
                         list.child->ScrollMax.y;
  EXPECT_NEAR(list.child->Scroll.y, expected, 1e-3f);
  EXPECT_EQ(ImGui::GetActiveID(), list.Id());
  Press(ui, false, list.Drawer());
  EXPECT_NE(ImGui::GetActiveID(), list.Id());
  EXPECT_NEAR(list.child->Scroll.y, expected, 1.0f);
}

TEST(OverlayScrollbarTest, DraggingKeepsTheOffsetAtWhichTheGrabWasTaken) {
  UiHarness ui;
  ScrollingList list;
  ui.Frames(2, list.Drawer());
  const OverlayScrollbarGeometry geo = list.Geometry();
  const float offset = 5.0f;  // near the grab's top, far from its centre
  const float start = geo.grab_top + offset;
  MouseTo(ui, ImVec2(ZoneX(geo), start), list.Drawer());
  Press(ui, true, list.Drawer());
  EXPECT_NEAR(list.child->Scroll.y, 0.0f, 1e-3f) << "taking the grab must not move it";
  for (float y : {start + 20.0f, start + 45.0f}) {
    MouseTo(ui, ImVec2(ZoneX(geo), y), list.Drawer());
    // The grab has to follow the mouse pixel for pixel: 20 pixels down moves its top by 20, with
    // the mouse still 5 below it.
    EXPECT_NEAR(list.Geometry().grab_top + offset, y, 0.5f);
  }
  Press(ui, false, list.Drawer());
}

TEST(OverlayScrollbarTest, ListThatStopsScrollingReleasesTheDragAndDrawsNoBar) {
  UiHarness ui;
  ScrollingList list;
  ui.Frames(2, list.Drawer());
  const OverlayScrollbarGeometry geo = list.Geometry();
  MouseTo(ui, ImVec2(ZoneX(geo), geo.grab_top + 2.0f), list.Drawer());
  Press(ui, true, list.Drawer());
  ASSERT_EQ(ImGui::GetActiveID(), list.Id());
  // Shrinks the list while the button is still held. The first of the two frames draws the short
  // content, the second derives a ScrollMax of 0 from it.
  list.rows = 2;
  ui.Frames(2, list.Drawer());
  EXPECT_EQ(list.child->ScrollMax.y, 0.0f);
  EXPECT_NE(ImGui::GetActiveID(), list.Id());
  // The same short list in a plain child draws exactly the same.
  const int with_bar = list.child->DrawList->VtxBuffer.Size;
  int plain = -1;
  ui.Frames(2, [&] {
    ImGui::SetNextWindowPos(ImVec2(20, 20), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(400, 400), ImGuiCond_Always);
    ImGui::Begin("Host###host");
    // Same host, child name, size and text, but without the overlay calls. Equal vertex counts
    // then mean that the bar added nothing to the child's draw list.
    ImGui::BeginChild("##list", ImVec2(0, 200), 0, ImGuiWindowFlags_NoScrollbar);
    for (int i = 0; i < 2; ++i) ImGui::Text("Row %d", i);
    plain = ImGui::GetCurrentWindow()->DrawList->VtxBuffer.Size;
    ImGui::EndChild();
    ImGui::End();
  });
  EXPECT_EQ(with_bar, plain);
  Press(ui, false, list.Drawer());
}

TEST(OverlayScrollbarTest, InsideAPaddedParentTheBarSitsAndReactsInTheParentsPadding) {
  UiHarness ui;
  ScrollingList list;
  list.padded_parent = true;
  ui.Frames(2, list.Drawer());
  ASSERT_GT(list.child->ScrollMax.y, 0.0f);
  const float padding = list.child->ParentWindow->WindowPadding.x;
  ASSERT_GT(padding, 2.0f);
  const OverlayScrollbarGeometry geo = list.Geometry();
  EXPECT_FLOAT_EQ(geo.right, list.child->InnerRect.Max.x + padding);
  // Right of the child, over the parent.
  const float x = list.child->InnerRect.Max.x + 1.0f;
  ASSERT_LT(x, geo.right);
  MouseTo(ui, ImVec2(x, geo.bottom - 2.0f), list.Drawer());
  EXPECT_EQ(ImGui::GetCurrentContext()->HoveredWindow, list.child->ParentWindow);
  EXPECT_EQ(ImGui::GetHoveredID(), list.Id());
  Press(ui, true, list.Drawer());
  // The press is 2 pixels above the bar's end, where centring the grab would overshoot, so the
  // scroll stops at its maximum.
  EXPECT_NEAR(list.child->Scroll.y, list.child->ScrollMax.y, 1e-3f);
  Press(ui, false, list.Drawer());
}

TEST(OverlayScrollbarTest, HoverAmountFollowsTheFrameTime) {
  UiHarness ui;
  ScrollingList list;
  ui.Frames(2, list.Drawer());
  const OverlayScrollbarGeometry geo = list.Geometry();
  // The hover amount lives in the child's storage under the bar's id plus 2; the default of -1
  // tells a missing entry from a stored 0.
  const auto amount = [&] { return list.child->StateStorage.GetFloat(list.Id() + 2, -1.0f); };
  EXPECT_EQ(amount(), 0.0f);
  MouseTo(ui, ImVec2(ZoneX(geo), geo.bottom - 2.0f), list.Drawer());
  // Each frame covers this share of the remaining distance: 0.2333 after one frame, then 0.2333 +
  // 0.7667 * 0.2333 = 0.4122. The remainder 0.7667^n drops below 0.01 at the 18th frame, well
  // within the 40 run below.
  const float step = 14.0f / 60.0f;
  EXPECT_NEAR(amount(), step, 1e-5f);
  ui.Frame(list.Drawer());
  EXPECT_NEAR(amount(), step + (1.0f - step) * step, 1e-5f);
  ui.Frames(40, list.Drawer());
  EXPECT_EQ(amount(), 1.0f) << "snaps once within 0.01";
  // Outside the host window, which starts at (20, 20), so the amount falls back by the same rule.
  MouseTo(ui, ImVec2(5, 5), list.Drawer());
  EXPECT_NEAR(amount(), 1.0f - step, 1e-5f);
  ui.Frames(40, list.Drawer());
  EXPECT_EQ(amount(), 0.0f);
}

}  // namespace
}  // namespace quorvel
