/*
 * Holds the JSON form of a composition to its rules: what loading accepts, the exact error for
 * what it refuses, what saving writes, and that a failed save leaves the old file as it was.
 * Tables drive the error cases for reading and for writing; some tests go through files in a
 * temporary directory, others convert parsed JSON directly. Seeded random documents, a golden file
 * and a run of Python's json module then check whole round trips.
 */
#include "compose/document/CompositionFile.h"
#include "support/CaseLabel.h"
#include "support/RandomComposition.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "support/Thrown.h"
#include "support/WriteFault.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using testing::ReadFile;
using ::testing::StartsWith;
using testing::TempDir;
using testing::Thrown;
using testing::WriteFile;

TEST(CompositionFileTest, KeepsWhatItDoesNotReadThroughALoadAndASave) {
  TempDir dir;
  const fs::path file = dir / "c1.json";
  // The range has a third number, which is dropped since a range is read as a pair. The unknown
  // future_key is kept in the document's extra and written back from there.
  WriteFile(file, R"({"format": "quorvel-composition/1", "id": "c1", "name": "Chase",
    "range": [1.5, 8, 99], "fps": 24, "entities": [{"id": "e1", "animation": {"clips": []}}],
    "future_key": {"a": [1, 2]}})");
  CompositionDocument document = LoadComposition(file);
  EXPECT_EQ(document.id, "c1");
  EXPECT_EQ(document.name, "Chase");
  EXPECT_EQ(document.range_start, 1.5);
  EXPECT_EQ(document.range_end, 8.0);

  // Changing one field shows that known keys are written from the document's members and not from
  // the text that was loaded.
  document.name = "Chase 2";
  SaveComposition(file, document);
  const nlohmann::json saved = nlohmann::json::parse(ReadFile(file));
  EXPECT_EQ(saved["format"], "quorvel-composition/1");
  EXPECT_EQ(saved["name"], "Chase 2");
  EXPECT_EQ(saved["range"], nlohmann::json::parse("[1.5, 8.0]"));
  EXPECT_EQ(saved["fps"], 24);
  // Entities are written in full, their defaults included.
  EXPECT_EQ(saved["entities"], nlohmann::json::parse(R"([{"id": "e1", "name": "e1",
    "parent": null, "visible": true, "transform": {"t": [0.0, 0.0, 0.0],
    "r": [1.0, 0.0, 0.0, 0.0], "s": 1.0}, "animation": {"clips": []}}])"));
  EXPECT_EQ(saved["future_key"], nlohmann::json::parse(R"({"a": [1, 2]})"));
  EXPECT_THAT(ReadFile(file), EndsWith("}\n"));
  // The saved text is fuller than the one first loaded, yet both read as equal documents, because
  // the defaults now written out are the ones the reader would have filled in.
  const CompositionDocument again = LoadComposition(file);
  EXPECT_EQ(again.name, "Chase 2");
  EXPECT_EQ(again.extra, document.extra);
  EXPECT_EQ(again, document);
}

TEST(CompositionFileTest, ANameDefaultsToTheIdAndTheRangeToTenSeconds) {
  const CompositionDocument document = CompositionFromJson(
      nlohmann::json::parse(R"({"format": "quorvel-composition/1", "id": "x"})"));
  EXPECT_EQ(document.name, "x");
  EXPECT_EQ(document.range_start, 0.0);
  EXPECT_EQ(document.range_end, 10.0);
  // Keys that the reader knows, such as format and id, do not end up in extra.
  EXPECT_EQ(document.extra, nlohmann::json::object());
}

// The text is a bare pointer so that null can stand for a missing file. A case built from a
// std::string does not own it: the string has to outlive the tests.
struct BadFileCase {
  const char* label;
  // The file's text; null for no file.
  const char* text;
  // The error, with "<file>" standing for the file's path.
  std::string error;
};
void PrintTo(const BadFileCase& c, std::ostream* os) { *os << c.label; }

class BadCompositionFileTest : public ::testing::TestWithParam<BadFileCase> {};

