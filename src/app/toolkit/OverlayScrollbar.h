// A thin scrollbar drawn over the right edge of a scrolling area in place of Dear ImGui's own:
// half the scrollbar size at rest, widening to the full size while the mouse is near it or it
// is dragged. The record lives only between the begin and the end of its area; what must
// survive between frames (the grab offset of a drag, the hover amount) lives in the scrolling
// window's state storage under keys derived from the bar's id.
//
// Thread safety: GUI thread only, inside an ImGui frame.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

namespace quorvel {

struct OverlayScrollbar {
  ImGuiWindow* window = nullptr;  // the window that scrolls; not owned
  float top_inset = 0.0f;         // added to the top of the inner rectangle (a table's header)
  float right_extension = 0.0f;   // added to its right edge (the parent's padding)
  bool hovered = false;           // set by Begin
  int row_counter = 0;            // StripeRow's count inside padded children

  // Hit test and drag; called right after the area begins.
  static void Begin(OverlayScrollbar& bar);
  // Draws the bar once (when the window can scroll) and clears the record's window; called
  // before the area ends.
  static void End(OverlayScrollbar& bar);
};

// Fills `bar` for the current window (no right extension) and runs its begin step.
void BeginWindowScrollbar(OverlayScrollbar& bar, float top_inset);

// The geometry of a bar for its window, in screen pixels.
struct OverlayScrollbarGeometry {
  float right = 0.0f;
  float bottom = 0.0f;
  float track_top = 0.0f;
  float track_length = 0.0f;  // T
  float grab_length = 0.0f;   // G
  float grab_top = 0.0f;
};
OverlayScrollbarGeometry ComputeOverlayScrollbarGeometry(const OverlayScrollbar& bar);

// The id of "##overlay_scrollbar" within `window`; +1 keys the grab offset, +2 the hover amount.
ImGuiID OverlayScrollbarId(ImGuiWindow* window);

}  // namespace quorvel
