/*
 * Opens ImGui children and tables without their own scrollbar and gives them the overlay bar
 * instead. A begin opens the area, pushes a record on the stack of its kind and runs the bar's
 * begin step; the matching end draws the bar, pops the record and closes the area. The kinds have
 * separate stacks, so they can nest in one another. FillHeight and ScrollArea work through the
 * caller's footer height: what the detail area measures in one frame is what the list above can
 * reserve in the next.
 */
#include "app/toolkit/ScrollAreas.h"

#include "app/toolkit/OverlayScrollbar.h"
#include "app/toolkit/Panel.h"
#include "app/toolkit/Theme.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace quorvel {
namespace {

// The records of the areas begun and not yet ended. Kept for the run: cleared never, so their
// storage is reused frame after frame.
struct AreaStacks {
  std::vector<OverlayScrollbar> overlay_children;
  std::vector<OverlayScrollbar> padded_children;
  std::vector<OverlayScrollbar> overlay_tables;
  // Pushed and popped together with overlay_tables.
  std::vector<float> table_header_heights;
};

AreaStacks& Stacks() {
  static AreaStacks stacks;
  return stacks;
}

}  // namespace

bool BeginOverlayChild(const char* id, const ImVec2& size) {
  // ImGui wants EndChild even when this returns false, so the record is pushed either way.
  const bool visible =
      ImGui::BeginChild(id, size, ImGuiChildFlags_None, ImGuiWindowFlags_NoScrollbar);
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // The reference holds only until the next area of this kind is pushed, which may move the
  // vector's storage; the end therefore looks the record up again.
  OverlayScrollbar& bar = Stacks().overlay_children.emplace_back();
  bar.window = window;
  bar.right_extension =
      window->ParentWindow != nullptr ? window->ParentWindow->WindowPadding.x : 0.0f;
  OverlayScrollbar::Begin(bar);
  return visible;
}

void EndOverlayChild() {
  std::vector<OverlayScrollbar>& stack = Stacks().overlay_children;
  IM_ASSERT(!stack.empty() && "EndOverlayChild without BeginOverlayChild");
  OverlayScrollbar::End(stack.back());
  stack.pop_back();
  ImGui::EndChild();
}

float PaddedChildHeight(float content_height) {
  const ImGuiStyle& style = ImGui::GetStyle();
  // Repeats the halved and rounded padding of BeginPaddedChild, so the two must change together.
  // With a padding of 8 and a border of 1, a content of 100 takes 100 + 8 + 2 = 110.
  return content_height + 2.0f * std::round(style.WindowPadding.y / 2.0f) +
         2.0f * style.ChildBorderSize;
}

bool BeginPaddedChild(const char* id, float height, float width) {
  const ImGuiStyle& style = ImGui::GetStyle();
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ActivePalette().child);
  ImGui::PushStyleVar(
      ImGuiStyleVar_WindowPadding,
      ImVec2(std::round(style.WindowPadding.x / 2.0f), std::round(style.WindowPadding.y / 2.0f)));
  ImGuiChildFlags child_flags = ImGuiChildFlags_Borders | ImGuiChildFlags_AlwaysUseWindowPadding;
  if (height == 0.0f) child_flags |= ImGuiChildFlags_AutoResizeY;
  const bool visible =
      ImGui::BeginChild(id, ImVec2(width, height), child_flags, ImGuiWindowFlags_NoScrollbar);
  // The child took its padding and background when it began, so both go back at once and do not
  // reach windows opened inside it.
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
  // Stays pushed until EndPaddedChild. Without vertical spacing the rows touch, so stripes one
  // frame high leave no gaps.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(style.ItemSpacing.x, 0.0f));
  OverlayScrollbar& bar = Stacks().padded_children.emplace_back();
  bar.window = ImGui::GetCurrentWindow();
  OverlayScrollbar::Begin(bar);
  return visible;
}

void EndPaddedChild() {
  std::vector<OverlayScrollbar>& stack = Stacks().padded_children;
  IM_ASSERT(!stack.empty() && "EndPaddedChild without BeginPaddedChild");
  OverlayScrollbar::End(stack.back());
  stack.pop_back();
  // Pops the item spacing, so the content must leave the style stack as it found it.
  ImGui::PopStyleVar();
  ImGui::EndChild();
}

