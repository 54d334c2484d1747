/*
 * Turns the mouse position into a scroll offset at the start of an area and paints the bar over
 * the content at its end. Begin does the hit test and the drag and writes window->Scroll; End
 * eases the width and draws. Both take their rectangle from ComputeOverlayScrollbarGeometry, so
 * the grab is hit where it is drawn for the same scroll state. The record carries the window, the
 * insets and the hover result from Begin to End, which must run in that order because End clears
 * the window.
 */
#include "app/toolkit/OverlayScrollbar.h"

#include "app/toolkit/Theme.h"
#include "app/toolkit/ThemePalette.h"

#include <algorithm>
#include <cmath>

namespace quorvel {
namespace {

bool CanScroll(const ImGuiWindow* window) { return window->ScrollMax.y > 0.0f; }

// Whether the mouse is over the bar's window, or over its parent when the bar reaches into the
// parent's padding.
bool MouseOverWindow(const OverlayScrollbar& bar, bool with_parent) {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  if (g.HoveredWindow == bar.window) return true;
  return with_parent && bar.window->ParentWindow != nullptr &&
         g.HoveredWindow == bar.window->ParentWindow;
}

ImU32 WithAlpha(const ImVec4& colour, float alpha) {
  return ImGui::GetColorU32(ImVec4(colour.x, colour.y, colour.z, alpha));
}

}  // namespace

ImGuiID OverlayScrollbarId(ImGuiWindow* window) { return window->GetID("##overlay_scrollbar"); }

OverlayScrollbarGeometry ComputeOverlayScrollbarGeometry(const OverlayScrollbar& bar) {
  const ImGuiWindow* window = bar.window;
  const float size = ImGui::GetStyle().ScrollbarSize;
  // The margin around the bar, rounded to whole pixels: a size of 8 gives 2.
  const float q = std::round(size / 4.0f);
  OverlayScrollbarGeometry geo;
  const float top = window->InnerRect.Min.y + bar.top_inset;
  geo.right = window->InnerRect.Max.x + bar.right_extension;
  geo.bottom = window->InnerRect.Max.y - q;
  geo.track_top = top + q;
  geo.track_length = geo.bottom - geo.track_top;
  // At least 1, so the division below has a positive divisor even for a window with no height and
  // nothing to scroll.
  const float visible = std::max(1.0f, window->InnerRect.GetHeight());
  const float max_scroll = window->ScrollMax.y;
  // The grab takes the visible share of the content: 200 visible with 600 more to scroll on a
  // track of 196 gives 196 * 200 / 800 = 49.
  geo.grab_length = geo.track_length * visible / (visible + max_scroll);
  geo.grab_length = std::max(geo.grab_length, 2.0f * ImGui::GetFontSize());
  // Must follow the minimum above: on a track shorter than two font sizes the track length wins
  // and the grab fills it.
  geo.grab_length = std::min(geo.grab_length, geo.track_length);
  const float fraction = max_scroll > 0.0f ? window->Scroll.y / max_scroll : 0.0f;
  // The grab travels only the track less its own length: with 196 and 49, half scrolled puts it
  // 73.5 below the track's top.
  geo.grab_top = geo.track_top + (geo.track_length - geo.grab_length) * fraction;
  return geo;
}

void OverlayScrollbar::Begin(OverlayScrollbar& bar) {
  // Cleared before the early returns, so End never widens the bar on a stale hover.
  bar.hovered = false;
  if (bar.window == nullptr) return;
  ImGuiContext& g = *ImGui::GetCurrentContext();
  ImGuiWindow* window = bar.window;
  const ImGuiID id = OverlayScrollbarId(window);
  if (!CanScroll(window)) {
    // A list that stopped scrolling must not keep a drag alive.
    if (g.ActiveId == id) ImGui::ClearActiveID();
    return;
  }
  const float size = g.Style.ScrollbarSize;
  const float q = std::round(size / 4.0f);
  const float h = std::round(size / 2.0f);
  const OverlayScrollbarGeometry geo = ComputeOverlayScrollbarGeometry(bar);
  const ImVec2 mouse = g.IO.MousePos;
  const bool over_window = MouseOverWindow(bar, bar.right_extension > 0.0f);
  // Wider than the resting bar: at size 8 the zone is 8 pixels, made of the margin of 2, the bar
  // of 4 and 2 more to its left.
  const bool in_zone = mouse.x >= geo.right - 2.0f * q - h && mouse.x < geo.right &&
                       mouse.y >= geo.track_top && mouse.y < geo.bottom;
  ImGuiStorage& storage = window->StateStorage;
  if (over_window && in_zone) {
    // While another item is active, such as a slider being dragged, the bar does not react.
    bar.hovered = g.ActiveId == 0 || g.ActiveId == id;
    if (bar.hovered) {
      // Claims the hover before the content is submitted, so items under the bar do not take the
      // same click.
      ImGui::SetHoveredID(id);
      if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
        ImGui::SetActiveID(id, window);
        ImGui::FocusWindow(window);
        const bool on_grab = mouse.y >= geo.grab_top && mouse.y <= geo.grab_top + geo.grab_length;
        // A press on the grab keeps the pressed point under the mouse; a press on the bare track
        // stores half the grab's length, so the drag step below centres the grab on the mouse in
        // this same frame.
        storage.SetFloat(id + 1, on_grab ? mouse.y - geo.grab_top : geo.grab_length / 2.0f);
      }
    }
  }
  // Tests only the active id, so a drag goes on when the mouse leaves the zone.
  if (g.ActiveId != id) return;
  // ImGui drops an active id that no item keeps alive during a frame.
  ImGui::KeepAliveID(id);
  if (g.IO.MouseDown[ImGuiMouseButton_Left]) {
    const float room = geo.track_length - geo.grab_length;
    // With no room the grab fills the track, and the division below would be by zero.
    if (room > 0.0f) {
      const float offset = storage.GetFloat(id + 1, 0.0f);
      // The inverse of the grab_top formula: track top 100, room 147, offset 10 and mouse 183.5
      // give 0.5. The clamp holds the list at its ends when the mouse goes past them.
      const float fraction = std::clamp((mouse.y - offset - geo.track_top) / room, 0.0f, 1.0f);
      // Set directly, as ImGui's own scrollbar does, so the new position holds in this frame.
      window->Scroll.y = fraction * window->ScrollMax.y;
    }
  } else {
    ImGui::ClearActiveID();
  }
}

