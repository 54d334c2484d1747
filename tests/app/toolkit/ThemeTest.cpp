/*
 * Applies themes by id inside a UiHarness and reads back the palette, the name and the ImGui style
 * that result. The harness is built first in these tests, since the style belongs to an ImGui
 * context. The chosen theme and palette are read through free functions, so they are shared state,
 * and the parameterised tests that apply a theme put theme 0 back at their end. Recognising the
 * light theme by its text needs no harness.
 */
#include "app/toolkit/Theme.h"
#include "support/CaseLabel.h"
#include "support/UiHarness.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

using testing::UiHarness;

struct ThemeIdCase {
  std::string label;
  int id;
  bool light;
};

// googletest finds this by argument-dependent lookup, so it must stay in the struct's namespace;
// failures then print the label.
void PrintTo(const ThemeIdCase& c, std::ostream* os) { *os << c.label; }

class ThemeIdTest : public ::testing::TestWithParam<ThemeIdCase> {};

TEST_P(ThemeIdTest, ChoosesPaletteAndName) {
  UiHarness ui;
  ApplyTheme(GetParam().id);
  EXPECT_EQ(CurrentTheme(), GetParam().id);
  // The addresses are compared, so a copy of the palette would fail even with equal colours.
  EXPECT_EQ(&ActivePalette(), GetParam().light ? &kLightPalette : &kDarkPalette);
  EXPECT_STREQ(ThemeName(GetParam().id), GetParam().light ? "light" : "dark");
  const ImVec4 background = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
  EXPECT_EQ(background.x, ActivePalette().window.x);
  ApplyTheme(0);
}

// Id 1 alone gives the light palette; 2 and -1 fall back to dark, yet CurrentTheme() still returns
// them unchanged.
const ThemeIdCase kIdCases[] = {
    {"Light", 1, true},
    {"Dark", 0, false},
    {"Two", 2, false},
    {"Negative", -1, false},
};

INSTANTIATE_TEST_SUITE_P(Ids, ThemeIdTest, ::testing::ValuesIn(kIdCases), testing::CaseLabel());

struct ThemeTextCase {
  std::string label;
  std::string text;
  bool light;
};

void PrintTo(const ThemeTextCase& c, std::ostream* os) { *os << c.label; }

class IsLightThemeTest : public ::testing::TestWithParam<ThemeTextCase> {};

TEST_P(IsLightThemeTest, IsTrueOnlyForLight) {
  EXPECT_EQ(IsLightTheme(GetParam().text), GetParam().light);
}

const ThemeTextCase kTextCases[] = {
    {"Light", "light", true},
    {"Capitalised", "Light", false},
    {"TrailingSpace", "light ", false},
    {"Empty", "", false},
    {"Dark", "dark", false},
};

INSTANTIATE_TEST_SUITE_P(Texts,
                         IsLightThemeTest,
                         ::testing::ValuesIn(kTextCases),
                         testing::CaseLabel());

TEST(ThemeTest, ApplyingAgainScalesFromTheUnscaledSizes) {
  UiHarness ui;
  // The scale must be set before ApplyTheme reads it. A padding of 12 at 1.5 means 8 unscaled;
  // were each of the three calls to scale the last result, it would be 27.
  ImGui::GetStyle().FontScaleDpi = 1.5f;
  ApplyTheme(0);
  ApplyTheme(1);
  ApplyTheme(0);
  const ImGuiStyle& style = ImGui::GetStyle();
  EXPECT_FLOAT_EQ(style.FontScaleDpi, 1.5f);
  EXPECT_FLOAT_EQ(style.WindowPadding.x, 12.0f);
  EXPECT_FLOAT_EQ(style.FramePadding.x, 9.0f);
  EXPECT_FLOAT_EQ(style.ItemSpacing.y, 9.0f);
  EXPECT_FLOAT_EQ(style.ScrollbarSize, 12.0f);
  EXPECT_FLOAT_EQ(style.WindowRounding, 6.0f);
  // Frames still draw with the scaled style.
  ui.Frame([] {
    ImGui::Begin("Scaled");
    ImGui::Button("OK");
    ImGui::End();
  });
}

struct HeaderCase {
  std::string label;
  int id;
  float normal, hovered, active;
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.label; }

class HeaderAlphaTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderAlphaTest, HeadersAreTheAccentAtThePalettesAlphas) {
  UiHarness ui;
  ApplyTheme(GetParam().id);
  const ImVec4* colours = ImGui::GetStyle().Colors;
  const ImVec4 accent = ActivePalette().accent;
  for (ImGuiCol col : {ImGuiCol_Header, ImGuiCol_HeaderHovered, ImGuiCol_HeaderActive}) {
    EXPECT_EQ(colours[col].x, accent.x);
    EXPECT_EQ(colours[col].z, accent.z);
  }
  EXPECT_NEAR(colours[ImGuiCol_Header].w, GetParam().normal, 1e-6);
  EXPECT_NEAR(colours[ImGuiCol_HeaderHovered].w, GetParam().hovered, 1e-6);
  EXPECT_NEAR(colours[ImGuiCol_HeaderActive].w, GetParam().active, 1e-6);
  ApplyTheme(0);
}

// In both rows hovered and active are 1.4 and 1.8 times the normal alpha: 0.25 gives 0.35 and
// 0.45.
const HeaderCase kHeaderCases[] = {
    {"Dark", 0, 0.25f, 0.35f, 0.45f},
    {"Light", 1, 0.4f, 0.56f, 0.72f},
};

INSTANTIATE_TEST_SUITE_P(Themes,
                         HeaderAlphaTest,
                         ::testing::ValuesIn(kHeaderCases),
                         testing::CaseLabel());

}  // namespace
}  // namespace quorvel
