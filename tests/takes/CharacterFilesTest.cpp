/*
 * Exercises the JSON files that hold a project's characters, one per file in its characters
 * folder. Listing tests lay out files and compare the sorted result and the error texts, with and
 * without a caller's error list. Other tests save, remove and build paths, and check that an id or
 * rig that is not a plain file name is refused before anything on disk changes. The last group
 * turns display names into free ids, which the path function must then accept.
 */
#include "support/CaseLabel.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/Thrown.h"
#include "takes/CharacterFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ReadFile;
using testing::TempDir;
using testing::Thrown;
using testing::WriteFile;

// One characters folder laid out as files, and what listing it gives.
struct ListingCase {
  std::string label;
  // The name may have any extension, as some cases check which files are passed over.
  std::vector<std::pair<std::string, std::string>> files;  // name in characters/, content
  // In the order the listing must return, because the vectors are compared element by element.
  std::vector<CharacterInfo> listed;
  // Has to be in sorted order, since the test sorts only the errors it received.
  std::vector<std::string> errors;  // without "<folder>/"
};

void PrintTo(const ListingCase& c, std::ostream* os) { *os << c.label; }

class CharacterListingTest : public ::testing::TestWithParam<ListingCase> {};

TEST_P(CharacterListingTest, ListsTheReadableFilesAndNamesTheOthers) {
  TempDir dir;
  for (const auto& [name, content] : GetParam().files)
    WriteFile(dir / "characters" / name, content);
  // Must exist before the first listing, because the counts below cover both calls.
  testing::LogCapture log;
  std::vector<std::string> errors;
  EXPECT_EQ(LoadProjectCharacters(dir.path(), &errors), GetParam().listed);
  std::vector<std::string> expected_errors;
  for (const std::string& e : GetParam().errors) {
    expected_errors.push_back((dir.path() / "characters").string() + "/" + e);
  }
  // A directory is read in no particular order, so the errors are sorted before they are compared.
  std::sort(errors.begin(), errors.end());
  EXPECT_EQ(errors, expected_errors);
  // Given a list, the caller says what could not be read; without one, each file is logged.
  for (const std::string& e : expected_errors) {
    EXPECT_EQ(log.Count("warning|[config] cannot read character " + e), 0) << log.Text();
  }
  // The same folder again without a list. Each count goes from 0 to 1, which proves that the
  // warning came from this call.
  EXPECT_EQ(LoadProjectCharacters(dir.path()), GetParam().listed);
  for (const std::string& e : expected_errors) {
    EXPECT_EQ(log.Count("warning|[config] cannot read character " + e), 1) << log.Text();
  }
}

// Builds the text of a character file. The id goes through the JSON writer, so quotes, backslashes
// and NUL bytes are escaped. The extra text is pasted in raw and must start with a comma, as in ,
// "name": "One".
std::string File(const std::string& id, const std::string& more = "") {
  return R"({"format_version": "quorvel-character/1", "id": )" + json(id).dump() + more + "}";
}

