/*
 * Draws collapsed and nested panels in a fixed host window and checks what reaches the draw list.
 * A panel's body has to lie behind contents submitted after BeginPanel, so the tests find vertices
 * by palette colour and compare their places in the rendered order. BeginPanel returns a Panel
 * that goes back to EndPanel, the inner one first, and also when it is closed. The last test
 * repeats one nested layout and checks that the widgets' shared storage stops growing.
 */
#include "app/toolkit/Panel.h"
#include "app/toolkit/ScrollAreas.h"
#include "app/toolkit/Theme.h"
#include "support/UiHarness.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {
namespace {

using testing::UiHarness;

void InHost(const std::function<void()>& content) {
  ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
  ImGui::SetNextWindowSize(ImVec2(500, 700), ImGuiCond_Always);
  ImGui::Begin("Host###host");
  content();
  ImGui::End();
}

// The vertices of `list` drawn in `colour`, in the order in which they are rendered: channels
// reorder the index buffer, not the vertices.
std::vector<int> VerticesIn(const ImDrawList* list, const ImVec4& colour) {
  // Vertices store packed colours, so the colour is packed the same way, including the style's
  // alpha, before comparing.
  const ImU32 packed = ImGui::GetColorU32(colour);
  std::vector<int> found;
  int position = 0;
  for (const ImDrawCmd& command : list->CmdBuffer) {
    for (unsigned int i = 0; i < command.ElemCount; ++i, ++position) {
      // Indices are relative to the command's own offsets; both must be added to reach the right
      // vertex. What is recorded is the place in the index stream, so a vertex shared by two
      // triangles counts twice.
      const unsigned int vertex = list->IdxBuffer[command.IdxOffset + i] + command.VtxOffset;
      if (list->VtxBuffer[vertex].col == packed) found.push_back(position);
    }
  }
  return found;
}

// The vertical extent of the vertices of `list` in `colour`.
std::pair<float, float> ExtentOf(const ImDrawList* list, const ImVec4& colour) {
  const ImU32 packed = ImGui::GetColorU32(colour);
  // With no vertex in the colour these come back unchanged, with the minimum above the maximum.
  float min_y = 1e9f, max_y = -1e9f;
  for (const ImDrawVert& vertex : list->VtxBuffer) {
    if (vertex.col != packed) continue;
    min_y = std::min(min_y, vertex.pos.y);
    max_y = std::max(max_y, vertex.pos.y);
  }
  return {min_y, max_y};
}

TEST(PanelTest, CollapsedPanelDrawsNoBodyAndLeavesAOnePixelSpacer) {
  UiHarness ui;
  ApplyTheme(0);
  float header_bottom = 0.0f;
  float after = 0.0f;
  float spacer_height = 0.0f;
  ImDrawList* list = nullptr;
  Panel panel;
  ui.Frames(2, [&] {
    InHost([&] {
      list = ImGui::GetWindowDrawList();
      panel = BeginPanel("Closed", nullptr, false);
      header_bottom = ImGui::GetItemRectMax().y;  // the last item is the spacer
      spacer_height = ImGui::GetItemRectSize().y;
      after = ImGui::GetCursorScreenPos().y;
      if (panel.open) ImGui::Text("body");
      EndPanel(panel);
    });
  });
  EXPECT_FALSE(panel.open);
  // A closed panel has no index, yet EndPanel must accept it.
  EXPECT_EQ(panel.index, -1);
  EXPECT_TRUE(VerticesIn(list, ActivePalette().panel).empty());
  EXPECT_EQ(ui.DrawnText().find("body"), std::string::npos);
  // After the spacer the cursor moves on by one item spacing and nothing more, so a closed panel
  // leaves no gap where its body would be.
  EXPECT_FLOAT_EQ(after - header_bottom, ImGui::GetStyle().ItemSpacing.y);
  EXPECT_EQ(spacer_height, 1.0f);
}

TEST(PanelTest, NestedOpenPanelsDrawTheirBodiesBehindTheirContents) {
  UiHarness ui;
  ApplyTheme(0);
  ImDrawList* list = nullptr;
  ImVec2 outer_header_min, inner_text_max;
  ui.Frames(2, [&] {
    InHost([&] {
      // Both panels draw into this one window list, which is what makes their rendered positions
      // comparable.
      list = ImGui::GetWindowDrawList();
      const Panel outer = BeginPanel("Outer");
      outer_header_min = ImGui::GetItemRectMin();
      const Panel inner = BeginPanel("Inner", nullptr, true, false);
      // Magenta sets the text apart, so that its vertices can be found by colour.
      ImGui::TextColored(ImVec4(1, 0, 1, 1), "content");
      inner_text_max = ImGui::GetItemRectMax();
      EndPanel(inner);
      EndPanel(outer);
    });
  });
  const std::vector<int> body = VerticesIn(list, ActivePalette().panel);
  const std::vector<int> headers = VerticesIn(list, ActivePalette().panel_header);
  const std::vector<int> text = VerticesIn(list, ImVec4(1, 0, 1, 1));
  ASSERT_FALSE(body.empty());
  ASSERT_FALSE(headers.empty());
  ASSERT_FALSE(text.empty());
  // The outer body first, behind everything; the inner body after the outer header and before
  // the inner content.
  EXPECT_LT(body.front(), headers.front());
  // Both bodies share one colour: the first match belongs to the outer body and the last to the
  // inner one. The last therefore has to come after the outer header but before the text.
  EXPECT_GT(body.back(), headers.front());
  EXPECT_LT(body.back(), text.front());
  // The outer body covers from its header's corner down past the inner content.
  const auto [min_y, max_y] = ExtentOf(list, ActivePalette().panel);
  EXPECT_NEAR(min_y, outer_header_min.y, 1.0f);  // the rounded corners' fringe
  EXPECT_GE(max_y, inner_text_max.y);
}

TEST(PanelTest, PoolsAndStacksStopGrowingAfterTheFirstFrames) {
  UiHarness ui;
  const auto draw = [&] {
    InHost([&] {
      const Panel a = BeginPanel("A");
      const Panel b = BeginPanel("B");
      const Panel c = BeginPanel("C");
      BeginPaddedChild("##padded", 200.0f);
      BeginOverlayChild("##overlay", ImVec2(0, 100));
      // The table is ended only if it was begun, whereas the two children around it are always
      // ended.
      if (BeginOverlayTable("##table", 2, ImGuiTableFlags_ScrollY, ImVec2(0, 60), true)) {
        ImGui::TableSetupColumn("x");
        ImGui::TableSetupColumn("y");
        ImGui::TableHeadersRow();
        for (int i = 0; i < 20; ++i) {
          ImGui::TableNextRow();
          ImGui::TableNextColumn();
          ImGui::Text("%d", i);
        }
        EndOverlayTable();
      }
      EndOverlayChild();
      EndPaddedChild();
      EndPanel(c);
      EndPanel(b);
      EndPanel(a);
    });
  };
  ui.Frames(2, draw);
  const WidgetStorageSizes warm = CurrentWidgetStorageSizes();
  // Three panels are open at once, so the pool needs at least three entries.
  EXPECT_GE(warm.panel_pool, 3u);
  ui.Frames(20, draw);
  // Every size must match the one after two frames; an entry left behind per frame would show up
  // 20 times over.
  EXPECT_EQ(CurrentWidgetStorageSizes(), warm);
}

}  // namespace
}  // namespace quorvel