TEST_P(BadCompositionFileTest, IsRejectedWithItsError) {
  TempDir dir;
  const fs::path file = dir / "c.json";
  if (GetParam().text != nullptr) WriteFile(file, GetParam().text);
  std::string expected = GetParam().error;
  // The placeholder is 6 characters long. Errors about opening or parsing name the file; errors
  // about the content name the place inside the document instead and pass through unchanged.
  if (const auto at = expected.find("<file>"); at != std::string::npos) {
    expected.replace(at, 6, file.string());
  }
  EXPECT_EQ(Thrown([&] { LoadComposition(file); }), expected);
}

// The place in an error is the chain of keys and indices down to the value, counted from 0: bad
// text in the fourth entity's position gives entities[3].transform.t, ending at the vector and not
// at its component. Entities given as an object are walked by key, hence entities.hero.id.
// 4294967296 is one more than the largest unsigned 32-bit number; 1e12 is parsed as a
// floating-point number, so its message shows a decimal point.
const BadFileCase kBadFiles[] = {
    {"Missing", nullptr, "cannot open <file>"},
    {"NotJson", "{\"format\": ", "<file> is not JSON"},
    {"Truncated", R"({"format": "quorvel-composition/1", "id": "c")", "<file> is not JSON"},
    {"NoFormat", R"({"id": "c"})", "not a quorvel-composition/1 file"},
    {"OtherFormat", R"({"format": "quorvel-composition/2"})", "not a quorvel-composition/1 file"},
    {"FormatNotAString", R"({"format": 1})", "not a quorvel-composition/1 file"},
    {"TopLevelArray",
     R"([{"format": "quorvel-composition/1"}])",
     "not a quorvel-composition/1 file"},
    {"IdNotAString",
     R"({"format": "quorvel-composition/1", "id": 7})",
     "broken composition: id: a string was expected, found a number"},
    {"RangeOfOne",
     R"({"format": "quorvel-composition/1", "range": [1]})",
     "broken composition: range: a pair of numbers was expected"},
    {"RangeOfText",
     R"({"format": "quorvel-composition/1", "range": ["a", "b"]})",
     "broken composition: range: a number was expected, found a string"},
    {"EntityWithoutId",
     R"({"format": "quorvel-composition/1", "entities": [{"name": "x"}]})",
     "broken composition: entities[0].id: required but missing"},
    {"CharacterWithoutId",
     R"({"format": "quorvel-composition/1", "entities": [{"id": "e1"},
        {"id": "e2", "character": {"color": [1, 0, 0]}}]})",
     "broken composition: entities[1].character.id: required but missing"},
    {"EntityNotAnObject",
     R"({"format": "quorvel-composition/1", "entities": [{"id": "e1"}, "e2"]})",
     "broken composition: entities[1]: an object was expected, found a string"},
    {"EntitiesByKey",
     R"({"format": "quorvel-composition/1", "entities": {"hero": {"name": "x"}}})",
     "broken composition: entities.hero.id: required but missing"},
    {"TextInAPosition",
     R"({"format": "quorvel-composition/1", "entities": [{"id": "e1"}, {"id": "e2"},
        {"id": "e3"}, {"id": "e4", "transform": {"t": [0, "1", 0]}}]})",
     "broken composition: entities[3].transform.t: a number was expected, found a string"},
    {"TextForVisible",
     R"({"format": "quorvel-composition/1", "entities": [{"id": "e1", "visible": "yes"}]})",
     "broken composition: entities[0].visible: a boolean was expected, found a string"},
    {"ParentWithoutEntity",
     R"({"format": "quorvel-composition/1", "entities": [{"id": "e1",
        "parent": {"joint": "Head"}}]})",
     "broken composition: entities[0].parent.entity: required but missing"},
    {"ShotWithoutCamera",
     R"({"format": "quorvel-composition/1", "shots": [{"start": 0, "camera": "e1"},
        {"start": 2}]})",
     "broken composition: shots[1].camera: required but missing"},
    {"RotationOfZeros",
     R"({"format": "quorvel-composition/1", "entities": [{"id": "e1",
        "transform": {"r": [0, 0, 0, 0]}}]})",
     "broken composition: entities[0].transform.r: a rotation of length 0"},
    {"RotationOfThree",
     R"({"format": "quorvel-composition/1", "entities": [{"id": "e1",
        "transform": {"r": [1, 0, 0]}}]})",
     "broken composition: entities[0].transform.r: a rotation is w, x, y, z"},
    {"VectorOfTwo",
     R"({"format": "quorvel-composition/1", "entities": [{"id": "e1",
        "transform": {"t": [1, 2]}}]})",
     "broken composition: entities[0].transform.t: a vector is three numbers"},
    {"VectorOfNull",
     R"({"format": "quorvel-composition/1", "backdrop": {"sky": null}})",
     "broken composition: backdrop.sky: a vector is three numbers"},
    {"EmptySource",
     R"({"format": "quorvel-composition/1", "entities": [{"id": "e1",
        "animation": {"clips": [{"id": "k1", "source": {}}]}}]})",
     "broken composition: entities[0].animation.clips[0].source: clip k1 has no take or clip as "
     "its source"},
    {"ClipWithoutSource",
     R"({"format": "quorvel-composition/1", "entities": [{"id": "e1",
        "animation": {"clips": [{"id": "k1", "source": {"take": "T1"}}, {"id": "k2"}]}}]})",
     "broken composition: entities[0].animation.clips[1].source: required but missing"},
    {"RootInCapitals",
     R"({"format": "quorvel-composition/1", "entities": [{"id": "e1",
        "animation": {"clips": [{"id": "k1", "source": {"take": "T1"}, "root": "World"}]}}]})",
     "broken composition: entities[0].animation.clips[0].root: unknown root mode World"},
    {"UnknownLight",
     R"({"format": "quorvel-composition/1", "entities": [{"id": "e1",
        "light": {"kind": "spot"}}]})",
     "broken composition: entities[0].light.kind: unknown light spot"},
    {"ShapeInCapitals",
     R"({"format": "quorvel-composition/1", "entities": [{"id": "e1",
        "prop": {"shape": "Box"}}]})",
     "broken composition: entities[0].prop.shape: unknown prop shape Box"},
    {"UnknownInterpolation",
     R"({"format": "quorvel-composition/1", "entities": [{"id": "e1",
        "keys": {"focal_mm": [{"t": 0, "v": 35, "i": "fast"}]}}]})",
     "broken composition: entities[0].keys.focal_mm[0].i: unknown key interpolation fast"},
    {"KeyWithoutValue",
     R"({"format": "quorvel-composition/1", "entities": [{"id": "e1",
        "keys": {"transform": [{"t": 0, "v": {}}, {"t": 1}]}}]})",
     "broken composition: entities[0].keys.transform[1].v: required but missing"},
    {"AimKeyTargetNotText",
     R"({"format": "quorvel-composition/1", "entities": [{"id": "e1",
        "keys": {"aim": [{"t": 0, "v": {"entity": 5}}]}}]})",
     "broken composition: entities[0].keys.aim[0].v.entity: a string was expected, found a "
     "number"},
    {"TimingNotAnObject",
     R"({"format": "quorvel-composition/1", "entities": [{"id": "e1",
        "keys": {"timing": 5}}]})",
     "broken composition: entities[0].keys.timing: an object was expected, found a number"},
    {"NullCharacter",
     R"({"format": "quorvel-composition/1", "entities": [{"id": "e1", "character": null}]})",
     "broken composition: entities[0].character: an object was expected, found null"},
    {"NullForANumber",
     R"({"format": "quorvel-composition/1", "range": [0, null]})",
     "broken composition: range: a number was expected, found null"},
    {"NullKeyTime",
     R"({"format": "quorvel-composition/1", "entities": [{"id": "e1",
        "keys": {"visible": [{"t": null, "v": 1}]}}]})",
     "broken composition: entities[0].keys.visible[0].t: a number was expected, found null"},
    {"NextIdOfATrillion",
     R"({"format": "quorvel-composition/1", "next_id": 1e12})",
     "broken composition: next_id: 1000000000000.0 is out of range"},
    {"NextIdOf2To32",
     R"({"format": "quorvel-composition/1", "next_id": 4294967296})",
     "broken composition: next_id: 4294967296 is out of range"},
    {"NegativeActor",
     R"({"format": "quorvel-composition/1", "entities": [{"id": "e1",
        "animation": {"clips": [{"id": "k1", "source": {"take": "T1", "actor": -1}}]}}]})",
     "broken composition: entities[0].animation.clips[0].source.actor: -1 is out of range"},
};