// Upper case sorts before lower case by byte value, so "Zed" precedes both "zed", which are then
// ordered by id. The two files with the same id have equal content, so the result does not depend
// on which is read first. A colon alone is allowed, as in take:2, but C:x is refused because it
// starts like a drive. In NotJson the parser itself supplies the expected text, and b.json is
// still listed after a.json failed.
const ListingCase kListings[] = {
    {"NameDefaultsToIdRigToEmpty", {{"a.json", File("a")}}, {{"a", "a", ""}}, {}},
    {"MissingTag",
     {{"a.json", R"({"id": "a"})"}},
     {},
     {"a.json: not a character of this version (quorvel-character/1)"}},
    {"OtherTag",
     {{"a.json", R"({"format_version": "quorvel-character/2", "id": "a"})"}},
     {},
     {"a.json: not a character of this version (quorvel-character/1)"}},
    {"EmptyId", {{"a.json", File("")}}, {}, {"a.json: a character with no id"}},
    {"OtherExtensionsAreNotRead",
     {{"a.JSON", File("a")}, {"b.txt", File("b")}, {"c.json.bak", File("c")}},
     {},
     {}},
    {"IdFromTheContentAndDuplicatesKept",
     {{"x.json", File("same", R"(, "name": "One")")},
      {"y.json", File("same", R"(, "name": "One")")}},
     {{"same", "One", ""}, {"same", "One", ""}},
     {}},
    {"ByteWiseSortByNameThenId",
     {{"1.json", File("b", R"(, "name": "zed")")},
      {"2.json", File("c", R"(, "name": "Zed", "rig": "Zr")")},
      {"3.json", File("a", R"(, "name": "zed")")}},
     {{"c", "Zed", "Zr"}, {"a", "zed", ""}, {"b", "zed", ""}},
     {}},
    {"IdUpNotAllowed",
     {{"a.json", File("..")}},
     {},
     {"a.json: character id is not a plain file name: .."}},
    {"IdWithSlash",
     {{"a.json", File("../x")}},
     {},
     {"a.json: character id is not a plain file name: ../x"}},
    {"IdWithBackslash",
     {{"a.json", File("a\\b")}},
     {},
     {"a.json: character id is not a plain file name: a\\b"}},
    {"IdWithDrive",
     {{"a.json", File("C:x")}},
     {},
     {"a.json: character id is not a plain file name: C:x"}},
    {"IdWithColonInside", {{"a.json", File("take:2")}}, {{"take:2", "take:2", ""}}, {}},
    {"RigWithSlash",
     {{"a.json", File("a", R"(, "rig": "../../evil")")}},
     {},
     {"a.json: character rig is not a plain file name: ../../evil"}},
    {"IdNotAString",
     {{"a.json", R"({"format_version": "quorvel-character/1", "id": 3})"}},
     {},
     {"a.json: [json.exception.type_error.302] type must be string, but is number"}},
    {"NotJson",
     {{"a.json", "{"}, {"b.json", File("b")}},
     {{"b", "b", ""}},
     {"a.json: " + Thrown([] { [[maybe_unused]] const json parsed = json::parse("{"); })}},
};

INSTANTIATE_TEST_SUITE_P(Files,
                         CharacterListingTest,
                         ::testing::ValuesIn(kListings),
                         testing::CaseLabel());

// A project without the folder simply has no characters, so this is not an error.
TEST(CharacterFilesTest, AMissingFolderListsNothing) {
  TempDir dir;
  EXPECT_TRUE(LoadProjectCharacters(dir / "nowhere").empty());
}

TEST(CharacterFilesTest, AnIdWithANulIsRefused) {
  TempDir dir;
  // The length has to be given, or the string would end at the NUL and be the harmless id "a".
  const std::string id("a\0b", 3);
  std::vector<std::string> errors;
  WriteFile(dir / "characters" / "a.json", File(id));
  EXPECT_TRUE(LoadProjectCharacters(dir.path(), &errors).empty());
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_THROW(CharacterFilePath(dir.path(), id), std::invalid_argument);
}

// Pins the exact text: two-space indent, sorted keys and a closing line feed. The id, space
// included, becomes the file name.
TEST(CharacterFilesTest, SaveWritesTheDocumentAndRoundTrips) {
  TempDir dir;
  const CharacterInfo character{"hero one", "Hero", "HeroRig"};
  SaveCharacterFile(dir.path(), character);
  EXPECT_EQ(ReadFile(dir / "characters" / "hero one.json"),
            "{\n  \"format_version\": \"quorvel-character/1\",\n  \"id\": \"hero one\",\n"
            "  \"name\": \"Hero\",\n  \"rig\": \"HeroRig\"\n}\n");
  EXPECT_EQ(LoadProjectCharacters(dir.path()), std::vector<CharacterInfo>{character});
  RemoveCharacterFile(dir.path(), "hero one");
  EXPECT_FALSE(fs::exists(dir / "characters" / "hero one.json"));
  RemoveCharacterFile(dir.path(), "default");  // no file: nothing happens
}

// The id comes from the content and not from the file name, so saving creates new.json and does
// not touch old.json. Both files then carry the id "new".
TEST(CharacterFilesTest, SavingUnderTheIdLeavesAFileOfAnotherName) {
  TempDir dir;
  WriteFile(dir / "characters" / "old.json", File("new"));
  const std::vector<CharacterInfo> listed = LoadProjectCharacters(dir.path());
  ASSERT_EQ(listed.size(), 1u);
  SaveCharacterFile(dir.path(), listed[0]);
  EXPECT_TRUE(fs::exists(dir / "characters" / "old.json"));
  EXPECT_TRUE(fs::exists(dir / "characters" / "new.json"));
}

struct HostileCase {
  std::string label;
  CharacterInfo character;
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.label; }

class HostileCharacterTest : public ::testing::TestWithParam<HostileCase> {};

