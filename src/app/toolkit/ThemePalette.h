// The colours of one theme, from which the ImGui style is built (Theme.h) and which the
// application's own widgets, windows and the 3D scene read directly. Two constant palettes
// exist, dark and light. Colours are RGBA from 0 to 1.
//
// Thread safety: constant data, readable from any thread.
#pragma once

#include <imgui.h>

namespace quorvel {

struct ThemePalette {
  ImVec4 base;                  // bars and frames: title and menu bars, inactive tabs, dock space
  ImVec4 window;                // window background, selected tabs
  ImVec4 raised;                // popups, hovered frames and tabs, table headers
  ImVec4 frame_active;          // active frames
  ImVec4 button;                // buttons, scrollbar grab
  ImVec4 button_hovered;        // hovered buttons and scrollbar grab
  ImVec4 border;                // borders, separators, table borders
  ImVec4 child;                 // padded child areas and overlay tables
  ImVec4 panel_header;          // headers inside panels
  ImVec4 panel_header_hovered;  // hovered and pressed headers inside panels
  ImVec4 panel;                 // panel background
  ImVec4 row_stripe;            // alternate table rows
  ImVec4 accent;                // accent buttons, highlights, the selected camera in the scene
  ImVec4 accent_hovered;        // hovered accent buttons, hovered plots
  ImVec4 accent_strong;         // check marks, slider grabs, links, drop targets, nav cursor
  ImVec4 on_accent;             // text drawn on the accent colour
  float header_alpha;           // opacity of the accent in ImGui headers
  ImVec4 text;
  ImVec4 text_disabled;  // disabled text and hints; the overlay scrollbar
  ImVec4 error;
  ImVec4 warning;
  ImVec4 success;
  ImVec4 modal_dim;  // dimming behind modal windows
  ImVec4 scene_sky;
  ImVec4 scene_horizon;  // also the scene's clear colour
  ImVec4 scene_floor_light;
  ImVec4 scene_floor_dark;
  ImVec4 scene_camera;  // camera frustums
};

extern const ThemePalette kDarkPalette;
extern const ThemePalette kLightPalette;

}  // namespace quorvel
