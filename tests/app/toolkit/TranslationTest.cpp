/*
 * Loads small JSON language files from a temporary folder and checks what the interface then
 * shows, which language is in force and what is logged. A test writes its files, calls
 * LoadLanguage with a code, and then looks texts up through Translate or FormatTranslated. The
 * folder, the current language and the list of languages are state shared by the process, so
 * setting the folder has to reset them between tests. A bad file costs the whole language, while a
 * bad entry costs just that entry.
 */
#include "app/toolkit/Translation.h"
#include "support/CaseLabel.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using ::testing::HasSubstr;
using testing::LogCapture;
using testing::TempDir;
using testing::WriteFile;

// Besides plain translations it holds members that must not act as one: two names starting with @,
// an empty key, an empty value and a number.
constexpr const char* kGerman = R"({
  "@language": "Deutsch",
  "@note": "Notiz",
  "": "Leer",
  "Cancel": "Abbrechen",
  "About": "Über",
  "Save": "",
  "Open": 3,
  "Cameras %d/%zu calibrated": "Kameras %d/%zu kalibriert"
})";

// A language folder of its own for each test; English again afterwards.
class TranslationTest : public ::testing::Test {
 protected:
  // Setting the folder also returns the language to English, which the tests that load nothing
  // rely on.
  void SetUp() override { SetLanguageFolder(dir_.path()); }
  // Runs while dir_ still exists, because googletest destroys the fixture, and with it the member,
  // after TearDown.
  void TearDown() override { SetLanguageFolder(dir_.path()); }
  void Write(const std::string& name, const std::string& content) {
    WriteFile(dir_ / name, content);
  }

  TempDir dir_;
};

struct TranslateCase {
  std::string label;
  std::string text;
  std::string shown;
};

void PrintTo(const TranslateCase& c, std::ostream* os) { *os << c.label; }

// WithParamInterface adds parameters to a fixture that already derives from ::testing::Test;
// TestWithParam would bring in a second Test base.
class TranslateTable : public TranslationTest,
                       public ::testing::WithParamInterface<TranslateCase> {};

TEST_P(TranslateTable, ShowsTheTranslationOfTheBaseWithTheSuffixUnchanged) {
  Write("de.json", kGerman);
  ASSERT_TRUE(LoadLanguage("de"));
  EXPECT_EQ(std::string(Translate(GetParam().text.c_str())), GetParam().shown);
}

// The text splits at its first "##": "Cancel##a##b" looks up "Cancel" and gets "##a##b" back on
// the end. "##status_bar" has an empty base and stays as it is, although the file has an entry for
// the empty key. A single "#" is too short to split.
const TranslateCase kTranslateCases[] = {
    {"WholeText", "Cancel", "Abbrechen"},
    {"WidgetId", "Cancel##dialog", "Abbrechen##dialog"},
    {"PopupId", "About###about", "Über###about"},
    {"SplitsAtTheFirstHashPair", "Cancel##a##b", "Abbrechen##a##b"},
    {"OnlyAnIdentifier", "##status_bar", "##status_bar"},
    {"AtKeyIsNoTranslation", "@note", "@note"},
    {"LanguageNameIsNoTranslation", "@language", "@language"},
    {"EmptyValueKeepsEnglish", "Save", "Save"},
    {"NonStringValueKeepsEnglish", "Open##file", "Open##file"},
    {"Untranslated", "Quit", "Quit"},
    {"OneCharacter", "#", "#"},
    {"PrintfPattern", "Cameras %d/%zu calibrated", "Kameras %d/%zu kalibriert"},
};

INSTANTIATE_TEST_SUITE_P(Texts,
                         TranslateTable,
                         ::testing::ValuesIn(kTranslateCases),
                         testing::CaseLabel());

TEST_F(TranslationTest, EnglishReturnsTheArgumentItself) {
  const char* text = "Cancel";
  // Both sides are const char*, so this compares addresses: in English the caller's own pointer
  // comes back, with no copy.
  EXPECT_EQ(Translate(text), text);
  EXPECT_EQ(CurrentLanguage(), "en");
}

