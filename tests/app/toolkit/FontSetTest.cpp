/*
 * Loads the UI fonts from the installed folder and from folders with files left out, and checks
 * which font file serves a character and what remains usable when loading fails. FontSet is one
 * instance shared by the tests, so each sets the folder and then calls Load, with a UiHarness
 * alive because the fonts go into ImGui's atlas. LinkFontsExcept builds the incomplete folders,
 * and ServingSource turns a glyph back into the number of the file it came from, which the tests
 * compare.
 */
#include "app/toolkit/FontSet.h"
#include "app/toolkit/Icons.h"
#include "support/CaseLabel.h"
#include "support/LogCapture.h"
#include "support/SetUpNeeds.h"
#include "support/TempDir.h"
#include "support/UiHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

namespace quorvel {
namespace {

using ::testing::HasSubstr;
using testing::LogCapture;
using testing::TempDir;
using testing::UiHarness;

const std::filesystem::path kFonts = QUORVEL_FONTS_DIR;

bool FontsInstalled() {
  return std::filesystem::exists(kFonts / "WantedSans-Regular.otf") &&
         std::filesystem::exists(kFonts / "NotoSansJP-Regular.otf");
}

#define REQUIRE_FONTS()          \
  QUORVEL_NEED(FontsInstalled(), \
               "the UI fonts are not installed in " << kFonts << ": run scripts/setup.sh")

// A font folder holding every installed font file but `left_out`.
void LinkFontsExcept(const std::filesystem::path& folder, const std::set<std::string>& left_out) {
  // Links leave the installed files untouched and cost no copying. A name in left_out that matches
  // no file has no effect.
  for (const auto& entry : std::filesystem::directory_iterator(kFonts)) {
    const std::string name = entry.path().filename().string();
    if (left_out.count(name) == 0) std::filesystem::create_symlink(entry.path(), folder / name);
  }
}

// The number of the source (1 to 6, in the order of FontSet's source table) that serves
// `code_point` in `font`; 0 when no source has it.
int ServingSource(ImFont* font, ImWchar code_point) {
  ImFontBaked* baked = font->GetFontBaked(font->LegacySize);
  // The plain lookup would return the fallback glyph for a missing character, which would then
  // look as if a source served it.
  const ImFontGlyph* glyph = baked->FindGlyphNoFallback(code_point);
  if (glyph == nullptr) return 0;
  const std::string name = font->Sources[glyph->SourceIdx]->Name;
  const char* const kPrefixes[] = {
      "WantedSans-", "Manrope-", "LINESeedJP-", "NotoSansJP-", "quorvel-icons", "fa-solid-900"};
  for (int i = 0; i < 6; ++i) {
    // rfind from position 0 tests for a prefix: a name starting with "NotoSansJP-" matches index 3
    // and gives 4. A glyph from a font with none of these prefixes gives -1, to keep it apart from
    // 0, no glyph.
    if (name.rfind(kPrefixes[i], 0) == 0) return i + 1;
  }
  return -1;
}

class FontSetTest : public ::testing::Test {
 protected:
  // The instance lives on after the test, so without this the next one could start with a folder
  // that belonged to this test's TempDir.
  void TearDown() override { FontSet::Instance().SetFolder(kFonts); }
  FontSet& fonts_ = FontSet::Instance();
};

// A character and the ServingSource number expected for it, the same in all three weights.
struct SourceCase {
  std::string label;
  ImWchar code_point;
  int source;
};

void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.label; }

class FontSourceTest : public FontSetTest, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(FontSourceTest, EachCodePointComesFromItsSourceInEveryWeight) {
  REQUIRE_FONTS();
  UiHarness ui;
  fonts_.SetFolder(kFonts);
  ASSERT_TRUE(fonts_.Load());
  // Each weight is a font of its own with its own sources, so a character can be right in one and
  // wrong in another.
  for (FontWeight weight : {FontWeight::Regular, FontWeight::Medium, FontWeight::Bold}) {
    ImFont* font = fonts_.Font(weight);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(ServingSource(font, GetParam().code_point), GetParam().source)
        << "weight " << static_cast<int>(weight);
  }
}

// The numbers name sources and are not a ranking: 'A' comes from 2, although source 1 is a text
// font too and serves the em dash. The Japanese rows expect 4, since the installed folder has no
// file for source 3.
const SourceCase kSourceCases[] = {
    {"LatinA", u'A', 2},
    {"LatinEAcute", u'é', 2},
    {"MiddleDot", u'·', 2},
    {"EmDash", u'—', 1},
    {"Hangul", u'가', 1},
    {"HangulJamo", 0x3131, 1},
    {"Digit", u'1', 2},
    // Manrope and Noto Sans JP have Cyrillic, but no source's ranges hold it.
    {"OutsideEveryRange", u'Ж', 0},
    {"HalfwidthKatakana", 0xFF71, 4},
    {"Hiragana", u'あ', 4},
    {"Kanji", u'日', 4},
    {"IdeographicComma", 0x3001, 4},
    {"OwnIcon", 0xE000, 5},
    {"LastOwnIcon", 0xE004, 5},
    {"FontAwesomePlay", 0xF04B, 6},
    {"FontAwesomeBone", 0xF5D7, 6},
};

INSTANTIATE_TEST_SUITE_P(CodePoints,
                         FontSourceTest,
                         ::testing::ValuesIn(kSourceCases),
                         testing::CaseLabel());

TEST_F(FontSetTest, EveryNamedIconExistsInItsFont) {
  REQUIRE_FONTS();
  UiHarness ui;
  fonts_.SetFolder(kFonts);
  ASSERT_TRUE(fonts_.Load());
  ImFont* font = fonts_.Font(FontWeight::Regular);
  for (const Icon& icon : kAllIcons) {
    // 0xE004 is the last of the project's own icons, so 0xE004 must come from source 5 and 0xF04B
    // from source 6.
    const int expected = icon.code_point <= 0xE004 ? 5 : 6;
    EXPECT_EQ(ServingSource(font, static_cast<ImWchar>(icon.code_point)), expected)
        << std::hex << static_cast<unsigned>(icon.code_point);
  }
}

TEST_F(FontSetTest, RegularIsTheAtlasFirstFontAndTheDefault) {
  REQUIRE_FONTS();
  UiHarness ui;
  fonts_.SetFolder(kFonts);
  ASSERT_TRUE(fonts_.Load());
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  // Three fonts, one for each weight, although each is put together from several files: the files
  // are merged and do not appear as fonts of their own. ImGui takes the first font as the default
  // when no other is set, so Regular has to be added first.
  ASSERT_EQ(atlas->Fonts.Size, 3);
  EXPECT_EQ(atlas->Fonts[0], fonts_.Font(FontWeight::Regular));
  EXPECT_FLOAT_EQ(fonts_.Font(FontWeight::Regular)->LegacySize, 14.0f);
  EXPECT_FLOAT_EQ(fonts_.Font(FontWeight::Medium)->LegacySize, 15.0f);
  EXPECT_FLOAT_EQ(fonts_.Font(FontWeight::Bold)->LegacySize, 20.0f);
  ui.Frame([&] {
    EXPECT_EQ(ImGui::GetFont(), fonts_.Font(FontWeight::Regular));
    // Push changes the font and its size together, and Pop must bring the former font back within
    // the same frame.
    fonts_.Push(FontWeight::Bold);
    EXPECT_EQ(ImGui::GetFont(), fonts_.Font(FontWeight::Bold));
    EXPECT_FLOAT_EQ(ImGui::GetFontSize(), 20.0f);
    ImGui::TextUnformatted("Quorvel");
    fonts_.Pop();
    EXPECT_EQ(ImGui::GetFont(), fonts_.Font(FontWeight::Regular));
  });
}

// Folders that lack required files: Load fails, logs each missing file by name, leaves no
// half-made font in the atlas, and Latin text still has glyphs.
struct MissingCase {
  // When all_files_missing is set the folder itself does not exist and left_out is not used.
  // weights_made counts the fonts that Load still leaves in place, and logged is a file name the
  // log must contain.
  std::string label;
  std::set<std::string> left_out;
  bool all_files_missing;
  int weights_made;
  std::string logged;
};

void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.label; }