// 100,000 arrays, one inside the other.
std::string Nested(const std::string& before, const std::string& after) {
  // Far beyond the limit of 256, so that code which recursed once per level before checking the
  // depth could run out of stack here instead of giving the error.
  constexpr int kLevels = 100000;
  return before + std::string(kLevels, '[') + std::string(kLevels, ']') + after;
}

// The deep texts need named strings of static lifetime, because the table below holds only their
// c_str() pointers. Variables at namespace scope in one file are initialised in the order of their
// definitions, so both strings have to stay above the table.
const std::string kNestedUnderDocument =
    Nested(R"({"format": "quorvel-composition/1", "x_deep": )", "}");
const std::string kNestedUnderEntity =
    Nested(R"({"format": "quorvel-composition/1", "entities": [{"id": "e1", "x_deep": )", "}]}");

// The depth limit covers unknown keys that are merely kept, under the document as well as under an
// entity. The message gives no place, unlike the other errors about content.
const BadFileCase kDeepFiles[] = {
    {"UnderADocumentKey",
     kNestedUnderDocument.c_str(),
     "broken composition: nested deeper than 256 levels"},
    {"UnderAnEntityKey",
     kNestedUnderEntity.c_str(),
     "broken composition: nested deeper than 256 levels"},
};

INSTANTIATE_TEST_SUITE_P(Files,
                         BadCompositionFileTest,
                         ::testing::ValuesIn(kBadFiles),
                         testing::CaseLabel());
