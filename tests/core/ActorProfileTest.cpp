/*
 * Exercises the storage of actor profiles, one JSON file each in the actors folder below the
 * config folder, and the height change of a profile. The shared fixture points the config folder
 * into a temporary directory and captures the log, so one test can compare files, reported
 * problems and log lines. The suites for bad files and refused ids derive from it and add a table
 * of cases. The height table works on a profile in memory alone.
 */
#include "ConfigTesting.h"
#include "core/ActorProfile.h"
#include "core/FileUtil.h"
#include "core/Paths.h"
#include "support/CaseLabel.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/Thrown.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>

namespace quorvel {
namespace {

using testing::ReadFile;
using testing::Thrown;
using testing::WithoutJsonPrefix;
using testing::WriteFile;

ActorProfile Measured(const std::string& id) {
  ActorProfile p;
  p.id = id;
  p.name = "Ana \xc3\x81lvarez";
  p.schema_version = "1";
  p.keypoint_topology = "halpe26";
  p.height_m = 1.75f;
  p.measured_height_m = 1.7f;
  p.bone_lengths_m = {{"upper_arm_l", 0.29f}, {"femur_r", 0.45f}, {"Spine", 0.1f}};
  p.created_at = "2026-03-01T10:20:30Z";
  return p;
}

// The config folder is a "project" folder inside the temporary one, so that the tests can
// show that nothing is written beside it.
class ActorProfileTest : public ::testing::Test {
 protected:
  void SetUp() override { SetConfigDir(dir_ / "project"); }
  std::filesystem::path Actors() const { return dir_ / "project/actors"; }

