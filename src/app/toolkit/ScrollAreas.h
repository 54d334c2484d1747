// Scrolling areas with the overlay scrollbar: overlay children, padded children with striped
// rows and overlay tables, and the split of a window into a list above a detail area. Each
// begin pushes a record on a process-wide stack and its end takes the top one, so begins and
// ends must pair and nest; the stacks keep their storage from frame to frame.
//
// Thread safety: GUI thread only, inside an ImGui frame.
#pragma once

#include <imgui.h>

#include <cstddef>

namespace quorvel {

// A child window without ImGui's scrollbar, with an overlay scrollbar that may sit in the
// parent's right padding. EndOverlayChild is called whatever the begin returned.
bool BeginOverlayChild(const char* id, const ImVec2& size);
void EndOverlayChild();

// A bordered child in the `child` colour with half the window padding, no vertical item
// spacing and an overlay scrollbar; a height of 0 fits the content. EndPaddedChild is called
// whatever the begin returned.
bool BeginPaddedChild(const char* id, float height, float width = 0.0f);
void EndPaddedChild();
// The height a padded child takes for `content_height` of content: its padding and borders
// added.
float PaddedChildHeight(float content_height);
// Inside a padded child, fills every second row (one frame high) in `row_stripe`.
void StripeRow();

// A table with row backgrounds, no inner or outer horizontal borders, a transparent header
// row, a single outline and an overlay scrollbar below the header. EndOverlayTable only after a
// begin that returned true.
bool BeginOverlayTable(
    const char* id, int columns, int flags, const ImVec2& outer_size, bool with_header);
void EndOverlayTable();

// The height left for a list above a footer of `footer_height`, never below `minimum`.
float FillHeight(const float& footer_height, float minimum);

// An overlay child over the rest of the window that runs `content`, then raises
// `footer_height` to the height the content needed.
template <typename Content>
void ScrollArea(float& footer_height, const char* id, Content&& content);

// Storage held by the stacks and the panel pool, for checking that it stops growing.
struct WidgetStorageSizes {
  std::size_t overlay_children = 0;
  std::size_t padded_children = 0;
  std::size_t overlay_tables = 0;
  std::size_t panel_pool = 0;
  bool operator==(const WidgetStorageSizes&) const = default;
};
WidgetStorageSizes CurrentWidgetStorageSizes();

namespace detail {
bool BeginScrollArea(const char* id);
void EndScrollArea(float& footer_height);
}  // namespace detail

template <typename Content>
void ScrollArea(float& footer_height, const char* id, Content&& content) {
  if (detail::BeginScrollArea(id)) content();
  detail::EndScrollArea(footer_height);
}

}  // namespace quorvel
