/*
 * Checks the height reserved for a footer, the scroll area that measures that footer, row stripes
 * in padded children and the table with an overlay scrollbar. FillHeight and ScrollArea share a
 * float owned by the caller: ScrollArea stores the height its content needed, and FillHeight
 * reserves it when the space above is laid out in a later frame. Results are read from ImGui's own
 * window, table and vertex data after a few frames, since ImGui sizes windows from the frame
 * before.
 */
#include "app/toolkit/OverlayScrollbar.h"
#include "app/toolkit/ScrollAreas.h"
#include "app/toolkit/Theme.h"
#include "support/UiHarness.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <functional>
#include <set>
#include <vector>

namespace quorvel {
namespace {

using testing::UiHarness;

void InHost(float height, const std::function<void()>& content) {
  ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
  ImGui::SetNextWindowSize(ImVec2(400, height), ImGuiCond_Always);
  ImGui::Begin("Host###host");
  content();
  ImGui::End();
}

TEST(FillHeightTest, NeverBelowTheMinimumAndReservesTheLargerFooter) {
  UiHarness ui;
  float small_footer = 0.0f;
  float large_footer = 150.0f;
  // Starting at -1 makes a value that was never assigned fail the checks.
  float tiny_window = -1.0f, with_small = -1.0f, with_large = -1.0f, avail = -1.0f;
  ui.Frame([&] {
    // A window 60 high has no room left after the reserve, so the minimum of 40 is returned even
    // though it may overflow.
    InHost(60.0f, [&] { tiny_window = FillHeight(small_footer, 40.0f); });
    ImGui::SetNextWindowPos(ImVec2(500, 0), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(300, 500), ImGuiCond_Always);
    ImGui::Begin("Tall###tall");
    avail = ImGui::GetContentRegionAvail().y;
    with_small = FillHeight(small_footer, 10.0f);
    with_large = FillHeight(large_footer, 10.0f);
    ImGui::End();
  });
  EXPECT_EQ(tiny_window, 40.0f);
  const ImGuiStyle& style = ImGui::GetStyle();
  // The reserve is the larger of three framed rows and the stored footer. With rows of 23 pixels
  // that is 69 for a stored 0, and 150 for a stored 150; one item spacing is taken off as well.
  EXPECT_FLOAT_EQ(with_small,
                  avail - 3.0f * ImGui::GetFrameHeightWithSpacing() - style.ItemSpacing.y);
  EXPECT_FLOAT_EQ(with_large, avail - 150.0f - style.ItemSpacing.y);
}

TEST(ScrollAreaTest, StoredFooterHeightNeverShrinks) {
  UiHarness ui;
  float footer = 0.0f;
  int lines = 12;
  const auto draw = [&] {
    InHost(500.0f, [&] {
      ImGui::Dummy(ImVec2(10, FillHeight(footer, 20.0f)));
      ScrollArea(footer, "##detail", [&] {
        for (int i = 0; i < lines; ++i) ImGui::Text("Line %d", i);
      });
    });
  };
  ui.Frames(3, draw);
  const float grown = footer;
  // Twelve lines were drawn; asking for more than eleven text heights proves the content was
  // measured without depending on the exact spacing.
  EXPECT_GT(grown, 11.0f * ImGui::GetTextLineHeight());
  lines = 2;
  ui.Frames(3, draw);
  // Two lines need less, but the stored height stays, so the layout above does not jump when the
  // content gets shorter.
  EXPECT_EQ(footer, grown);
  lines = 20;
  ui.Frames(3, draw);
  EXPECT_GT(footer, grown);
}

TEST(StripeRowTest, FillsEverySecondRowOnlyInsideAPaddedChild) {
  UiHarness ui;
  ApplyTheme(0);
  const ImU32 stripe = ImGui::GetColorU32(ActivePalette().row_stripe);
  // The top and bottom edges of the rectangles drawn in the stripe colour.
  const auto stripe_edges = [&](ImDrawList* list) {
    // The corners of a rectangle share two y values, so the set holds just its top and bottom
    // edge.
    std::set<float> edges;
    for (const ImDrawVert& vertex : list->VtxBuffer) {
      if (vertex.col == stripe) edges.insert(vertex.pos.y);
    }
    return edges;
  };
  std::vector<float> row_tops;
  ImDrawList* padded = nullptr;
  ImDrawList* plain = nullptr;
  ui.Frames(2, [&] {
    InHost(500.0f, [&] {
      // The content runs once per frame; without this the positions of both frames would pile up
      // and the indices below would mean the first frame.
      row_tops.clear();
      StripeRow();  // outside: nothing
      plain = ImGui::GetWindowDrawList();
      BeginPaddedChild("##rows", 200.0f);
      padded = ImGui::GetWindowDrawList();
      for (int i = 0; i < 5; ++i) {
        row_tops.push_back(ImGui::GetCursorScreenPos().y);
        StripeRow();
        ImGui::PushID(i);
        ImGui::Button("Row", ImVec2(0, 0));
        ImGui::PopID();
      }
      EndPaddedChild();
      // The stripes have to stop with the child, so this call must draw nothing in the host
      // either.
      StripeRow();
    });
  });
  EXPECT_TRUE(stripe_edges(plain).empty());
  const float height = ImGui::GetFrameHeight();
  // Counting from 0, rows 1 and 3 are filled, each exactly as high as the button in it; rows 0, 2
  // and 4 stay bare.
  EXPECT_EQ(
      stripe_edges(padded),
      (std::set<float>{row_tops[1], row_tops[1] + height, row_tops[3], row_tops[3] + height}));
}

TEST(OverlayTableTest, ScrollsWithTheOverlayBarBelowItsHeaderAndKeepsOnlyTheOutline) {
  UiHarness ui;
  ImGuiTable* table = nullptr;
  ImGuiWindow* inner = nullptr;
  float header_height = 0.0f;
  ui.Frames(3, [&] {
    InHost(500.0f, [&] {
      const int flags = ImGuiTableFlags_ScrollY | ImGuiTableFlags_Borders;
      if (BeginOverlayTable("##takes", 2, flags, ImVec2(0, 120), true)) {
        table = ImGui::GetCurrentTable();
        // A table with ScrollY draws its rows in an inner window of its own, which is the current
        // window here.
        inner = ImGui::GetCurrentWindow();
        ImGui::TableSetupScrollFreeze(0, 1);
        ImGui::TableSetupColumn("Take");
        ImGui::TableSetupColumn("Length");
        ImGui::TableHeadersRow();
        header_height = ImGui::TableGetHeaderRowHeight();
        for (int i = 0; i < 40; ++i) {
          ImGui::TableNextRow();
          ImGui::TableNextColumn();
          ImGui::Text("T%03d", i);
        }
        EndOverlayTable();
      }
    });
  });
  ASSERT_NE(table, nullptr);
  // Neither this flag nor PadOuterX was passed in, so BeginOverlayTable must have added them. Of
  // the four borders in ImGuiTableFlags_Borders only the inner vertical one remains.
  EXPECT_NE(table->Flags & ImGuiTableFlags_RowBg, 0);
  EXPECT_NE(table->Flags & ImGuiTableFlags_PadOuterX, 0);
  EXPECT_NE(table->Flags & ImGuiTableFlags_BordersInnerV, 0) << "other flags are kept";
  EXPECT_EQ(table->Flags & (ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_BordersOuterH |
                            ImGuiTableFlags_BordersOuterV),
            0);
  ASSERT_GT(inner->ScrollMax.y, 0.0f);
  EXPECT_FALSE(inner->ScrollbarY) << "no ImGui scrollbar in the table";
  // The bar keeps its hover amount under its id plus 2. Any value other than the default of -1
  // shows that a bar was handled for this window.
  EXPECT_GE(inner->StateStorage.GetFloat(OverlayScrollbarId(inner) + 2, -1.0f), 0.0f);
  OverlayScrollbar bar;
  bar.window = inner;
  bar.top_inset = header_height;
  const float q = std::round(ImGui::GetStyle().ScrollbarSize / 4.0f);
  // The track starts below the frozen header: with a header of 20 and a scrollbar size of 12 it
  // begins 20 + 3 pixels under the inner top edge.
  EXPECT_FLOAT_EQ(ComputeOverlayScrollbarGeometry(bar).track_top,
                  inner->InnerRect.Min.y + header_height + q);
}

}  // namespace
}  // namespace quorvel