class MissingFontTest : public FontSetTest, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(MissingFontTest, LoadFailsAndLatinTextKeepsItsGlyphs) {
  const MissingCase& c = GetParam();
  // The row without a folder needs no installed font, so it runs on machines that have none.
  if (!c.all_files_missing) REQUIRE_FONTS();
  TempDir dir;
  if (!c.all_files_missing) LinkFontsExcept(dir.path(), c.left_out);
  LogCapture log;
  UiHarness ui;
  // The "fonts" folder inside the temporary one is never created.
  fonts_.SetFolder(c.all_files_missing ? dir / "fonts" : dir.path());
  EXPECT_FALSE(fonts_.Load());
  int made = 0;
  for (FontWeight weight : {FontWeight::Regular, FontWeight::Medium, FontWeight::Bold}) {
    if (fonts_.Font(weight) != nullptr) ++made;
  }
  EXPECT_EQ(made, c.weights_made);
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  // The weights made, or ImGui's own font in place of a failed Regular; nothing half-made.
  EXPECT_EQ(atlas->Fonts.Size, std::max(made, 1));
  ImFont* first = atlas->Fonts[0];
  EXPECT_NE(first->GetFontBaked(13.0f)->FindGlyphNoFallback(u'A'), nullptr);
  EXPECT_THAT(log.Text(), HasSubstr(c.logged));
  // Drawing a whole frame shows that the atlas is still usable after the failed load, beyond the
  // single glyph looked up above.
  ui.Frame([] {
    ImGui::Begin("Fallback");
    ImGui::TextUnformatted("Latin text");
    ImGui::End();
  });
}

