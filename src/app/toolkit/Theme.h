// The current theme (0 dark, 1 light; any other id means dark) and the ImGui style built from
// its palette. The theme is stored in the user settings as "dark" or "light".
//
// Thread safety: ApplyTheme runs on the GUI thread (it replaces the current ImGui context's
// style). The current id is atomic, so ActivePalette and CurrentTheme may be read anywhere.
#pragma once

#include "app/toolkit/ThemePalette.h"

#include <string_view>

namespace quorvel {

// Makes `theme` current and replaces the ImGui style with one built from its palette. Sizes are
// scaled from their unscaled values by the style's DPI font scale, which is kept.
void ApplyTheme(int theme);

// The palette of the current theme.
const ThemePalette& ActivePalette();

// The current theme id; 0 (dark) until ApplyTheme.
int CurrentTheme();

// True exactly when `text` is "light".
bool IsLightTheme(std::string_view text);

// "light" for 1, "dark" for every other id.
const char* ThemeName(int theme);

}  // namespace quorvel
