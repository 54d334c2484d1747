/*
 * Takes config.json through upgrading a parsed document to version 3, converting it to an
 * AppConfig, and saving and loading the file. The migration table works in memory, running
 * MigrateAppConfig before AppConfigFromJson on the same document. The file tests use a temporary
 * config folder and compare the text on disk as well as the loaded value. They show that loading
 * upgrades only the value in memory, and that a failed save or load leaves the old file unchanged.
 */
#include "ConfigTesting.h"
#include "core/AppConfig.h"
#include "core/FileUtil.h"
#include "core/Paths.h"
#include "support/CaseLabel.h"
#include "support/TempDir.h"
#include "support/Thrown.h"
#include "support/WriteFault.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>

namespace quorvel {
namespace {

using testing::ReadFile;
using testing::Thrown;
using testing::WriteFile;

// Each row is one config.json document through migration and conversion.
class AppConfigMigrationTest : public ::testing::TestWithParam<ReadCase<AppConfig>> {};

TEST_P(AppConfigMigrationTest, UpgradesToTheCurrentVersion) {
  // Parsed outside the callback, so each document in the table must be valid JSON; the errors a
  // case expects come from migration or conversion.
  nlohmann::json document = nlohmann::json::parse(GetParam().json);
  // The document is captured by reference because migration edits it in place and the conversion
  // then reads the edited one.
  ExpectRead<AppConfig>(GetParam(), [&document] {
    MigrateAppConfig(document);
    return AppConfigFromJson(document);
  });
}

// Builds an expected actor. The fields not set here keep their defaults, so a case changes just
// those that migration copies from elsewhere.
CaptureActor Actor(std::string id, std::string character) {
  CaptureActor actor;
  actor.actor_id = std::move(id);
  actor.character = std::move(character);
  return actor;
}

// Each row gives a label, the document, the expected error (empty for success) and the changes
// that turn a default AppConfig into the expected one. Without a version, d_cutoff 9 and the
// switched-off hand pipeline are both dropped; version 2 keeps d_cutoff, and version 3 keeps the
// hand pipeline setting too. Version 1.5 counts as past 1, so its d_cutoff stays. A capture_actors
// list that is present, even empty, is not filled from last_actor_id. With a null pipeline_config
// no step runs, so last_actor_id survives.
const ReadCase<AppConfig> kMigrationCases[] = {
    {"NoVersionIsVersionOne",
     R"({"ui_config": {}, "pipeline_config": {"smoothing": {"d_cutoff": 9}, "hand_pipeline_enabled": false}})",
     "",
     nullptr},
    {"VersionTwoGetsTheHandPipeline",
     R"({"ui_config": {}, "pipeline_config": {"config_version": 2, "smoothing": {"d_cutoff": 9},
         "hand_pipeline_enabled": false}})",
     "",
     [](AppConfig& c) { c.pipeline_config.smoothing.d_cutoff = 9.0; }},
    {"VersionThreeKeepsEverything",
     R"({"ui_config": {}, "pipeline_config": {"config_version": 3, "hand_pipeline_enabled": false}})",
     "",
     [](AppConfig& c) { c.pipeline_config.hand_pipeline_enabled = false; }},
    {"NewerVersionIsLoweredAndOtherwiseUntouched",
     R"({"ui_config": {}, "pipeline_config": {"config_version": 7, "hand_pipeline_enabled": false,
         "smoothing": {"d_cutoff": 9}}})",
     "",
     [](AppConfig& c) {
       // No step resets anything for version 7, so both values survive. The version is not set
       // here because the result carries the current one, 3, which is the default.
       c.pipeline_config.hand_pipeline_enabled = false;
       c.pipeline_config.smoothing.d_cutoff = 9.0;
     }},
    {"FractionalVersion",
     R"({"ui_config": {}, "pipeline_config": {"config_version": 1.5, "smoothing": {"d_cutoff": 9}}})",
     "",
     [](AppConfig& c) { c.pipeline_config.smoothing.d_cutoff = 9.0; }},
    {"LastActorBecomesACaptureActor",
     R"({"ui_config": {"last_actor_id": "a1", "character": "c2"},
         "pipeline_config": {"config_version": 2, "posture_correction": false}})",
     "",
     [](AppConfig& c) {
       c.ui_config.character = "c2";
       c.pipeline_config.posture_correction = false;
       // Migration moves last_actor_id, so it is absent from the expected value: the id a1 and the
       // character c2 become one capture actor. The actor also takes a copy of the pipeline's
       // posture_correction, while the pipeline and ui_config keep their own values.
       CaptureActor actor = Actor("a1", "c2");
       actor.posture_correction = false;
       c.ui_config.capture_actors = {actor};
     }},
    {"LastActorTakesThePipelineHandPose",
     R"({"ui_config": {"last_actor_id": "a1"},
         "pipeline_config": {"config_version": 3, "hand_pose": {"left": "fist"}}})",
     "",
     [](AppConfig& c) {
       c.pipeline_config.hand_pose.left = "fist";
       CaptureActor actor = Actor("a1", "");
       actor.hand_pose.left = "fist";
       c.ui_config.capture_actors = {actor};
     }},
    {"ExistingEmptyListIsNeverFilled",
     R"({"ui_config": {"last_actor_id": "a1", "character": "c2", "capture_actors": []},
         "pipeline_config": {}})",
     "",
     [](AppConfig& c) { c.ui_config.character = "c2"; }},
    {"EmptyLastActorMakesNoActor",
     R"({"ui_config": {"last_actor_id": ""}, "pipeline_config": {}})",
     "",
     nullptr},
    {"NullPipelineSkipsEveryStep",
     R"({"ui_config": {"last_actor_id": "a1"}, "pipeline_config": null})",
     "",
     [](AppConfig& c) { c.ui_config.last_actor_id = "a1"; }},
    {"NullUiConfig", R"({"ui_config": null, "pipeline_config": {}})", "", nullptr},
    {"MissingUiConfig",
     R"({"pipeline_config": {"config_version": 3}})",
     "key 'ui_config' not found",
     nullptr},
    {"MissingPipelineConfig", R"({"ui_config": {}})", "key 'pipeline_config' not found", nullptr},
    {"BothMissingNamesUiConfigFirst", "{}", "key 'ui_config' not found", nullptr},
    {"TopLevelArray", "[1, 2]", "cannot use at() with array", nullptr},
    {"TopLevelNull", "null", "cannot use at() with null", nullptr},
    {"VersionAsString",
     R"({"ui_config": {}, "pipeline_config": {"config_version": "3"}})",
     "type must be number, but is string",
     nullptr},
    {"LastActorAsNumber",
     R"({"ui_config": {"last_actor_id": 5}, "pipeline_config": {}})",
     "type must be string, but is number",
     nullptr},
    {"PipelineAsArray",
     R"({"ui_config": {}, "pipeline_config": [3]})",
     "cannot use value() with array",
     nullptr},
};