// A second instantiation of the same suite: its own prefix keeps the test names apart, and the
// same test body serves both tables.
INSTANTIATE_TEST_SUITE_P(Nesting,
                         BadCompositionFileTest,
                         ::testing::ValuesIn(kDeepFiles),
                         testing::CaseLabel());

TEST(CompositionFileTest, NestingUpToTheLimitIsKept) {
  // The document object is itself a level: 255 arrays inside it make exactly 256, which is
  // accepted. One more pair of brackets makes 257 and is refused.
  const std::string deep = std::string(255, '[') + std::string(255, ']');
  const CompositionDocument document = CompositionFromJson(
      nlohmann::json::parse(R"({"format": "quorvel-composition/1", "x_deep": )" + deep + "}"));
  EXPECT_EQ(document.extra["x_deep"].dump(), deep);
  const std::string deeper = "[" + deep + "]";
  EXPECT_EQ(Thrown([&] {
              CompositionFromJson(nlohmann::json::parse(
                  R"({"format": "quorvel-composition/1", "x_deep": )" + deeper + "}"));
            }),
            "broken composition: nested deeper than 256 levels");
}

TEST(CompositionFileTest, ASaveThatFailsKeepsTheOldFile) {
  TempDir dir;
  const fs::path file = dir / "c.json";
  WriteFile(file, "old");
  CompositionDocument document;
  document.id = "c";
  // The byte 0xff occurs in no UTF-8 text, so turning the document into JSON throws. The old bytes
  // must survive that, which means the target cannot be emptied before the new text is complete.
  document.name = "\xff";  // not UTF-8
  EXPECT_THAT(Thrown([&] { SaveComposition(file, document); }), ::testing::HasSubstr("UTF-8"));
  EXPECT_EQ(ReadFile(file), "old");
}

// The system refuses the save: the error names the file and the system's reason, and the file
// keeps its bytes.
class CompositionSaveFaultTest : public ::testing::TestWithParam<testing::WriteFaultCase> {};