  // Sorted because the order of a folder listing is unspecified. The problems pointer goes
  // straight to the loader, which also accepts null.
  std::vector<std::string> LoadedIds(std::vector<std::string>* problems = nullptr) const {
    std::vector<std::string> ids;
    for (const auto& p : LoadActorProfiles(problems)) ids.push_back(p->id);
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  testing::TempDir dir_;
  testing::LogCapture log_;
};

TEST_F(ActorProfileTest, NoActorsFolderLoadsNothingQuietly) {
  std::vector<std::string> problems;
  EXPECT_TRUE(LoadActorProfiles(&problems).empty());
  EXPECT_TRUE(problems.empty());
  EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(ActorProfileTest, SavedProfileLoadsBackEqualAndIsWrittenSorted) {
  const ActorProfile profile = Measured("ana");
  SaveActorProfile(profile);
  EXPECT_EQ(ActorProfilePath("ana"), Actors() / "ana.json");
  const std::string text = ReadFile(Actors() / "ana.json");
  // The floats are widened to double before printing, so 0.1f appears as 0.10000000149011612 while
  // 1.75, exact in binary, stays short. Keys come in byte order, which puts the capital S of Spine
  // before the small letters.
  EXPECT_EQ(text,
            "{\n"
            "  \"bone_lengths_m\": {\n"
            "    \"Spine\": 0.10000000149011612,\n"
            "    \"femur_r\": 0.44999998807907104,\n"
            "    \"upper_arm_l\": 0.28999999165534973\n"
            "  },\n"
            "  \"created_at\": \"2026-03-01T10:20:30Z\",\n"
            "  \"height_m\": 1.75,\n"
            "  \"id\": \"ana\",\n"
            "  \"keypoint_topology\": \"halpe26\",\n"
            "  \"measured_height_m\": 1.7000000476837158,\n"
            "  \"name\": \"Ana \xc3\x81lvarez\",\n"
            "  \"schema_version\": \"1\"\n"
            "}\n");
  const auto loaded = LoadActorProfiles(nullptr);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(*loaded[0], profile);
}

TEST_F(ActorProfileTest, OnlyRegularJsonFilesAreTaken) {
  SaveActorProfile(Measured("a"));
  WriteFile(Actors() / "notes.txt", "{}");
  // The content would load as profile b, so only the case-sensitive check of the extension keeps
  // it out.
  WriteFile(Actors() / "b.JSON", R"({"id": "b"})");
  std::filesystem::create_directories(Actors() / "x.json");
  std::vector<std::string> problems;
  EXPECT_EQ(LoadedIds(&problems), std::vector<std::string>{"a"});
  EXPECT_TRUE(problems.empty());
  EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(ActorProfileTest, TheIdInsideTheFileCounts) {
  // Written directly, because SaveActorProfile would take the file name from the id and create
  // b.json instead.
  WriteFile(Actors() / "a.json", JsonDocumentText(ActorProfileToJson(Measured("b"))));
  auto loaded = LoadActorProfiles(nullptr);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0]->id, "b");
  // The save goes to b.json and leaves a.json in place. Two files now hold the id b, and the
  // delete below removes just the one named after it.
  SaveActorProfile(*loaded[0]);
  EXPECT_TRUE(std::filesystem::exists(Actors() / "a.json"));
  EXPECT_TRUE(std::filesystem::exists(Actors() / "b.json"));
  DeleteActorProfileFile("b");
  EXPECT_TRUE(std::filesystem::exists(Actors() / "a.json"));
  EXPECT_FALSE(std::filesystem::exists(Actors() / "b.json"));
  // Deleting a profile without a file succeeds quietly.
  EXPECT_NO_THROW(DeleteActorProfileFile("b"));
}

// One actor file next to a good one: the problem message it must give (after "<path>: ",
// without the JSON library's prefix), while the good profile still loads.
struct BadActorFileCase {
  const char* label;
  const char* content;
  std::string problem;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the case
// type. Without it a failing test would print the raw bytes of the struct.
void PrintTo(const BadActorFileCase& c, std::ostream* os) { *os << c.label; }

class BadActorFileTest : public ActorProfileTest,
                         public ::testing::WithParamInterface<BadActorFileCase> {};

TEST_P(BadActorFileTest, IsReportedAndSkipped) {
  SaveActorProfile(Measured("good"));
  const std::filesystem::path bad = Actors() / "bad.json";
  WriteFile(bad, GetParam().content);
  std::vector<std::string> problems;
  EXPECT_EQ(LoadedIds(&problems), std::vector<std::string>{"good"});
  ASSERT_EQ(problems.size(), 1u);
  const std::string prefix = bad.string() + ": ";
  // With start position 0, rfind can match only at the beginning, so this is a starts-with test.
  // It is an ASSERT because substr below would throw on a text shorter than the prefix.
  ASSERT_EQ(problems[0].rfind(prefix, 0), 0u) << problems[0];
  EXPECT_EQ(WithoutJsonPrefix(problems[0].substr(prefix.size())), GetParam().problem);
  EXPECT_EQ(log_.Lines(),
            std::vector<std::string>{"warning|[config] cannot read actor " + problems[0]});
  EXPECT_EQ(ReadFile(bad), GetParam().content);
}

// The cases fail at different stages: parsing, conversion of the fields, then the check of the id.
// The text of NotJson has seven characters, so the end of input is met at column 8. In BackslashId
// the id is a\b after parsing, and the message quotes it as JSON, which doubles the backslash
// again.
INSTANTIATE_TEST_SUITE_P(
    Files,
    BadActorFileTest,
    ::testing::Values(
        BadActorFileCase{"NotJson",
                         "{\"id\": ",
                         "parse error at line 1, column 8: syntax error while parsing value - "
                         "unexpected end of input; expected '[', "
                         "'{', or a literal"},
        BadActorFileCase{"TopLevelArray", "[]", "cannot use value() with array"},
        BadActorFileCase{"BonesAsArray",
                         R"({"id": "x", "bone_lengths_m": [0.3]})",
                         "type must be object, but is array"},
        BadActorFileCase{"BoneAsString",
                         R"({"id": "x", "bone_lengths_m": {"femur": "0.4"}})",
                         "type must be number, but is string"},
        BadActorFileCase{"HeightAsString",
                         R"({"id": "x", "height_m": "1.8"})",
                         "type must be number, but is string"},
        BadActorFileCase{"IdAsNumber", R"({"id": 7})", "type must be string, but is number"},
        // A file holding null has an empty id, which names no file.
        BadActorFileCase{"Null", "null", "actor profile id is not a plain file name: \"\""},
        BadActorFileCase{"ParentId",
                         R"({"id": "../escape"})",
                         "actor profile id is not a plain file name: \"../escape\""},
        BadActorFileCase{"AbsoluteId",
                         R"({"id": "/tmp/escape"})",
                         "actor profile id is not a plain file name: \"/tmp/escape\""},
        BadActorFileCase{
            "DotDotId", R"({"id": ".."})", "actor profile id is not a plain file name: \"..\""},
        BadActorFileCase{"BackslashId",
                         R"({"id": "a\\b"})",
                         "actor profile id is not a plain file name: \"a\\\\b\""}),
    testing::CaseLabel());

// The JSON library converts booleans to numbers, so true becomes 1 and false 0. The unknown key
// extra is ignored, and the missing id passes because the conversion itself does not check it.
TEST_F(ActorProfileTest, BooleanHeightReadsAsANumber) {
  const ActorProfile p = ActorProfileFromJson(nlohmann::json::parse(
      R"({"height_m": true, "bone_lengths_m": {"a": false, "b": 2}, "extra": 1})"));
  EXPECT_EQ(p.height_m, 1.0f);
  EXPECT_EQ(p.bone_lengths_m, (std::map<std::string, float>{{"a", 0.0f}, {"b", 2.0f}}));
  // A default-constructed json is null and gives a default profile. Loading a file that holds null
  // still fails, at the id check, since the id is empty.
  EXPECT_EQ(ActorProfileFromJson(nlohmann::json()), ActorProfile{});
}

struct HostileIdCase {
  const char* label;
  std::string id;
};

void PrintTo(const HostileIdCase& c, std::ostream* os) { *os << c.label; }

class HostileIdTest : public ActorProfileTest,
                      public ::testing::WithParamInterface<HostileIdCase> {};

// An id that is not a plain file name must never reach a path: save and delete refuse it and
// nothing is written or removed anywhere.
TEST_P(HostileIdTest, IsRefusedBySaveAndDelete) {
  const std::string id = GetParam().id;
  // Seen from project/actors, the id ../victim leads to project/victim.json and ../../victim to
  // victim.json beside the project folder. These two files stand where a path built from such ids
  // would hit.
  WriteFile(dir_ / "victim.json", "keep me");
  WriteFile(dir_ / "project/victim.json", "keep me too");
  ActorProfile profile = Measured(id);
  // The id appears in the message as JSON text. With the default error handler, dump would throw
  // on the invalid byte of BrokenUtf8; replace puts U+FFFD there instead.
  const std::string expected =
      "actor profile id is not a plain file name: " +
      nlohmann::json(id).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  EXPECT_EQ(Thrown([&] { SaveActorProfile(profile); }), expected);
  EXPECT_EQ(Thrown([&] { DeleteActorProfileFile(id); }), expected);
  EXPECT_EQ(Thrown([&] { ActorProfilePath(id); }), expected);
  EXPECT_EQ(ReadFile(dir_ / "victim.json"), "keep me");
  EXPECT_EQ(ReadFile(dir_ / "project/victim.json"), "keep me too");
  // The id must be checked before the save creates its folder, so not even an empty actors folder
  // may appear.
  EXPECT_FALSE(std::filesystem::exists(Actors()));
}

// In the Nul case the length 8 counts the six letters, the zero byte and the x. Without it the
// string would end at the zero byte and be the plain name victim, which is no hostile id.
INSTANTIATE_TEST_SUITE_P(Ids,
                         HostileIdTest,
                         ::testing::Values(HostileIdCase{"Empty", ""},
                                           HostileIdCase{"Dot", "."},
                                           HostileIdCase{"DotDot", ".."},
                                           HostileIdCase{"Parent", "../victim"},
                                           HostileIdCase{"TwoUp", "../../victim"},
                                           HostileIdCase{"Absolute", "/tmp/victim"},
                                           HostileIdCase{"Nested", "sub/victim"},
                                           HostileIdCase{"Backslash", "..\\victim"},
                                           HostileIdCase{"Nul", std::string("victim\0x", 8)},
                                           HostileIdCase{"BrokenUtf8", "\xff/x"}),
                         testing::CaseLabel());

TEST_F(ActorProfileTest, PlainIdsWithDotsAndSpacesAreFine) {
  for (const std::string id : {"a.b", "...", "Ana \xc3\x81", ".hidden", "x..y"}) {
    EXPECT_TRUE(IsValidActorProfileId(id)) << id;
    SaveActorProfile(Measured(id));
    // The extension is appended to the id. Replacing an extension would turn a.b into a.json and
    // mix up ids that differ only after a dot.
    EXPECT_TRUE(std::filesystem::exists(Actors() / (id + ".json"))) << id;
  }
  EXPECT_EQ(LoadedIds().size(), 5u);
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

struct SetHeightCase {
  std::string label;
  float measured_height_m;
  std::optional<float> head_m;  // none: no "head" entry
  float new_height_m;
  float expected_height_m;
  std::optional<float> expected_head_m;
};

void PrintTo(const SetHeightCase& c, std::ostream* os) { *os << c.label; }

class SetHeightTable : public ::testing::TestWithParam<SetHeightCase> {};

// The head follows the height's change from the measured height; a head below 5 cm refuses
// the change, and without a head or a measured height only the height moves.
TEST_P(SetHeightTable, AdjustsTheHeightAndTheHead) {
  const SetHeightCase& c = GetParam();
  ActorProfile profile;
  profile.height_m = c.measured_height_m;
  profile.measured_height_m = c.measured_height_m;
  profile.bone_lengths_m["spine"] = 0.5f;
  if (c.head_m) profile.bone_lengths_m["head"] = *c.head_m;
  profile.SetHeight(c.new_height_m);
  EXPECT_FLOAT_EQ(profile.height_m, c.expected_height_m);
  EXPECT_FLOAT_EQ(profile.measured_height_m, c.measured_height_m);
  EXPECT_FLOAT_EQ(profile.bone_lengths_m.at("spine"), 0.5f);
  if (c.expected_head_m) {
    ASSERT_TRUE(profile.bone_lengths_m.contains("head"));
    // The head comes from a difference of heights near 1.8, where neighbouring floats lie about
    // 1.2e-7 apart. EXPECT_FLOAT_EQ allows only about 1.5e-8 at 0.06, so a wider fixed tolerance
    // is needed.
    EXPECT_NEAR(profile.bone_lengths_m.at("head"), *c.expected_head_m, 1e-6);
  } else {
    EXPECT_FALSE(profile.bone_lengths_m.contains("head"));
  }
}

// The new head is the old one plus the new height minus the measured one: 0.08 + 1.78 - 1.80 =
// 0.06. For 1.70 it would be -0.02, below the limit, so height and head both stay. With a measured
// height of 0 the same sum would give a head of 1.28, so that case has to leave the head at 0.08.
INSTANTIATE_TEST_SUITE_P(
    Heights,
    SetHeightTable,
    ::testing::Values(
        SetHeightCase{"HeadBelowFiveCentimetresRefuses", 1.80f, 0.08f, 1.70f, 1.80f, 0.08f},
        SetHeightCase{"ShorterMovesTheHead", 1.80f, 0.08f, 1.78f, 1.78f, 0.06f},
        SetHeightCase{"TallerGrowsTheHead", 1.80f, 0.08f, 1.85f, 1.85f, 0.13f},
        SetHeightCase{"NoHeadMovesOnlyTheHeight", 1.80f, std::nullopt, 1.20f, 1.20f, std::nullopt},
        SetHeightCase{"NoMeasuredHeightMovesOnlyTheHeight", 0.0f, 0.08f, 1.20f, 1.20f, 0.08f}),
    testing::CaseLabel());

}  // namespace
}  // namespace quorvel