INSTANTIATE_TEST_SUITE_P(Documents,
                         AppConfigMigrationTest,
                         ::testing::ValuesIn(kMigrationCases),
                         testing::CaseLabel());

class AppConfigFileTest : public ConfigFolderTest {
 protected:
  std::filesystem::path File() const { return InConfig("config.json"); }
};

TEST_F(AppConfigFileTest, SavedConfigurationLoadsBackEqual) {
  AppConfig config;
  config.ui_config.character = "hero";
  config.ui_config.last_actor_id = "kept";
  CaptureActor actor;
  actor.actor_id = "a1";
  actor.color = std::array<double, 3>{0.5, 0.25, 1.0};
  config.ui_config.capture_actors = {actor};
  config.pipeline_config.tracking.lost_frames = 12;
  config.pipeline_config.inference_device = "cpu";
  SaveAppConfig(config);
  // Loading always removes last_actor_id; the list of capture actors stays as it was.
  AppConfig expected = config;
  expected.ui_config.last_actor_id.clear();
  EXPECT_EQ(*LoadAppConfig(), expected);
  const std::string text = ReadFile(File());
  EXPECT_THAT(text, ::testing::StartsWith("{\n  \"pipeline_config\": {\n    \"body_solver\": {\n"));
  EXPECT_THAT(text, ::testing::HasSubstr("\n    \"config_version\": 3,\n"));
  EXPECT_THAT(text, ::testing::HasSubstr("\n    \"last_actor_id\": \"kept\",\n"));
  EXPECT_THAT(text, ::testing::EndsWith("\n  }\n}\n"));
  // The save goes through this temporary file, which must be gone once it has succeeded.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "config.json.tmp"));
}