TEST_P(CompositionSaveFaultTest, NamesTheReasonAndKeepsTheOldFile) {
  TempDir dir;
  const fs::path file = dir / "c1.json";
  WriteFile(file, "old");
  const CompositionDocument document = testing::RandomComposition(3);
  // The fault is set on c1.json.tmp beside the target, the name under which a save first writes
  // its text. The error still names c1.json, the file the caller asked for, and not the temporary
  // one.
  EXPECT_EQ(testing::ThrownWithWriteFault(
                GetParam(), dir / "c1.json.tmp", [&] { SaveComposition(file, document); }),
            "cannot write " + file.string() + ": " + GetParam().reason);
  EXPECT_EQ(ReadFile(file), "old");
}

INSTANTIATE_TEST_SUITE_P(Faults,
                         CompositionSaveFaultTest,
                         ::testing::ValuesIn(testing::WriteFaultCases()),
                         testing::CaseLabel());

// The place is the end of the expected message. The change is a plain function pointer, so the
// lambdas in the table cannot capture anything.
struct NonFiniteCase {
  const char* label;
  void (*spoil)(CompositionDocument&);
  const char* place;
};
void PrintTo(const NonFiniteCase& c, std::ostream* os) { *os << c.label; }

class NonFiniteSaveTest : public ::testing::TestWithParam<NonFiniteCase> {};

