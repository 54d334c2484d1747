// Collapsible panels whose body is filled behind their content: the header is drawn first on
// the front channel of the window's draw list, the body rectangle afterwards on the back
// channel once its height is known. One splitter per nesting depth is pooled for the run, so
// panels allocate nothing once the deepest nesting has been seen.
//
// Thread safety: GUI thread only, inside an ImGui frame.
#pragma once

#include <cstddef>

namespace quorvel {

struct Panel {
  bool open = false;
  int index = -1;  // the pooled background held, -1 for none
};

// A header (a leaf that stays open when not collapsible), with a tooltip (may be null).
Panel BeginPanel(const char* label,
                 const char* tooltip = nullptr,
                 bool open_by_default = true,
                 bool collapsible = true);
// The width a header's label has in the current window before the header cuts it: the row
// less the arrow of a collapsible header, or the padding of one that is not.
float PanelLabelWidth(bool collapsible = true);
// Fills the body behind the content drawn since the header; nothing for a closed panel.
void EndPanel(const Panel& panel);

// The pooled backgrounds held for the run (one per nesting depth seen).
std::size_t PanelPoolSize();

}  // namespace quorvel
