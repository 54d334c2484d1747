#include "compose/document/CompositionFile.h"
#include "support/CaseLabel.h"
#include "support/TempDir.h"
#include "support/Thrown.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using testing::ReadFile;
using ::testing::StartsWith;
using testing::TempDir;
using testing::Thrown;
using testing::WithoutJsonPrefix;
using testing::WriteFile;

TEST(CompositionFileTest, KeepsWhatItDoesNotReadThroughALoadAndASave) {
  TempDir dir;
  const fs::path file = dir / "c1.json";
  WriteFile(file, R"({"format": "quorvel-composition/1", "id": "c1", "name": "Chase",
    "range": [1.5, 8, 99], "fps": 24, "entities": [{"id": "e1", "animation": {"clips": []}}],
    "future_key": {"a": [1, 2]}})");
  CompositionDocument document = LoadComposition(file);
  EXPECT_EQ(document.id, "c1");
  EXPECT_EQ(document.name, "Chase");
  EXPECT_EQ(document.range_start, 1.5);
  EXPECT_EQ(document.range_end, 8.0);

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
  EXPECT_EQ(document.extra, nlohmann::json::object());
}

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
  if (const auto at = expected.find("<file>"); at != std::string::npos) {
    expected.replace(at, 6, file.string());
  }
  EXPECT_EQ(WithoutJsonPrefix(Thrown([&] { LoadComposition(file); })), expected);
}

const BadFileCase kBadFiles[] = {
    {"Missing", nullptr, "cannot open <file>"},
    {"NotJson", "{\"format\": ", "<file> is not JSON"},
    {"Truncated", R"({"format": "quorvel-composition/1", "id": "c")", "<file> is not JSON"},
    {"NoFormat", R"({"id": "c"})", "not a quorvel-composition/1 file"},
    {"OtherFormat", R"({"format": "quorvel-composition/2"})", "not a quorvel-composition/1 file"},
    {"TopLevelArray",
     R"([{"format": "quorvel-composition/1"}])",
     "not a quorvel-composition/1 file"},
    {"IdNotAString",
     R"({"format": "quorvel-composition/1", "id": 7})",
     "broken composition: [json.exception.type_error.302] type must be string, but is number"},
    {"RangeOfOne",
     R"({"format": "quorvel-composition/1", "range": [1]})",
     "broken composition: [json.exception.out_of_range.401] array index 1 is out of range"},
    {"RangeOfText",
     R"({"format": "quorvel-composition/1", "range": ["a", "b"]})",
     "broken composition: [json.exception.type_error.302] type must be number, but is string"},
};

INSTANTIATE_TEST_SUITE_P(Files,
                         BadCompositionFileTest,
                         ::testing::ValuesIn(kBadFiles),
                         testing::CaseLabel());

TEST(CompositionFileTest, ASaveThatFailsKeepsTheOldFile) {
  TempDir dir;
  const fs::path file = dir / "c.json";
  WriteFile(file, "old");
  CompositionDocument document;
  document.id = "c";
  document.name = "\xff";  // not UTF-8
  EXPECT_THAT(Thrown([&] { SaveComposition(file, document); }), ::testing::HasSubstr("UTF-8"));
  EXPECT_EQ(ReadFile(file), "old");
}

}  // namespace
}  // namespace quorvel