void StripeRow() {
  std::vector<OverlayScrollbar>& stack = Stacks().padded_children;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // The record's window is cleared by End, so only the current window's own padded child counts.
  if (stack.empty() || stack.back().window != window) return;
  // Counts first, so rows 1 and 3 stay plain and rows 2 and 4 are filled. Each row must call this
  // exactly once, or the stripes shift.
  if (++stack.back().row_counter % 2 != 0) return;
  // The stripe starts at the cursor, so it has to be drawn before the row's items, which then lie
  // on top of it.
  const float top = window->DC.CursorPos.y;
  const ImRect& clip = window->InnerClipRect;
  window->DrawList->AddRectFilled(ImVec2(clip.Min.x, top),
                                  ImVec2(clip.Max.x, top + ImGui::GetFrameHeight()),
                                  ImGui::GetColorU32(ActivePalette().row_stripe));
}

bool BeginOverlayTable(
    const char* id, int columns, int flags, const ImVec2& outer_size, bool with_header) {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ActivePalette().child);
  // Only a table with a scroll flag opens an inner window that can take these flags.
  if ((flags & (ImGuiTableFlags_ScrollX | ImGuiTableFlags_ScrollY)) != 0) {
    // The only way to hand flags to the table's inner scrolling window.
    g.NextWindowData.HasFlags |= ImGuiNextWindowDataFlags_HasWindowFlags;
    g.NextWindowData.WindowFlags |= ImGuiWindowFlags_NoScrollbar;
  }
  flags |= ImGuiTableFlags_RowBg | ImGuiTableFlags_PadOuterX;
  // Removes these borders even if the caller asked for them; EndOverlayTable draws the outline
  // itself.
  flags &= ~(ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_BordersOuterH |
             ImGuiTableFlags_BordersOuterV);
  const bool visible = ImGui::BeginTable(id, columns, flags, outer_size);
  ImGui::PopStyleColor();
  // Nothing has been pushed on the stacks yet and the child colour is already popped, so this
  // return leaves nothing to undo.
  if (!visible) return false;
  ImGui::PushStyleColor(ImGuiCol_TableHeaderBg, ImVec4(0, 0, 0, 0));
  const float header_height = with_header ? ImGui::TableGetHeaderRowHeight() : 0.0f;
  AreaStacks& stacks = Stacks();
  OverlayScrollbar& bar = stacks.overlay_tables.emplace_back();
  bar.window = ImGui::GetCurrentWindow();
  bar.top_inset = header_height;
  stacks.table_header_heights.push_back(header_height);
  OverlayScrollbar::Begin(bar);
  return true;
}

void EndOverlayTable() {
  AreaStacks& stacks = Stacks();
  IM_ASSERT(!stacks.overlay_tables.empty() && "EndOverlayTable without BeginOverlayTable");
  ImGui::EndTable();
  ImGui::PopStyleColor();
  OverlayScrollbar::End(stacks.overlay_tables.back());
  stacks.overlay_tables.pop_back();
  const float header_height = stacks.table_header_heights.back();
  stacks.table_header_heights.pop_back();

  // The bar submits no item, so the last item is still the table and its rectangle is the outer
  // one.
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  const ImU32 colour = ImGui::GetColorU32(ImGuiCol_Border);
  // At least one pixel, so the outline stays visible in a style without child borders.
  const float thickness = std::max(style.ChildBorderSize, 1.0f);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  if (header_height > 0.0f) {
    draw->AddLine(ImVec2(min.x, min.y + header_height),
                  ImVec2(max.x, min.y + header_height),
                  colour,
                  thickness);
  }
  draw->AddRect(min, max, colour, style.ChildRounding, 0, thickness);
}

float FillHeight(const float& footer_height, float minimum) {
  // Three rows are kept free even before the footer has been measured. With 400 available, rows of
  // 30 and a spacing of 6, a footer of 150 leaves 244 and one of 40 leaves 304. A large minimum
  // can exceed the room there is.
  const float reserved = std::max(3.0f * ImGui::GetFrameHeightWithSpacing(), footer_height);
  const float height =
      ImGui::GetContentRegionAvail().y - reserved - ImGui::GetStyle().ItemSpacing.y;
  return std::max(height, minimum);
}

WidgetStorageSizes CurrentWidgetStorageSizes() {
  const AreaStacks& stacks = Stacks();
  // Capacities rather than sizes, since the sizes fall back to zero when the areas end.
  return {stacks.overlay_children.capacity(),
          stacks.padded_children.capacity(),
          stacks.overlay_tables.capacity(),
          PanelPoolSize()};
}

namespace detail {

bool BeginScrollArea(const char* id) { return BeginOverlayChild(id, ImVec2(0.0f, 0.0f)); }

void EndScrollArea(float& footer_height) {
  // Must be read while the child is still current. The position includes the scroll offset, so it
  // gives the full content height, less the spacing after the last item.
  const float used = ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y;
  // Only ever raised: content of 120 followed by content of 80 leaves 120, so the list above does
  // not jump.
  footer_height = std::max(footer_height, used);
  EndOverlayChild();
}

}  // namespace detail

}  // namespace quorvel
