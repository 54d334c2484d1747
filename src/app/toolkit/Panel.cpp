/*
 * Draws a header and, once the content below it is known, a filled rectangle behind both.
 * BeginPanel splits the window's draw list and leaves the front channel selected; EndPanel
 * switches to the back channel, fills down to the cursor and merges. The pool's depth ties the two
 * together: an open panel holds its level until EndPanel, so nested panels must end innermost
 * first.
 */
#include "app/toolkit/Panel.h"

#include "app/toolkit/Theme.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <memory>
#include <vector>

namespace quorvel {
namespace {

struct PanelBackground {
  ImDrawListSplitter splitter;  // keeps its channel memory between frames
  ImDrawList* draw_list = nullptr;
  ImVec2 header_min;
  ImVec2 header_max;
};

struct PanelPool {
  // Held by pointer, so growing the vector does not move a splitter that an outer panel has in
  // use.
  std::vector<std::unique_ptr<PanelBackground>> backgrounds;  // one per nesting depth
  int depth = 0;
};

PanelPool& Pool() {
  static PanelPool pool;
  return pool;
}

void Spacer() { ImGui::Dummy(ImVec2(0.0f, 1.0f)); }

}  // namespace

Panel BeginPanel(const char* label, const char* tooltip, bool open_by_default, bool collapsible) {
  PanelPool& pool = Pool();
  const int index = pool.depth++;
  // The depth rises by one at a time, so the index is at most the pool's size and one new entry is
  // enough.
  if (index == static_cast<int>(pool.backgrounds.size())) {
    pool.backgrounds.push_back(std::make_unique<PanelBackground>());
  }
  PanelBackground& background = *pool.backgrounds[index];
  background.draw_list = ImGui::GetWindowDrawList();
  background.splitter.Split(background.draw_list, 2);
  background.splitter.SetCurrentChannel(background.draw_list, 1);

  const ThemePalette& palette = ActivePalette();
  ImGui::PushStyleColor(ImGuiCol_Header, palette.panel_header);
  ImGui::PushStyleColor(ImGuiCol_HeaderHovered, palette.panel_header_hovered);
  ImGui::PushStyleColor(ImGuiCol_HeaderActive, palette.panel_header_hovered);
  ImGuiTreeNodeFlags flags = open_by_default ? ImGuiTreeNodeFlags_DefaultOpen : 0;
  if (!collapsible) flags |= ImGuiTreeNodeFlags_Leaf;
  const bool open = ImGui::CollapsingHeader(label, flags);
  ImGui::PopStyleColor(3);
  // Read before the tooltip or any content, because these describe the last item submitted.
  background.header_min = ImGui::GetItemRectMin();
  background.header_max = ImGui::GetItemRectMax();
  if (tooltip != nullptr && ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal) &&
      ImGui::BeginTooltip()) {
    ImGui::PushTextWrapPos(24.0f * ImGui::GetFontSize());
    ImGui::TextUnformatted(tooltip);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
  // A closed panel merges and gives its level back here; the index of -1 then makes EndPanel do
  // nothing.
  if (!open) {
    background.splitter.Merge(background.draw_list);
    --pool.depth;
    Spacer();
    return Panel{false, -1};
  }
  return Panel{true, index};
}

float PanelLabelWidth(bool collapsible) {
  // As ImGui lays a framed tree node out: the arrow a font size wide between paddings.
  const float padding = ImGui::GetStyle().FramePadding.x;
  // With a font size of 16 and a padding of 6, a collapsible header loses 16 + 18 = 34 pixels and
  // a fixed one 6.
  const float before = collapsible ? ImGui::GetFontSize() + 3.0f * padding : padding;
  return ImGui::GetContentRegionAvail().x - before;
}

void EndPanel(const Panel& panel) {
  if (panel.index < 0) return;
  PanelPool& pool = Pool();
  PanelBackground& background = *pool.backgrounds[panel.index];
  background.splitter.SetCurrentChannel(background.draw_list, 0);
  // The cursor already stands one item spacing below the last item, which gives the body its
  // bottom margin.
  background.draw_list->AddRectFilled(
      background.header_min,
      ImVec2(background.header_max.x, ImGui::GetCursorScreenPos().y),
      ImGui::GetColorU32(ActivePalette().panel),
      ImGui::GetStyle().FrameRounding);
  background.splitter.Merge(background.draw_list);
  --pool.depth;
  Spacer();
}

std::size_t PanelPoolSize() { return Pool().backgrounds.size(); }

}  // namespace quorvel