// Null is no number to the reader: a file holding one would drop out of the project's list.
TEST_P(NonFiniteSaveTest, IsRefusedBeforeAnythingIsWritten) {
  TempDir dir;
  const fs::path file = dir / "c.json";
  WriteFile(file, "old");
  CompositionDocument document = testing::RandomComposition(7);
  // The table spoils entities 0 to 3 by index, so there have to be four of them, however many the
  // random document came with.
  document.entities.resize(4);
  GetParam().spoil(document);
  EXPECT_EQ(Thrown([&] { SaveComposition(file, document); }),
            std::string("cannot save a number that is not finite: ") + GetParam().place);
  EXPECT_EQ(ReadFile(file), "old");
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Both NaN and the infinities are refused. The place names the field and not the component: a NaN
// in y is reported as transform.t, one in the range's end as range. Clips appear as animation[1]
// here, while the reader's errors say animation.clips[1], because these places follow the
// document's members and not the keys of the file.
const NonFiniteCase kNonFinite[] = {
    {"RangeEnd", [](CompositionDocument& d) { d.range_end = kNaN; }, "range"},
    {"Fps", [](CompositionDocument& d) { d.fps = kInf; }, "fps"},
    {"ShotStart",
     [](CompositionDocument& d) {
       // The first shot is finite, so the index in the error has to be that of the spoiled shot
       // and not simply the start of the list.
       d.shots = {Shot{0, "a"}, Shot{kNaN, "b"}};
     },
     "shots[1].start"},
    {"Position",
     [](CompositionDocument& d) { d.entities[3].transform.t.y() = kNaN; },
     "entities[3].transform.t"},
    {"ClipOffset",
     [](CompositionDocument& d) {
       ClipInstance clip;
       // The offset is optional: it needs a value before a member of it can be spoiled. The same
       // holds for the light further down.
       clip.offset = Transform();
       clip.offset->r.w() = -kInf;
       d.entities[2].animation = {ClipInstance(), clip};
     },
     "entities[2].animation[1].offset.r"},
    {"KeyHandle",
     [](CompositionDocument& d) {
       ScalarKey key;
       key.ho = Eigen::Vector3d(0, kNaN, 0);
       d.entities[0].keys.pan_deg = {key};
     },
     "entities[0].keys.pan_deg[0].ho"},
    {"LightRange",
     [](CompositionDocument& d) {
       d.entities[1].light = LightComponent();
       d.entities[1].light->range = kInf;
     },
     "entities[1].light.range"},
};

INSTANTIATE_TEST_SUITE_P(Places,
                         NonFiniteSaveTest,
                         ::testing::ValuesIn(kNonFinite),
                         testing::CaseLabel());

// Seeded random documents through a save and a load: what comes back is what reading promises,
// and saving that again gives the same bytes.
TEST(CompositionFileTest, RoundTripsRandomDocuments) {
  TempDir dir;
  const fs::path file = dir / "c.json";
  for (std::uint32_t seed = 0; seed < 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const bool unit = seed % 2 == 0;
    // Even seeds ask for rotations of unit length, odd seeds do not. Reading normalises a
    // rotation, so a document need not come back as it was saved; AsReadBack gives the form to
    // expect.
    const CompositionDocument document = testing::RandomComposition(seed, {.unit_rotations = unit});
    SaveComposition(file, document);
    const CompositionDocument loaded = LoadComposition(file);
    ASSERT_EQ(loaded, testing::AsReadBack(document)) << ReadFile(file);
    // The comparison of bytes is kept to unit rotations: normalising rounds, and doing it again on
    // the next load can change a last digit.
    if (!unit) continue;
    // Once read back, a document is written the same way every time.
    SaveComposition(file, loaded);
    // This text comes from the loaded document, not from the random one, so the comparison starts
    // from values that have already been through the reader.
    const std::string first = ReadFile(file);
    SaveComposition(file, LoadComposition(file));
    ASSERT_EQ(ReadFile(file), first);
  }
}

const fs::path kGolden = fs::path(QUORVEL_TEST_DATA_DIR) / "compose" / "golden_composition.json";

TEST(CompositionFileTest, WritesTheGoldenFileByteForByte) {
  const CompositionDocument document = LoadComposition(kGolden);
  // A two-byte and a three-byte UTF-8 character, spelled as bytes so that the encoding of this
  // source does not matter.
  EXPECT_EQ(document.name, "Kleine Szene \xc3\xbc \xe8\xa7\x92");
  EXPECT_EQ(document.fps, 30.0);
  EXPECT_TRUE(document.shots.empty());
  ASSERT_EQ(document.entities.size(), 5u);
  const Entity& hero = document.entities[0];
  EXPECT_FALSE(hero.parent);
  EXPECT_EQ(hero.extra, nlohmann::json::parse(R"({"x_note": {"by": "someone"}})"));
  ASSERT_TRUE(hero.animation);
  EXPECT_EQ((*hero.animation)[0].source.actor, 0u);
  EXPECT_EQ((*hero.animation)[1].source.actor, 2u);
  EXPECT_EQ((*hero.animation)[2].source.kind, ClipSourceKind::kClip);
  EXPECT_EQ(document.entities[1].parent, (ParentRef{"e1", "Head"}));
  EXPECT_EQ(document.entities[1].transform.s, Eigen::Vector3d(1, 2, 3));
  EXPECT_EQ(document.entities[2].parent, (ParentRef{"rig", ""}));
  EXPECT_EQ(document.entities[2].keys.timing, (PathTiming{true, 0.5, 1.0}));
  EXPECT_EQ(document.entities[4].prop->shape, PrimitiveShape::kBox);

  TempDir dir;
  // Written to a temporary directory, so the golden file itself is not touched. Equal bytes
  // require the same key order, indentation, number format and final newline, so a deliberate
  // change to the writer's layout needs a new golden file.
  SaveComposition(dir / "c1.json", document);
  EXPECT_EQ(ReadFile(dir / "c1.json"), ReadFile(kGolden));
}

// Splits a text into tokens: numbers, and the runs of other characters between them.
std::vector<std::string> Tokens(const std::string& text) {
  // A minus starts a number wherever it stands, even in a word: the one in quorvel-composition/1
  // becomes a token of its own. Both texts are cut by the same rule, so equal text still gives
  // equal tokens.
  const auto starts_number = [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) || c == '-';
  };
  const auto in_number = [&](char c) {
    // These characters can continue a number but not start one: 1e-05 stays whole, while the
    // letter e in a key remains part of the text around it.
    return starts_number(c) || c == '+' || c == '.' || c == 'e' || c == 'E';
  };
  std::vector<std::string> tokens;
  // For example, "[1.5, -2]" is cut into "[", "1.5", ", ", "-2" and "]". The end starts one past
  // the beginning, so each round takes at least one character and the loop finishes.
  for (std::size_t at = 0; at < text.size();) {
    const bool number = starts_number(text[at]);
    std::size_t end = at + 1;
    while (end < text.size() && (number ? in_number(text[end]) : !starts_number(text[end]))) {
      ++end;
    }
    tokens.push_back(text.substr(at, end - at));
    at = end;
  }
  return tokens;
}