// Each refused character has either a bad id or a bad rig, and saving must throw for both.
TEST_P(HostileCharacterTest, NeverReachesAPath) {
  TempDir dir;
  // The project lies one level down, so that paths leading out of it still end inside the
  // temporary folder, where the test can check them.
  const fs::path project = dir / "project";
  fs::create_directories(project / "characters");
  // These two files stand where an id such as ../x could lead. They must keep their content
  // through the save and the removal.
  WriteFile(dir / "x.json", "keep");
  WriteFile(project / "x.json", "keep");
  const CharacterInfo& c = GetParam().character;
  EXPECT_THROW(SaveCharacterFile(project, c), std::invalid_argument);
  // The cases with id "ok" have only a bad rig. Path and removal take nothing but the id, so they
  // would have no reason to throw.
  if (c.id != "ok") {
    EXPECT_THROW(CharacterFilePath(project, c.id), std::invalid_argument);
    EXPECT_THROW(RemoveCharacterFile(project, c.id), std::invalid_argument);
  }
  EXPECT_EQ(ReadFile(dir / "x.json"), "keep");
  EXPECT_EQ(ReadFile(project / "x.json"), "keep");
  EXPECT_TRUE(fs::is_empty(project / "characters"));
}

const HostileCase kHostile[] = {
    {"EmptyId", {"", "n", ""}},
    {"Dot", {".", "n", ""}},
    {"DotDot", {"..", "n", ""}},
    {"Parent", {"../x", "n", ""}},
    {"Backslash", {"a\\b", "n", ""}},
    {"Drive", {"C:x", "n", ""}},
    {"Nul", {std::string("a\0b", 3), "n", ""}},
    {"RigDotDot", {"ok", "n", ".."}},
    {"RigParent", {"ok", "n", "../x"}},
    {"RigDrive", {"ok", "n", "C:x"}},
};

INSTANTIATE_TEST_SUITE_P(Ids,
                         HostileCharacterTest,
                         ::testing::ValuesIn(kHostile),
                         testing::CaseLabel());

TEST(CharacterFilesTest, BuiltinCharacters) {
  EXPECT_EQ(BuiltinCharacters(),
            (std::vector<CharacterInfo>{{"default", "Quor", ""}, {"quorl", "Quorl", "Quorl"}}));
}

struct IdCase {
  std::string label;
  std::string name;
  // Ids already taken, apart from the built-in ones, which the function avoids by itself.
  std::vector<std::string> used;
  std::string id;
};

void PrintTo(const IdCase& c, std::ostream* os) { *os << c.label; }

class MakeCharacterIdTest : public ::testing::TestWithParam<IdCase> {};

TEST_P(MakeCharacterIdTest, MakesAFreePlainId) {
  const std::string id = MakeCharacterId(GetParam().name, GetParam().used);
  EXPECT_EQ(id, GetParam().id);
  // Only the path is built here, so the folder "p" need not exist.
  EXPECT_NO_THROW(CharacterFilePath("p", id));
}

// A forbidden character or control byte becomes one underscore, so nine of them give nine
// underscores. Names that cannot be a file name, such as "" and "..", fall back to "character". A
// taken id gets a number starting at 2: with hero and hero_2 in use the result is hero_3. The
// built-in ids default and quorl count as taken even with an empty list, but the comparison minds
// the case.
const IdCase kIds[] = {
    {"SpacesKept", "My Hero", {}, "My Hero"},
    {"ColonAndSlash", "a:b/c", {}, "a_b_c"},
    {"AllForbidden", "\"*/:<>?\\|", {}, "_________"},
    {"ControlBytes", std::string("a\tb\0c", 5), {}, "a_b_c"},
    {"Utf8Kept", "H\xc3\xa9ro.v2", {}, "H\xc3\xa9ro.v2"},
    {"Empty", "", {}, "character"},
    {"Dot", ".", {}, "character"},
    {"DotDot", "..", {}, "character"},
    {"Reserved", "default", {}, "default_2"},
    {"ReservedQuorl", "quorl", {}, "quorl_2"},
    {"OtherCaseIsNotReserved", "Default", {}, "Default"},
    {"InUseTwice", "hero", {"hero", "hero_2"}, "hero_3"},
    {"EmptyInUse", "", {"character"}, "character_2"},
};

INSTANTIATE_TEST_SUITE_P(Names,
                         MakeCharacterIdTest,
                         ::testing::ValuesIn(kIds),
                         testing::CaseLabel());

}  // namespace
}  // namespace quorvel