void OverlayScrollbar::End(OverlayScrollbar& bar) {
  ImGuiWindow* window = bar.window;
  bar.window = nullptr;
  if (window == nullptr || !CanScroll(window)) return;
  ImGuiContext& g = *ImGui::GetCurrentContext();
  // A copy with the window put back, since the geometry and the mouse test read it and the
  // caller's record is already cleared.
  OverlayScrollbar drawn = bar;
  drawn.window = window;
  const ImGuiID id = OverlayScrollbarId(window);
  const bool active = g.ActiveId == id;

  ImGuiStorage& storage = window->StateStorage;
  const float target = (active || bar.hovered) ? 1.0f : 0.0f;
  float amount = storage.GetFloat(id + 2, 0.0f);
  // Covers a part of the remaining distance that grows with the frame time, about 0.23 at 60
  // frames a second. The cap at 1 keeps a long frame from overshooting.
  amount += (target - amount) * std::min(14.0f * g.IO.DeltaTime, 1.0f);
  // Without the snap the amount would only creep towards 0 and the faint track below would go on
  // being drawn.
  if (std::fabs(target - amount) < 0.01f) amount = target;
  storage.SetFloat(id + 2, amount);

  const float size = g.Style.ScrollbarSize;
  const float q = std::round(size / 4.0f);
  const float h = std::round(size / 2.0f);
  const float width = h + (size - h) * amount;
  const OverlayScrollbarGeometry geo = ComputeOverlayScrollbarGeometry(drawn);

  const bool into_parent = bar.right_extension > 0.0f && window->ParentWindow != nullptr;
  const ImRect clip = into_parent ? window->ParentWindow->Rect() : window->Rect();
  ImDrawList* draw = window->DrawList;
  // False means the rectangle is not intersected with the current clip, which would cut off a bar
  // lying in the parent's padding.
  draw->PushClipRect(clip.Min, clip.Max, false);
  const ImVec4& disabled = ActivePalette().text_disabled;
  const float left = geo.right - q - width;
  if (amount > 0.0f) {
    draw->AddRectFilled(ImVec2(left, geo.track_top),
                        ImVec2(geo.right - q, geo.bottom),
                        WithAlpha(disabled, 0.1f * amount),
                        width / 2.0f);
  }
  ImU32 grab_colour;
  if (active) {
    grab_colour = ImGui::GetColorU32(ActivePalette().accent_strong);
  } else {
    // The opacity is 0.30 at rest, 0.45 with the mouse over the window or its parent, and 0.80
    // once fully widened as well.
    const float over = MouseOverWindow(drawn, true) ? 0.15f : 0.0f;
    grab_colour = WithAlpha(disabled, 0.30f + over + 0.35f * amount);
  }
  draw->AddRectFilled(ImVec2(left, geo.grab_top),
                      ImVec2(geo.right - q, geo.grab_top + geo.grab_length),
                      grab_colour,
                      width / 2.0f);
  draw->PopClipRect();
}

void BeginWindowScrollbar(OverlayScrollbar& bar, float top_inset) {
  // Resets the whole record, so a reused one keeps no extension or row count from its last use.
  bar = OverlayScrollbar{};
  bar.window = ImGui::GetCurrentWindow();
  bar.top_inset = top_inset;
  OverlayScrollbar::Begin(bar);
}

}  // namespace quorvel