TEST_F(TranslationTest, EqualTextsFromDifferentBuffersShareOneCachedString) {
  Write("de.json", kGerman);
  ASSERT_TRUE(LoadLanguage("de"));
  const std::string first = "Quit##menu";
  const std::string second = "Quit##menu";
  const char* shown = Translate(first.c_str());
  // With a language loaded, even an untranslated text comes back from storage other than the
  // caller's buffer. The second lookup, from another buffer with equal characters, must give the
  // same pointer, so the cache goes by content and not by address.
  EXPECT_NE(shown, first.c_str());
  EXPECT_EQ(Translate(second.c_str()), shown);
}

TEST_F(TranslationTest, ALanguageWhoseMembersAreAllSkippedBehavesAsEnglish) {
  Write("xx.json", R"({"@language": "Nothing", "Save": "", "Open": null})");
  ASSERT_TRUE(LoadLanguage("xx"));
  EXPECT_EQ(CurrentLanguage(), "xx");
  const char* text = "Save";
  // The load succeeds and "xx" is the current language, but no usable entry is left, so the
  // argument's own pointer is returned just as in English.
  EXPECT_EQ(Translate(text), text);
}

TEST_F(TranslationTest, EnglishReadsNoFileEvenWhenOneExists) {
  Write("en.json", R"({"Cancel": "Nope"})");
  EXPECT_TRUE(LoadLanguage("en"));
  EXPECT_STREQ(Translate("Cancel"), "Cancel");
}

TEST_F(TranslationTest, FormatTranslatedFormatsTheTranslatedPattern) {
  Write("de.json", R"({"Processing {}": "Verarbeite {}"})");
  ASSERT_TRUE(LoadLanguage("de"));
  // The lookup uses the pattern, before the argument is put in; "Processing T001" would match no
  // key.
  EXPECT_EQ(FormatTranslated("Processing {}", "T001"), "Verarbeite T001");
}

// Files that must not take effect: each leaves the interface in English, logs a warning that
// names what was refused, and never throws.
struct HostileCase {
  std::string label;
  std::string file_name;  // empty: no file
  std::string content;
  std::string code;
  bool loads;  // the language is in force afterwards (with the entry dropped)
  std::string key;
  std::string warning;  // part of the warning line
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.label; }

class HostileLanguageFile : public TranslationTest,
                            public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileLanguageFile, IsRefusedWithAWarningAndEnglishStays) {
  const HostileCase& c = GetParam();
  if (!c.file_name.empty()) Write(c.file_name, c.content);
  // The capture has to exist before the load, or the warning would be missed.
  LogCapture log;
  // Starts as false so that, if the load throws, the later checks still read a defined value.
  bool loaded = false;
  EXPECT_NO_THROW(loaded = LoadLanguage(c.code));
  EXPECT_EQ(loaded, c.loads);
  EXPECT_EQ(CurrentLanguage(), c.loads ? c.code : "en");
  if (!c.key.empty()) {
    EXPECT_STREQ(Translate(c.key.c_str()), c.key.c_str());
  }
  EXPECT_THAT(log.Text(), HasSubstr(c.warning));
}

// The first three rows load the language and drop one entry: a translated pattern receives the
// arguments meant for the English one, so "%s" in place of "%d" would read an integer as a
// pointer. In the other rows the whole language is refused. Codes are matched by case, so "DE"
// fails although de.json is there, and a code with a slash is refused rather than followed as a
// path.
const HostileCase kHostileCases[] = {
    {"PrintfConversionsDiffer",
     "de.json",
     R"({"Cameras %d/%zu calibrated": "%s%s%n"})",
     "de",
     true,
     "Cameras %d/%zu calibrated",
     "ignoring the translation of 'Cameras %d/%zu calibrated' in \""},
    {"MoreFormatFields",
     "de.json",
     R"({"Processing {}": "{} {} {}"})",
     "de",
     true,
     "Processing {}",
     "ignoring the translation of 'Processing {}' in \""},
    {"NumberSpecForText",
     "de.json",
     R"({"Name: {}": "Name: {:d}"})",
     "de",
     true,
     "Name: {}",
     "de.json\": its placeholders differ"},
    {"CodeLeavesTheFolder", "", "", "../x", false, "Cancel", "[i18n] cannot read language '../x'"},
    {"CodeNamesASubfolder", "", "", "a/b", false, "Cancel", "[i18n] cannot read language 'a/b'"},
    {"MissingFile", "", "", "fr", false, "Cancel", "[i18n] cannot read language 'fr'"},
    {"UpperCaseCodeSeeksUpperCaseFile",
     "de.json",
     R"({"Cancel": "Abbrechen"})",
     "DE",
     false,
     "Cancel",
     "[i18n] cannot read language 'DE'"},
    {"InvalidJson",
     "de.json",
     R"({"Cancel": "Abbrechen",)",
     "de",
     false,
     "Cancel",
     "[i18n] cannot read language 'de'"},
    {"Array", "de.json", R"(["Cancel", "Abbrechen"])", "de", false, "Cancel", "cannot read"},
    {"InvalidUtf8",
     "de.json",
     "{\"Cancel\": \"Abb\xff\"}",
     "de",
     false,
     "Cancel",
     "[i18n] cannot read language 'de'"},
};

