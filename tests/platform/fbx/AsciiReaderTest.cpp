/*
 * Checks that text FBX files turn into the right record tree and that damaged ones are refused.
 * Installed model files, named in a parameter table, are parsed whole and compared with known
 * versions and object counts, while short inline texts pin down how single values, arrays and
 * versions are read. A second table pairs malformed texts with fragments the error message must
 * contain, and a last test cuts a real file at several points. Tests on model files skip when the
 * file is absent.
 */
#include "platform/fbx/AsciiReader.h"
#include "support/CaseLabel.h"
#include "support/FbxTestSupport.h"

#include <gtest/gtest.h>

#include <clocale>
#include <ostream>
#include <string>

namespace quorvel::fbx {
namespace {

using testing::AssimpModelPath;
using testing::ExpectError;
using testing::ReadBytes;

std::string ReadText(const std::string& path) {
  const auto bytes = ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

struct AsciiFile {
  std::string label;
  std::string name;
  int version;
  std::size_t object_count;
};

// GoogleTest finds this overload through the argument's namespace and prints the label in place of
// a raw byte dump of the struct.
void PrintTo(const AsciiFile& f, std::ostream* os) { *os << f.label; }

class AsciiRealFileTest : public ::testing::TestWithParam<AsciiFile> {};

TEST_P(AsciiRealFileTest, ParsesWholeFile) {
  const std::string path = AssimpModelPath(GetParam().name);
  if (!testing::FileExists(path)) GTEST_SKIP() << path << " is not installed";
  const std::string text = ReadText(path);
  EXPECT_TRUE(LooksLikeAsciiFbx(text));
  const RecordDocument doc = ReadAsciiRecords(text, path);
  EXPECT_EQ(doc.version, GetParam().version);
  EXPECT_FALSE(doc.binary);
  ASSERT_NE(doc.root.Find("Objects"), nullptr);
  EXPECT_EQ(doc.root.Find("Objects")->children().size(), GetParam().object_count);
  ASSERT_NE(doc.root.Find("Connections"), nullptr);
  // Arrays ("*N { a: ... }") become one array value of the declared length.
  const Record* geometry = doc.root.Find("Objects")->Find("Geometry");
  ASSERT_NE(geometry, nullptr);
  const Record* vertices = geometry->Find("Vertices");
  ASSERT_NE(vertices, nullptr);
  ASSERT_EQ(vertices->values().size(), 1u);
  EXPECT_TRUE(vertices->values()[0].IsArray());
  // Vertices are x, y, z triples in one flat array, so a length off a multiple of 3 would mean
  // numbers were lost or added.
  EXPECT_EQ(vertices->values()[0].ArraySize() % 3, 0u);
  EXPECT_TRUE(vertices->children().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Files,
    AsciiRealFileTest,
    ::testing::Values(AsciiFile{"Maya7500", "cubes_with_names.fbx", 7500, 12},
                      AsciiFile{"Max7700", "maxPbrMaterial_metalRough.fbx", 7700, 17},
                      AsciiFile{"Embedded7400", "embedded_ascii/box.FBX", 7400, 6}),
    quorvel::testing::CaseLabel());

TEST(AsciiReaderTest, ReadsValuesOfEveryKind) {
  const std::string text =
      "; FBX 7.4.0 project file\n"
      "FBXHeaderExtension: {\n FBXVersion: 7400\n}\n"
      "Thing: 12, -3.5e-2, \"a \"\"b\", T, *3 {\n a: 1,2,3\n}\n"
      "List: *4 {\n a: 1,2.5,\n  -3,4\n}\n"
      "Long: 12345678901234, +7, 1e300\n"
      "Empty: \n"
      "Nested: \"x\" {\n Inner: 1 {\n  Deepest: \"y\"\n }\n}\n";
  const RecordDocument doc = ReadAsciiRecords(text, "values.fbx");
  const Record* thing = doc.root.Find("Thing");
  ASSERT_NE(thing, nullptr);
  // Six values, because a doubled quote is no escape: "a ""b" yields "a " and then "b" as a value
  // of its own, even with no comma between. With 12, -0.035, T and the array that makes six.
  ASSERT_EQ(thing->values().size(), 6u);
  EXPECT_EQ(thing->values()[0].AsInt64(), 12);
  EXPECT_DOUBLE_EQ(*thing->values()[1].AsDouble(), -0.035);
  EXPECT_EQ(*thing->values()[2].AsString(), "a ");  // strings end at the next quote
  const Record* list = doc.root.Find("List");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->values()[0].ToDoubles(), (std::vector<double>{1, 2.5, -3, 4}));
  EXPECT_FALSE(list->values()[0].ToInt32s().has_value());  // 2.5 is no integer
  const Record* big = doc.root.Find("Long");
  EXPECT_EQ(big->values()[0].AsInt64(), 12345678901234);
  // "+7" is read as a real; a whole real still serves where an integer is asked for.
  EXPECT_EQ(big->values()[1].type(), Value::Type::kDouble);
  EXPECT_EQ(big->values()[1].AsInt64(), 7);
  EXPECT_DOUBLE_EQ(*big->values()[2].AsDouble(), 1e300);
  EXPECT_TRUE(doc.root.Find("Empty")->values().empty());
  const Record* deepest = doc.root.Find("Nested")->Find("Inner")->Find("Deepest");
  ASSERT_NE(deepest, nullptr);
  EXPECT_EQ(*deepest->values()[0].AsString(), "y");
}

TEST(AsciiReaderTest, NumbersDoNotDependOnTheLocale) {
  // A locale with a decimal comma must not change how "0.5" reads.
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  // Copied at once, because the next setlocale call may overwrite the buffer the returned pointer
  // refers to.
  const std::string saved = old != nullptr ? old : "C";
  // A locale that is not installed makes setlocale return null and change nothing; "C" is then
  // set, and the parse runs with an ordinary decimal point.
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) {
    std::setlocale(LC_NUMERIC, "C");
  }
  const RecordDocument doc =
      ReadAsciiRecords("FBXHeaderExtension: {\n FBXVersion: 7400\n}\nX: 0.5\n", "locale.fbx");
  // The locale is process-wide, so it is put back before the check, and later tests start from the
  // earlier setting.
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_DOUBLE_EQ(*doc.root.Find("X")->values()[0].AsDouble(), 0.5);
}

TEST(AsciiReaderTest, VersionFromCommentWhenHeaderLacksIt) {
  // No FBXVersion record exists here, so the opening comment decides: 7.3.0 becomes 7 * 1000 + 3 *
  // 100 = 7300.
  const RecordDocument doc = ReadAsciiRecords("; FBX 7.3.0 project file\nA: 1\n", "c.fbx");
  EXPECT_EQ(doc.version, 7300);
}

TEST(AsciiReaderTest, SkipsByteOrderMark) {
  // The three bytes are the UTF-8 byte order mark. The last hex escape ends at the semicolon,
  // which is no hex digit; a letter from a to f there would be swallowed into it.
  const std::string text = "\xEF\xBB\xBF; FBX 7.4.0 project file\nA: 1\n";
  EXPECT_TRUE(LooksLikeAsciiFbx(text));
  EXPECT_EQ(ReadAsciiRecords(text, "bom.fbx").version, 7400);
}

struct BadText {
  std::string label;
  std::string text;
  std::vector<std::string> fragments;
};

void PrintTo(const BadText& c, std::ostream* os) { *os << c.label; }

class AsciiBadTextTest : public ::testing::TestWithParam<BadText> {};

TEST_P(AsciiBadTextTest, IsAnErrorNamingTheFile) {
  std::vector<std::string> fragments = GetParam().fragments;
  fragments.push_back("bad.fbx");
  ExpectError([&] { ReadAsciiRecords(GetParam().text, "bad.fbx"); }, fragments);
}

// Opens all blocks before closing them, so the braces balance and depth is the only thing wrong
// with Nested(100).
std::string Nested(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "N: {\n";
  for (int i = 0; i < depth; ++i) text += "}\n";
  return text;
}

// A valid start with a supported version, so that cases built on it fail for the text after it.
const std::string kHead = "; FBX 7.4.0 project file\nFBXHeaderExtension: {\n FBXVersion: 7400\n}\n";

// The version cases cover both sources, comment and header. 7.21474837.0 works out as 7000 +
// 21474837 * 100 = 2147490700, past the 32-bit signed maximum of 2147483647, and must be refused
// rather than wrap around.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    AsciiBadTextTest,
    ::testing::Values(
        BadText{"UnclosedBlock",
                kHead + "Objects: {\n Model: 1, \"Model::A\", \"Null\" {\n",
                {"truncated", "not closed"}},
        BadText{"UnclosedString", kHead + "A: \"abc\n", {"truncated", "not closed"}},
        BadText{"StrayClosingBrace", kHead + "A: 1\n}\n", {"malformed", "unmatched"}},
        BadText{
            "ValueWithoutName", kHead + "A: {\n 12\n}\n", {"malformed", "expected a record name"}},
        BadText{"ArrayShorterThanDeclared",
                kHead + "V: *4 {\n a: 1,2,3\n}\n",
                {"malformed", "declares 4"}},
        BadText{"ArrayLongerThanDeclared",
                kHead + "V: *2 {\n a: 1,2,3\n}\n",
                {"malformed", "declares 2"}},
        BadText{"ArrayWithText", kHead + "V: *2 {\n a: 1,\"x\"\n}\n", {"malformed", "no number"}},
        BadText{
            "NegativeArrayLength", kHead + "V: *-2 {\n a: 1\n}\n", {"malformed", "invalid length"}},
        BadText{"NoVersion", "A: 1\n", {"malformed", "no FBX version"}},
        BadText{"VersionSix", "; FBX 6.1.0 project file\nA: 1\n", {"older than version 7", "6100"}},
        BadText{"VersionPastTheIntegerRange",
                "; FBX 7.21474837.0 project file\nA: 1\n",
                {"unsupported FBX version"}},
        BadText{"VersionBeyondAnyNumber",
                "; FBX 7.477777777.0 project file\nA: 1\n",
                {"unsupported FBX version"}},
        BadText{"VersionSixInHeader",
                "FBXHeaderExtension: {\n FBXVersion: 6100\n}\n",
                {"older than version 7"}},
        BadText{"NestedTooDeeply", kHead + Nested(100), {"malformed", "nested too deeply"}}),
    quorvel::testing::CaseLabel());

// Cuts of a real ASCII file inside its blocks are errors naming the file.
TEST(AsciiReaderTest, TruncatedRealFileIsAnError) {
  const std::string path = AssimpModelPath("cubes_with_names.fbx");
  if (!testing::FileExists(path)) GTEST_SKIP() << path << " is not installed";
  const std::string text = ReadText(path);
  // The leading newline ties the match to a line start, so an indented or quoted mention is passed
  // over.
  const std::size_t connections = text.find("\nConnections:");
  ASSERT_NE(connections, std::string::npos);
  // The last two cuts sit on either side of the "Connections" line: five characters before its
  // newline, and 27 past its colon, as the search text itself takes 13 of the 40.
  for (const std::size_t cut :
       {std::size_t{200}, text.size() / 10, text.size() / 2, connections - 5, connections + 40}) {
    SCOPED_TRACE(cut);
    ExpectError([&] { testing::SceneFromAscii(text.substr(0, cut), path); }, {"truncated", path});
  }
}

}  // namespace
}  // namespace quorvel::fbx