// Weights are made in the order Regular, Medium, Bold, and loading ends at the first that fails.
// Without the Medium file only Regular is made, though Bold's files are all there: 1. Without a
// Bold file the first two are made: 2. The icon files are needed by Regular already, so their loss
// leaves 0.
const MissingCase kMissingCases[] = {
    {"NoFontFolder", {}, true, 0, "WantedSans-Regular.otf"},
    {"NoManrope",
     {"Manrope-Regular.ttf", "Manrope-Medium.ttf", "Manrope-Bold.ttf"},
     false,
     0,
     "Manrope-Regular.ttf"},
    {"NoOwnIcons", {"quorvel-icons.otf"}, false, 0, "quorvel-icons.otf"},
    {"NoFontAwesome", {"fa-solid-900.otf"}, false, 0, "fa-solid-900.otf"},
    {"NoMediumWeight", {"WantedSans-Medium.otf"}, false, 1, "WantedSans-Medium.otf"},
    {"NoBoldWeight", {"Manrope-Bold.ttf"}, false, 2, "Manrope-Bold.ttf"},
};

INSTANTIATE_TEST_SUITE_P(Folders,
                         MissingFontTest,
                         ::testing::ValuesIn(kMissingCases),
                         testing::CaseLabel());

TEST_F(FontSetTest, PushingAMissingWeightKeepsTheCurrentFontAndStaysBalanced) {
  REQUIRE_FONTS();
  TempDir dir;
  LinkFontsExcept(dir.path(), {"WantedSans-Bold.otf"});
  UiHarness ui;
  fonts_.SetFolder(dir.path());
  ASSERT_FALSE(fonts_.Load());
  ASSERT_EQ(fonts_.Font(FontWeight::Bold), nullptr);
  ui.Frame([&] {
    // Medium is pushed first so that the current font is not the default; otherwise keeping the
    // current font and falling back to Regular would look the same.
    fonts_.Push(FontWeight::Medium);
    ImFont* before = ImGui::GetFont();
    const float size = ImGui::GetFontSize();
    // The missing weight must still take a place on the font stack. If it did not, the first Pop
    // would remove Medium, and the second would have nothing of this test's to remove.
    fonts_.Push(FontWeight::Bold);
    EXPECT_EQ(ImGui::GetFont(), before);
    EXPECT_FLOAT_EQ(ImGui::GetFontSize(), size);
    ImGui::TextUnformatted("Countdown");
    fonts_.Pop();
    EXPECT_EQ(ImGui::GetFont(), before);
    fonts_.Pop();
  });
}

// No LINE Seed JP package exists; Noto Sans JP under its name stands in for it, present for the
// Regular file name only (which Regular and Medium use).
TEST_F(FontSetTest, LineSeedServesJapaneseBeforeNotoWhereItsFileExists) {
  REQUIRE_FONTS();
  TempDir dir;
  LinkFontsExcept(dir.path(), {});
  std::filesystem::create_symlink(kFonts / "NotoSansJP-Regular.otf",
                                  dir / "LINESeedJP-Regular.ttf");
  UiHarness ui;
  fonts_.SetFolder(dir.path());
  ASSERT_TRUE(fonts_.Load());
  // Regular and Medium find the LINE Seed file and use it before Noto; Bold looks for another
  // file, which is absent, and goes on to source 4. 'A' stays with source 2 although the linked
  // file has Latin letters as well.
  EXPECT_EQ(ServingSource(fonts_.Font(FontWeight::Regular), u'あ'), 3);
  EXPECT_EQ(ServingSource(fonts_.Font(FontWeight::Medium), u'あ'), 3);
  EXPECT_EQ(ServingSource(fonts_.Font(FontWeight::Bold), u'あ'), 4);
  EXPECT_EQ(ServingSource(fonts_.Font(FontWeight::Regular), u'A'), 2);
}

TEST_F(FontSetTest, AnUnreadableJapaneseFontIsSkipped) {
  REQUIRE_FONTS();
  TempDir dir;
  LinkFontsExcept(dir.path(), {});
  // The file exists, so it is tried and not merely passed over. Load must still succeed, with Noto
  // serving the Japanese text.
  testing::WriteFile(dir / "LINESeedJP-Regular.ttf", "not a font");
  UiHarness ui;
  ui.ExpectFaults(true);  // ImGui reports the unreadable file through its assertion
  fonts_.SetFolder(dir.path());
  ASSERT_TRUE(fonts_.Load());
  EXPECT_FALSE(ui.TakeFaults().empty());
  EXPECT_EQ(ServingSource(fonts_.Font(FontWeight::Regular), u'あ'), 4);
}

TEST_F(FontSetTest, WithoutTheJapaneseFontsJapaneseHasNoGlyph) {
  REQUIRE_FONTS();
  TempDir dir;
  // Unlike the files in kMissingCases, this one is optional: Load returns true, Latin text is
  // unaffected, and Japanese characters simply have no source.
  LinkFontsExcept(dir.path(), {"NotoSansJP-Regular.otf"});
  UiHarness ui;
  fonts_.SetFolder(dir.path());
  ASSERT_TRUE(fonts_.Load());
  EXPECT_EQ(ServingSource(fonts_.Font(FontWeight::Regular), u'あ'), 0);
  EXPECT_EQ(ServingSource(fonts_.Font(FontWeight::Regular), u'A'), 2);
}

}  // namespace
}  // namespace quorvel