// Python's json module, an independent reader: it reads every value the file holds, and its
// own sorted dump of them differs from the file at most in the digits of equal numbers.
TEST(CompositionFileTest, AnIndependentReaderReadsWhatIsWritten) {
  TempDir dir;
  const fs::path written = dir / "written.json";
  const fs::path dumped = dir / "dumped.json";
  for (std::uint32_t seed : {0u, 2u, 4u, 6u}) {
    SaveComposition(written, testing::RandomComposition(seed));
    // With -c, sys.argv[0] is "-c" itself, so the two paths are argv[1] and argv[2]. Indentation,
    // sorted keys, unescaped text and the final newline have to match the writer's layout, or the
    // tokens between the numbers would differ.
    testing::Subprocess python(
        {"/usr/bin/python3",
         "-c",
         "import json, sys\n"
         "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
         "open(sys.argv[2], 'w', encoding='utf-8').write("
         "json.dumps(d, indent=2, sort_keys=True, ensure_ascii=False) + '\\n')\n",
         written.string(),
         dumped.string()},
        {});
    const testing::ProcessResult result = python.Wait(std::chrono::seconds(30));
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const std::vector<std::string> ours = Tokens(ReadFile(written));
    const std::vector<std::string> theirs = Tokens(ReadFile(dumped));
    // Has to stop the test on a mismatch, since the loop reads both lists with one index.
    ASSERT_EQ(ours.size(), theirs.size());
    for (std::size_t i = 0; i < ours.size(); ++i) {
      // Identical tokens are passed over first because std::stod throws on text that is no number.
      // What remains may be spelled differently, as 1e-05 and 0.00001 are, but has to give the
      // same double.
      if (ours[i] == theirs[i]) continue;
      EXPECT_EQ(std::stod(ours[i]), std::stod(theirs[i])) << ours[i] << " against " << theirs[i];
    }
  }
  // The golden file is Python's own dump, byte for byte.
  SaveComposition(written, LoadComposition(kGolden));
  EXPECT_EQ(ReadFile(written), ReadFile(kGolden));
}