TEST_F(AppConfigFileTest, LoadingDoesNotRewriteAnOldFile) {
  // Holds both kinds of comment, which the loader must accept though plain JSON has none; writing
  // the file back from the parsed value would lose them. Without a version it counts as version 1,
  // and its last actor becomes the one capture actor.
  const std::string old_file =
      "// written by an older version\n{\"ui_config\": {\"last_actor_id\": \"a\"}, "
      "\"pipeline_config\": {/* no version */}}";
  WriteFile(File(), old_file);
  const auto config = LoadAppConfig();
  EXPECT_EQ(config->ui_config.capture_actors.size(), 1u);
  EXPECT_EQ(config->pipeline_config.config_version, 3);
  EXPECT_EQ(ReadFile(File()), old_file);
}

TEST_F(AppConfigFileTest, NonAsciiTextIsWrittenAsItIs) {
  AppConfig config;
  // The string is split because a hex escape takes in all hex digits that follow: \x96 directly
  // before 1 would be read as \x961.
  config.ui_config.last_composition =
      "Sz\xc3\xa8ne \xe2\x84\x96"
      "1";
  SaveAppConfig(config);
  EXPECT_THAT(ReadFile(File()),
              ::testing::HasSubstr("\"Sz\xc3\xa8ne \xe2\x84\x96"
                                   "1\""));
  EXPECT_EQ(LoadAppConfig()->ui_config.last_composition, config.ui_config.last_composition);
}

TEST_F(AppConfigFileTest, InvalidUtf8FailsTheSaveAndKeepsTheOldFile) {
  SaveAppConfig(AppConfig{});
  const std::string before = ReadFile(File());
  AppConfig config;
  // The byte 0xff occurs nowhere in valid UTF-8, so the JSON library throws while making the text.
  // The old file survives only if that happens before it is replaced.
  config.ui_config.character = "bad \xff byte";
  EXPECT_THAT(Thrown([&] { SaveAppConfig(config); }), ::testing::HasSubstr("invalid UTF-8"));
  EXPECT_EQ(ReadFile(File()), before);
}

TEST_F(AppConfigFileTest, FailedWriteKeepsTheOldFile) {
  SaveAppConfig(AppConfig{});
  const std::string before = ReadFile(File());
  // A folder in the temporary file's place makes the write fail.
  const testing::RefusedWrites refused(File());
  AppConfig changed;
  changed.ui_config.character = "other";
  // The message names config.json itself, not the temporary file whose place is taken.
  EXPECT_EQ(Thrown([&] { SaveAppConfig(changed); }),
            "cannot write " + File().string() + ": Is a directory");
  EXPECT_EQ(ReadFile(File()), before);
}

class BadConfigFileTest : public AppConfigFileTest,
                          public ::testing::WithParamInterface<BadFileCase> {};

// Loading throws, writes nothing and leaves the file as it was, for the caller to move aside.
TEST_P(BadConfigFileTest, ThrowsAndLeavesTheFileAsItWas) {
  ExpectLoadFails(File(), GetParam(), [] { LoadAppConfig(); });
  // Nothing else is written.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                          std::filesystem::directory_iterator()),
            GetParam().content == nullptr ? 0 : 1);
}

// Null content stands for a file that is not there, so the folder must stay empty in that case.
// ByteOrderMarkCut has two of the mark's three bytes: the parser skips a complete mark but refuses
// a partial one. The last two cases are valid JSON and fail only after parsing.
INSTANTIATE_TEST_SUITE_P(
    Values,
    BadConfigFileTest,
    ::testing::Values(
        BadFileCase{"Missing", nullptr, ""},
        BadFileCase{"Empty", "", "parse error at line 1, column 1"},
        BadFileCase{"Truncated", R"({"ui_config": {}, "pipeline_config": {"track)", "parse error"},
        BadFileCase{
            "TrailingGarbage", R"({"ui_config": {}, "pipeline_config": {}} x)", "parse error"},
        BadFileCase{"ByteOrderMarkCut", "\xef\xbb{}", "parse error"},
        BadFileCase{"WrongType",
                    R"({"ui_config": {}, "pipeline_config": {"tracking": {"lost_frames": "30"}}})",
                    "type must be number, but is string"},
        BadFileCase{"NoUiConfig", R"({"pipeline_config": {}})", "key 'ui_config' not found"}),
    testing::CaseLabel());

}  // namespace
}  // namespace quorvel