INSTANTIATE_TEST_SUITE_P(Files,
                         HostileLanguageFile,
                         ::testing::ValuesIn(kHostileCases),
                         testing::CaseLabel());

// Three fields for one argument, or {:d} for a string, would fail when formatted. Since such
// entries are dropped at load, the call falls back to the English pattern and still puts its
// argument in.
TEST_F(TranslationTest, ADroppedPatternFormatsInEnglish) {
  Write("de.json", R"({"Processing {}": "{} {} {}", "Name: {}": "Name: {:d}"})");
  ASSERT_TRUE(LoadLanguage("de"));
  EXPECT_EQ(FormatTranslated("Processing {}", "T001"), "Processing T001");
  EXPECT_EQ(FormatTranslated("Name: {}", "Ann"), "Name: Ann");
}

// A failed load does not keep the language that was in force before it: German is gone once "fr"
// cannot be read.
TEST_F(TranslationTest, AFailedLoadAfterAGoodOneReturnsToEnglish) {
  Write("de.json", kGerman);
  ASSERT_TRUE(LoadLanguage("de"));
  EXPECT_FALSE(LoadLanguage("fr"));
  EXPECT_EQ(CurrentLanguage(), "en");
  EXPECT_STREQ(Translate("Cancel"), "Cancel");
}

TEST_F(TranslationTest, ListsEnglishFirstThenEveryFileHoldingAnObject) {
  Write("de.json", kGerman);
  Write("ko.json", R"({"Cancel": "취소"})");                 // no display name: its code
  Write("ja.json", R"({"@language": 5})");                   // not a string: its code
  Write("en.json", R"j({"@language": "English (file)"})j");  // a second "en" entry
  Write("fr.JSON", R"({"@language": "Français"})");          // extension case differs
  Write("bad.json", "{");                                    // not JSON
  Write("list.json", "[1, 2]");                              // no object
  Write("notes.txt", R"({"@language": "Notes"})");
  // A map, because the order after the first entry is not part of the check. The built-in English
  // is checked on its own and skipped in the loop, so that it does not hide the "en" that comes
  // from the file.
  std::map<std::string, std::string> listed;
  const auto& languages = AvailableLanguages();
  ASSERT_FALSE(languages.empty());
  EXPECT_EQ(languages.front(), (std::pair<std::string, std::string>("en", "English")));
  for (size_t i = 1; i < languages.size(); ++i) listed.emplace(languages[i]);
  EXPECT_EQ(listed,
            (std::map<std::string, std::string>{
                {"de", "Deutsch"}, {"en", "English (file)"}, {"ja", "ja"}, {"ko", "ko"}}));
  // The map would swallow a repeated code, so the count is checked too: built-in English plus de,
  // en, ja and ko makes 5.
  EXPECT_EQ(languages.size(), 5u);
}

// A file added after the first call does not appear, because the second call returns the list
// already built for this folder.
TEST_F(TranslationTest, TheListIsBuiltOncePerRun) {
  Write("de.json", kGerman);
  const size_t before = AvailableLanguages().size();
  Write("it.json", R"({"@language": "Italiano"})");
  EXPECT_EQ(AvailableLanguages().size(), before);
}

// Uses no fixture, as it wants a folder that does not exist. A missing folder is no error: the
// built-in English entry remains.
TEST(TranslationFolderTest, AMissingFolderListsEnglishOnly) {
  SetLanguageFolder("/nonexistent/quorvel/lang");
  ASSERT_EQ(AvailableLanguages().size(), 1u);
  EXPECT_EQ(AvailableLanguages().front().first, "en");
}

}  // namespace
}  // namespace quorvel