TEST(CompositionFileTest, ReadsAndWritesTheFormsOfTheFile) {
  // Mixes the forms the reader accepts: a scale as one number or three, a parent as a plain id or
  // an object, and null or a number where an object belongs. This leniency depends on the key: a
  // null transform or aim reads as absent, while a null character is an error in the table of bad
  // files.
  const CompositionDocument document = CompositionFromJson(nlohmann::json::parse(R"({
    "format": "quorvel-composition/1", "id": "c",
    "shots": [{"start": 5, "camera": "a"}, {"start": 0, "camera": "b"},
              {"start": 5, "camera": "c", "extra": 1}],
    "entities": [
      {"id": "e1", "transform": {"s": 2, "r": [2, 0, 0, 0]}, "keys": 3, "camera": {"x": 1},
       "parent": {"entity": "p", "joint": ""}},
      {"id": "e2", "transform": {"s": [2, 2, 2]}, "parent": "p",
       "animation": {"clips": [{"id": "k1", "source": {"take": "T1", "clip": "c", "actor": 1.7}}]},
       "keys": {"transform": [{"t": 1, "v": null}], "timing": {"ease_in": -2}}},
      {"id": "e3", "transform": null, "animation": {}, "parent": {"entity": "p", "joint": "Hand"},
       "aim": null, "keys": {"visible": null}},
      {"id": "e4", "transform": 3, "transform_extra": [1], "prop": {"size": [1, 2, 3]}}]})"));
  EXPECT_EQ(document.name, "c");
  ASSERT_EQ(document.shots.size(), 3u);
  // Shots are sorted by start when read, and those with the same start keep their order in the
  // file: a at 5, b at 0, c at 5 become b, a, c. The order matters because CameraAt takes the last
  // started shot in the list, so c is the one shown from 5 on.
  EXPECT_EQ(document.shots[0].camera, "b");
  EXPECT_EQ(document.shots[1].camera, "a");
  EXPECT_EQ(document.shots[2].camera, "c");
  const auto& e = document.entities;
  EXPECT_EQ(e[0].transform.s, Eigen::Vector3d(2, 2, 2));
  // The file's [2, 0, 0, 0] has w first and length 2; divided by its length it is the identity.
  // Eigen's coeffs() has w last, so both sides are compared in Eigen's order.
  EXPECT_EQ(e[0].transform.r.coeffs(), Eigen::Quaterniond::Identity().coeffs());
  // A number in place of the keys object reads as no keys at all, whereas a number for the timing
  // inside it is an error.
  EXPECT_EQ(e[0].keys, EntityKeys());
  // The file says -2, which is raised to 0.
  EXPECT_EQ(e[1].keys.timing.ease_in, 0.0);
  // A null value reads as the identity transform; a key with no "v" at all is refused.
  EXPECT_EQ(e[1].keys.transform[0].v, Transform());
  // A source that names both a take and a clip is read as the take, and the actor 1.7 is cut to 1,
  // not rounded to 2.
  EXPECT_EQ((*e[1].animation)[0].source, (ClipSource{ClipSourceKind::kTake, "T1", 1}));
  EXPECT_EQ(e[2].transform, Transform());
  // An animation without clips is still present, as an empty list, and is written back as such. An
  // entity without the key has no animation and gets none when written.
  EXPECT_TRUE(e[2].animation && e[2].animation->empty());
  EXPECT_FALSE(e[2].aim);
  EXPECT_EQ(e[3].transform, Transform());
  // The unusable "transform": 3 is a known key, so it is replaced by the default and not kept as
  // an extra.
  EXPECT_EQ(e[3].extra, nlohmann::json::parse(R"({"transform_extra": [1]})"));

  const nlohmann::json written = CompositionToJson(document);
  const nlohmann::json& w = written["entities"];
  // Three equal factors are written as one number, so [2, 2, 2] and 2 end up the same in the file.
  EXPECT_EQ(w[0]["transform"]["s"].dump(), "2.0");
  EXPECT_EQ(w[1]["transform"]["s"].dump(), "2.0");
  // With no shape named in the file, only the colour and the mesh are written; the size that was
  // read is dropped.
  EXPECT_EQ(w[3]["prop"].dump(), R"({"color":[0.72,0.72,0.72],"mesh":""})");
  // The unknown "x" inside the camera is gone, and so is "extra" in the third shot below. Unknown
  // keys are kept on the document and on an entity, but not in these parts.
  EXPECT_EQ(w[0]["camera"].dump(),
            R"({"far":200.0,"focal_mm":35.0,"near":0.05,"sensor_mm":[36.0,24.0]})");
  EXPECT_EQ(w[0]["parent"], "p");
  EXPECT_EQ(w[1]["parent"], "p");
  EXPECT_EQ(w[2]["parent"], nlohmann::json::parse(R"({"entity": "p", "joint": "Hand"})"));
  EXPECT_EQ(w[3]["parent"], nullptr);
  // nlohmann::json keeps the keys of an object sorted, so comparing dumped text is stable: actor
  // comes before take whatever the order in the input.
  EXPECT_EQ(w[1]["animation"]["clips"][0]["source"].dump(), R"({"actor":1,"take":"T1"})");
  EXPECT_EQ(w[2]["animation"].dump(), R"({"clips":[]})");
  EXPECT_EQ(w[1]["keys"]["timing"].dump(), R"({"ease_in":0.0,"ease_out":1.0,"even":false})");
  // Empty keys and a missing animation are left out, while a missing parent is written as null. A
  // document without shots likewise gets no "shots" key.
  EXPECT_FALSE(w[0].contains("keys"));
  EXPECT_FALSE(w[3].contains("animation"));
  EXPECT_FALSE(written["shots"][2].contains("extra"));
  EXPECT_FALSE(CompositionToJson(CompositionDocument()).contains("shots"));
}

}  // namespace
}  // namespace quorvel
