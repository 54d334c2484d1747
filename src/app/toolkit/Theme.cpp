/*
 * Holds the number of the current theme and writes its palette and sizes into ImGui's global
 * style. ApplyTheme stores the number, builds a complete style and assigns it in one step, so it
 * needs a current ImGui context. Code that draws by hand asks ActivePalette, which chooses by the
 * same number, so its colours change together with ImGui's own widgets.
 */
#include "app/toolkit/Theme.h"

#include <atomic>
#include <initializer_list>

namespace quorvel {
namespace {

// Atomic, so another thread may read the number while ApplyTheme stores a new one.
std::atomic<int> g_theme{0};

// Every number other than 1 means dark, including ones out of range; ThemeName follows the same
// rule.
const ThemePalette& PaletteOf(int theme) { return theme == 1 ? kLightPalette : kDarkPalette; }

// Replaces the colour's alpha rather than multiplying it.
ImVec4 WithAlpha(const ImVec4& colour, float alpha) {
  return {colour.x, colour.y, colour.z, alpha};
}

void SetColours(ImGuiStyle& style, const ImVec4& colour, std::initializer_list<ImGuiCol> which) {
  for (ImGuiCol col : which) style.Colors[col] = colour;
}

// Gives each palette colour to the ImGui slots that share it. A slot missing from these lists
// keeps the colour of a newly constructed ImGuiStyle, whichever theme is chosen.
void SetPaletteColours(ImGuiStyle& style, const ThemePalette& p) {
  SetColours(
      style, p.text, {ImGuiCol_Text, ImGuiCol_InputTextCursor, ImGuiCol_NavWindowingHighlight});
  SetColours(style, p.text_disabled, {ImGuiCol_TextDisabled});
  SetColours(style, WithAlpha(p.text_disabled, 0.35f), {ImGuiCol_TreeLines});
  // A selected tab has the window's colour, so it looks joined to the content below it.
  SetColours(
      style, p.window, {ImGuiCol_WindowBg, ImGuiCol_TabSelected, ImGuiCol_TabDimmedSelected});
  SetColours(
      style,
      p.raised,
      {ImGuiCol_PopupBg, ImGuiCol_FrameBgHovered, ImGuiCol_TabHovered, ImGuiCol_TableHeaderBg});
  SetColours(style,
             p.base,
             {ImGuiCol_FrameBg,
              ImGuiCol_TitleBg,
              ImGuiCol_TitleBgActive,
              ImGuiCol_TitleBgCollapsed,
              ImGuiCol_MenuBarBg,
              ImGuiCol_Tab,
              ImGuiCol_TabDimmed,
              ImGuiCol_DockingEmptyBg});
  SetColours(style, p.frame_active, {ImGuiCol_FrameBgActive});
  SetColours(style, p.button, {ImGuiCol_Button, ImGuiCol_ScrollbarGrab});
  SetColours(style, p.button_hovered, {ImGuiCol_ButtonHovered, ImGuiCol_ScrollbarGrabHovered});
  SetColours(
      style,
      p.border,
      {ImGuiCol_Border, ImGuiCol_Separator, ImGuiCol_TableBorderStrong, ImGuiCol_TableBorderLight});
  SetColours(style,
             p.accent_strong,
             {ImGuiCol_ScrollbarGrabActive,
              ImGuiCol_CheckMark,
              ImGuiCol_SliderGrab,
              ImGuiCol_SliderGrabActive,
              ImGuiCol_SeparatorActive,
              ImGuiCol_TabSelectedOverline,
              ImGuiCol_PlotLines,
              ImGuiCol_TextLink,
              ImGuiCol_DragDropTarget,
              ImGuiCol_NavCursor});
  SetColours(style,
             p.accent,
             {ImGuiCol_SeparatorHovered, ImGuiCol_ResizeGripActive, ImGuiCol_PlotHistogram});
  SetColours(style, WithAlpha(p.accent, 0.4f), {ImGuiCol_ButtonActive});
  SetColours(style, WithAlpha(p.accent, p.header_alpha), {ImGuiCol_Header});
  // The three header states rise from one palette value: a header_alpha of 0.3 gives 0.3, 0.42
  // when hovered and 0.54 when active.
  SetColours(style, WithAlpha(p.accent, 1.4f * p.header_alpha), {ImGuiCol_HeaderHovered});
  SetColours(style, WithAlpha(p.accent, 1.8f * p.header_alpha), {ImGuiCol_HeaderActive});
  SetColours(style, WithAlpha(p.accent, 0.6f), {ImGuiCol_ResizeGripHovered});
  SetColours(style, WithAlpha(p.accent, 0.5f), {ImGuiCol_DockingPreview});
  SetColours(style, WithAlpha(p.accent, 0.45f), {ImGuiCol_TextSelectedBg});
  SetColours(style, p.accent_hovered, {ImGuiCol_PlotLinesHovered, ImGuiCol_PlotHistogramHovered});
  SetColours(style, p.row_stripe, {ImGuiCol_TableRowBgAlt});
  SetColours(style, p.modal_dim, {ImGuiCol_ModalWindowDimBg});
  SetColours(style, ImVec4(0.0f, 0.0f, 0.0f, 0.5f), {ImGuiCol_NavWindowingDimBg});
  // Fully transparent, so a plain child shows its parent's background. BeginPaddedChild and
  // BeginOverlayTable push their own child colour over this, and the unstriped table rows let it
  // through.
  SetColours(style,
             ImVec4(0.0f, 0.0f, 0.0f, 0.0f),
             {ImGuiCol_ChildBg,
              ImGuiCol_BorderShadow,
              ImGuiCol_ScrollbarBg,
              ImGuiCol_ResizeGrip,
              ImGuiCol_TabDimmedSelectedOverline,
              ImGuiCol_TableRowBg});
}

}  // namespace

void ApplyTheme(int theme) {
  g_theme.store(theme);
  // Read before the style is replaced, because a new ImGuiStyle starts without the current DPI
  // scale.
  const float dpi_scale = ImGui::GetStyle().FontScaleDpi;

  // Built from ImGui's defaults each time, so that applying a theme again does not compound
  // the DPI scaling of the sizes.
  ImGuiStyle style;
  style.WindowPadding = ImVec2(8, 8);
  style.WindowRounding = 4;
  style.WindowBorderSize = 1;
  style.ChildRounding = 4;
  style.ChildBorderSize = 1;
  style.PopupRounding = 4;
  style.PopupBorderSize = 1;
  style.FramePadding = ImVec2(6, 4);
  style.FrameRounding = 3;
  style.FrameBorderSize = 0;
  style.ItemSpacing = ImVec2(8, 6);
  style.ItemInnerSpacing = ImVec2(6, 4);
  // The overlay scrollbar takes its measures from this: 8 gives a margin of 2 and a resting width
  // of 4, and at a DPI scale of 1.5 the size of 12 gives 3 and 6.
  style.ScrollbarSize = 8;
  style.ScrollbarRounding = 10;
  style.GrabMinSize = 8;
  style.GrabRounding = 3;
  style.TabRounding = 3;
  style.TabBorderSize = 0;
  style.TabBarBorderSize = 1;
  style.TabBarOverlineSize = 2;
  style.DockingSeparatorSize = 2;
  style.AntiAliasedLines = true;
  style.AntiAliasedLinesUseTex = true;
  style.AntiAliasedFill = true;
  // Has to come after the sizes above, since it multiplies what is already set: at 1.5 the frame
  // padding of 6 by 4 becomes 9 by 6. It leaves FontScaleDpi alone, so that is put back by hand.
  style.ScaleAllSizes(dpi_scale);
  style.FontScaleDpi = dpi_scale;
  SetPaletteColours(style, PaletteOf(theme));
  // Overwrites the whole style, including fields changed elsewhere. Call it with no style colour
  // or variable pushed, as a later pop would bring back a value of the old theme.
  ImGui::GetStyle() = style;
}

// Chosen anew on each call, so a reference kept across ApplyTheme can still show the previous
// palette.
const ThemePalette& ActivePalette() { return PaletteOf(g_theme.load()); }

int CurrentTheme() { return g_theme.load(); }

// An exact match: "Light" or an empty text is not light, so a caller that tests only this ends up
// with dark.
bool IsLightTheme(std::string_view text) { return text == "light"; }

const char* ThemeName(int theme) { return theme == 1 ? "light" : "dark"; }

}  // namespace quorvel
