#include "compose/document/ClipSourceRename.h"
#include "compose/document/CompositionFile.h"
#include "support/CaseLabel.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <ostream>
#include <string>

namespace quorvel {
namespace {

// Clips k1 to k6: e1 is a character playing takes and clips, e2 has clips but no character
// part (its clips are renamed too: the animation part is what plays them), e3 is a character
// playing the clip "walk". k4 names a take and a clip, and reads as the take.
const char* const kEntities = R"([
  {"id": "e1", "character": {"id": "hero"}, "animation": {"clips": [
    {"id": "k1", "source": {"take": "T001", "actor": 1}},
    {"id": "k2", "source": {"clip": "T001"}},
    {"id": "k3", "source": {"take": "T002"}},
    {"id": "k4", "source": {"take": "T001", "clip": "walk"}}]}},
  {"id": "e2", "animation": {"clips": [{"id": "k5", "source": {"take": "T001"}}]}},
  {"id": "e3", "character": {"id": "x"}, "animation": {"clips": [
    {"id": "k6", "source": {"clip": "walk"}}]}}
])";

CompositionDocument Document(const char* entities) {
  return CompositionFromJson(nlohmann::json{{"format", kCompositionFormat},
                                            {"entities", nlohmann::json::parse(entities)}});
}

// Each clip's source as the file writes it, by clip id.
std::map<std::string, std::string> Sources(const CompositionDocument& document) {
  std::map<std::string, std::string> sources;
  for (const Entity& entity : document.entities) {
    const nlohmann::json written = WriteEntity(entity);
    if (!written.contains("animation")) continue;
    for (const auto& clip : written["animation"]["clips"]) {
      sources[clip["id"].get<std::string>()] = clip["source"].dump();
    }
  }
  return sources;
}

struct RenameCase {
  const char* label;
  ClipSourceKind kind;
  std::string old_id;
  std::string new_id;
  // The sources that change, as JSON text.
  std::map<std::string, std::string> changed;
};
void PrintTo(const RenameCase& c, std::ostream* os) { *os << c.label; }

class RenameClipSourceTest : public ::testing::TestWithParam<RenameCase> {};

TEST_P(RenameClipSourceTest, RenamesTheSourcesOfCharacterClips) {
  CompositionDocument document = Document(kEntities);
  std::map<std::string, std::string> expected = Sources(document);
  for (const auto& [clip, source] : GetParam().changed) expected[clip] = source;
  EXPECT_EQ(RenameClipSource(document, GetParam().kind, GetParam().old_id, GetParam().new_id),
            !GetParam().changed.empty());
  EXPECT_EQ(Sources(document), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    RenameClipSourceTest,
    ::testing::Values(
        RenameCase{"Take",
                   ClipSourceKind::kTake,
                   "T001",
                   "T009",
                   {{"k1", R"({"actor":1,"take":"T009"})"},
                    {"k4", R"({"take":"T009"})"},
                    {"k5", R"({"take":"T009"})"}}},
        RenameCase{
            "Clip", ClipSourceKind::kClip, "walk", "stride", {{"k6", R"({"clip":"stride"})"}}},
        RenameCase{
            "ClipNamedLikeATake", ClipSourceKind::kClip, "T001", "x", {{"k2", R"({"clip":"x"})"}}},
        RenameCase{"NothingPlaysIt", ClipSourceKind::kTake, "T404", "T009", {}}),
    testing::CaseLabel());

TEST(RenameClipSourceTest, ADocumentWithoutClipsHasNothingToRename) {
  CompositionDocument document;
  EXPECT_FALSE(RenameClipSource(document, ClipSourceKind::kTake, "T001", "T002"));
  document = Document(R"([{"id": "e1", "character": {"id": "hero"}},
                          {"id": "e2", "character": {"id": "hero"}, "animation": {}}])");
  const CompositionDocument before = document;
  EXPECT_FALSE(RenameClipSource(document, ClipSourceKind::kTake, "T001", "T002"));
  EXPECT_EQ(document, before);
}

}  // namespace
}  // namespace quorvel
