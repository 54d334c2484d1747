/*
 * Checks the JSON form of the pipeline configuration in both directions: the saved text of the
 * defaults, the keys written, a full round trip, and how partial, mistyped or out-of-range input
 * is read. PipelineConfigToJson and PipelineConfigFromJson are the two halves, and
 * JsonDocumentText adds the step to text. The reading rules are held in a table; each row is
 * parsed first and then read inside ExpectRead, which gets the row to judge the outcome. Rows that
 * succeed name only their differences from a default configuration, so they also depend on the
 * defaults.
 */
#include "ConfigTesting.h"
#include "core/AppConfig.h"
#include "core/FileUtil.h"
#include "core/PipelineConfig.h"
#include "support/CaseLabel.h"
#include "support/TempDir.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using testing::Thrown;

// Reads a file below the folder named by QUORVEL_TEST_DATA. When that is unset the path is
// relative, so the tests must then be started from a directory that contains tests/data.
std::string TestData(const std::string& name) {
  const char* root = std::getenv("QUORVEL_TEST_DATA");
  return testing::ReadFile(std::filesystem::path(root != nullptr ? root : "tests/data") / name);
}

// The whole default configuration as saved: every key, its type (38.0 is a float, 15 an
// integer) and the order of keys are the file format.
TEST(PipelineConfigTest, DefaultDocumentMatchesTheGoldenFile) {
  // The texts are compared, not parsed values: parsed JSON numbers compare equal as 38 and 38.0,
  // and the order of keys would be lost.
  EXPECT_EQ(JsonDocumentText(AppConfigToJson(AppConfig{})), TestData("core/default_config.json"));
}

// nlohmann::json keeps object keys sorted, so items() yields byte order whatever order the writer
// used. A new key must be added to the list at its sorted place.
TEST(PipelineConfigTest, WritesFifteenKeysInByteOrderAndNoJointLimiter) {
  PipelineConfig config;
  config.joint_limiter.enabled = false;
  const nlohmann::json written = PipelineConfigToJson(config);
  std::vector<std::string> keys;
  for (const auto& [key, value] : written.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"body_solver",
                                      "bone_length_constraint",
                                      "config_version",
                                      "foot_contact",
                                      "hand_pipeline_enabled",
                                      "hand_pose",
                                      "inference_device",
                                      "leg_ik",
                                      "posture_correction",
                                      "reconstruction",
                                      "rtm_det_path",
                                      "rtm_pose_path",
                                      "smoothing",
                                      "streaming_fit",
                                      "tracking"}));
  // The limiter is not written, so reading gives its default whatever was set before writing.
  EXPECT_EQ(PipelineConfigFromJson(written).joint_limiter, JointLimiterConfig{});
}

// Every member changed from its default, so that a member missed by reading or writing shows.
PipelineConfig EveryMemberChanged() {
  PipelineConfig c;
  // joint_limiter is left alone in this function: it is not written, so a changed value could not
  // survive the round trip.
  c.config_version = 3;
  c.rtm_det_path = "models/other-det";
  c.rtm_pose_path = "/abs/pose";
  c.inference_device = "cpu";
  c.hand_pipeline_enabled = false;
  c.posture_correction = false;
  // The groups from here on are filled by position, in the order their members are declared.
  // Swapping two members of the same type would still compile but put the values in the wrong
  // places.
  c.body_solver = {RootHorizontalMode::scaled_from_calibration, RootVerticalMode::scaled, -4.5};
  c.bone_length_constraint = {BoneLengthMode::preserve_direction, 7, 0.75, false};
  c.reconstruction = {41.5, false, 9, 0.5, 0.3, 0.2, 140.0, 100.0, 30.0, 90.0, 0.1};
  c.tracking = {70.0, 8, 6, 40, 0.1, 4.0, 20, 2.5, 0.03, false};
  c.streaming_fit = {true, 4, 20, 3, 1.5, 2.5, 0.4};
  c.smoothing = {{1.1, 7.0}, {0.8, 3.0}, {0.9, 3.5}, {1.0, 7.5}, {1.3, 9.0}, {0.7, 2.0}, 1.5, 0.25};
  c.foot_contact = {0.05, 0.08, 0.3, 0.7, 0.09, 0.13, 0.11};
  c.leg_ik = {false, 0.13, 0.6, 0.06, 0.99, 0.01, 0.21, 0.33, 0.25, false, 55.0, 85.0};
  c.hand_pose = {"fist", "open", 0.5};
  return c;
}

TEST(PipelineConfigTest, WritingThenReadingGivesAnEqualConfiguration) {
  const PipelineConfig config = EveryMemberChanged();
  const nlohmann::json written = PipelineConfigToJson(config);
  // This read skips the text, so a failure here points to the member mapping; a failure of the
  // next check alone points to printing or parsing.
  EXPECT_EQ(PipelineConfigFromJson(written), config);
  EXPECT_EQ(PipelineConfigFromJson(nlohmann::json::parse(JsonDocumentText(written))), config);
}

// The casts make values that no table entry has. Writing does not fail on them but falls back to
// the first entry of the table for that enumeration.
TEST(PipelineConfigTest, EnumerationOutsideItsTableWritesTheFirstString) {
  PipelineConfig config;
  config.body_solver.root_horizontal = static_cast<RootHorizontalMode>(7);
  config.body_solver.root_vertical = static_cast<RootVerticalMode>(-1);
  config.bone_length_constraint.mode = static_cast<BoneLengthMode>(3);
  const nlohmann::json written = PipelineConfigToJson(config);
  EXPECT_EQ(written["body_solver"]["root_horizontal"], "scaled_from_origin");
  EXPECT_EQ(written["body_solver"]["root_vertical"], "scaled");
  EXPECT_EQ(written["bone_length_constraint"]["mode"], "none");
}

class PipelineConfigReadTest : public ::testing::TestWithParam<ReadCase<PipelineConfig>> {};

TEST_P(PipelineConfigReadTest, ReadsByTheMemberWiseRule) {
  // Parsing stays outside the lambda, so a malformed row fails here and is not taken for an error
  // of PipelineConfigFromJson.
  const nlohmann::json value = nlohmann::json::parse(GetParam().json);
  ExpectRead<PipelineConfig>(GetParam(), [&] { return PipelineConfigFromJson(value); });
}

// A row holds its label, the JSON text, the expected error text (empty when reading succeeds) and
// a function that turns the defaults into the expected result. With no error text, nullptr means
// the defaults come back unchanged.
const ReadCase<PipelineConfig> kReadCases[] = {
    {"EmptyObject", "{}", "", nullptr},
    {"Null", "null", "", nullptr},
    {"UnknownKeysIgnored",
     R"({"nope": 1, "tracking": {"nope": [2]}, "joint_limiter": {"enabled": false}})",
     "",
     nullptr},
    {"TopLevelArray", "[]", "cannot use value() with array", nullptr},
    {"TopLevelString", R"("x")", "cannot use value() with string", nullptr},
    {"StreamingFitOnlyEnabled",
     R"({"streaming_fit": {"enabled": true}})",
     "",
     [](PipelineConfig& c) { c.streaming_fit.enabled = true; }},
    {"GroupAsArray", R"({"tracking": []})", "cannot use value() with array", nullptr},
    {"GroupAsNumber", R"({"foot_contact": 1})", "cannot use value() with number", nullptr},
    {"GroupAsNull", R"({"tracking": null, "leg_ik": null})", "", nullptr},
    {"FractionIntoIntegerIsCut",
     R"({"reconstruction": {"max_recovered_frames": 20.9}, "tracking": {"lost_frames": -3.7}})",
     "",
     [](PipelineConfig& c) {
       // Fractions are cut toward zero, so 20.9 gives 20 and -3.7 gives -3, not -4.
       c.reconstruction.max_recovered_frames = 20;
       c.tracking.lost_frames = -3;
     }},
    {"BooleanIntoNumbers",
     R"({"tracking": {"match_gate_mrad": true, "min_common_joints": false}, "streaming_fit": {"lag": true}})",
     "",
     [](PipelineConfig& c) {
       // A boolean is accepted as 1 or 0 for floating-point and integer members alike. The reverse
       // is an error, as the next row shows.
       c.tracking.match_gate_mrad = 1.0;
       c.tracking.min_common_joints = 0;
       c.streaming_fit.lag = 1;
     }},
    {"NumberIntoBoolean",
     R"({"reconstruction": {"recover_from_single_view": 0}})",
     "type must be boolean, but is number",
     nullptr},
    {"StringIntoNumber",
     R"({"config_version": "3"})",
     "type must be number, but is string",
     nullptr},
    {"NullIntoNumber",
     R"({"tracking": {"max_speed_mps": null}})",
     "type must be number, but is null",
     nullptr},
    {"NumberIntoString", R"({"rtm_det_path": 5})", "type must be string, but is number", nullptr},
    {"ArrayIntoString",
     R"({"inference_device": ["cpu"]})",
     "type must be string, but is array",
     nullptr},
    {"NegativeCount", R"({"streaming_fit": {"history": -1}})", "number out of range: -1", nullptr},
    {"CountTooLargeForInteger",
     R"({"tracking": {"lost_frames": 1e12}})",
     "number out of range: 1000000000000.0",
     nullptr},
    {"DeviceKeptAsWritten",
     R"({"inference_device": "DML"})",
     "",
     [](PipelineConfig& c) { c.inference_device = "DML"; }},
    // foot_contact is read before reconstruction, whatever the order in the file.
    {"FirstErrorInReadingOrder",
     R"({"reconstruction": 5, "foot_contact": "s"})",
     "cannot use value() with string",
     nullptr},
    {"EnumerationOfTheOtherTableReadsFirstEntry",
     R"({"body_solver": {"root_horizontal": "scaled"}})",
     "",
     [](PipelineConfig& c) {
       // "scaled" is a name from the root_vertical table. In root_horizontal it is unknown, and an
       // unknown name selects the first entry instead of failing.
       c.body_solver.root_horizontal = RootHorizontalMode::scaled_from_origin;
     }},
    {"EnumerationAsNumberReadsFirstEntry",
     R"({"body_solver": {"root_vertical": 1}})",
     "",
     [](PipelineConfig& c) { c.body_solver.root_vertical = RootVerticalMode::scaled; }},
    {"EnumerationByName",
     R"({"body_solver": {"root_vertical": "foot_anchored", "root_horizontal": "scaled_from_calibration"}})",
     "",
     [](PipelineConfig& c) {
       // root_vertical is not set here although the JSON names it, so this row relies on
       // foot_anchored being its default.
       c.body_solver.root_horizontal = RootHorizontalMode::scaled_from_calibration;
     }},
    {"EnumerationNullReadsFirstEntry",
     R"({"bone_length_constraint": {"mode": null}})",
     "",
     [](PipelineConfig& c) { c.bone_length_constraint.mode = BoneLengthMode::none; }},
    {"EnumerationIsCaseSensitive",
     R"({"bone_length_constraint": {"mode": "Position_Based"}})",
     "",
     [](PipelineConfig& c) { c.bone_length_constraint.mode = BoneLengthMode::none; }},
    {"OneEuroKeyPresentStartsFromZero",
     R"({"smoothing": {"body_root": {"min_cutoff": 2.0}}})",
     "",
     [](PipelineConfig& c) {
       // Unlike a group such as leg_ik, a filter that is present does not fall back to its
       // defaults: the member left out becomes 0.0.
       c.smoothing.body_root = {2.0, 0.0};
     }},
    {"OneEuroNullIsZero",
     R"({"smoothing": {"hand": null}})",
     "",
     [](PipelineConfig& c) {
       // Null counts as present for a single filter and zeroes both members, whereas null for the
       // whole smoothing group, in the next row, keeps the defaults.
       c.smoothing.hand = {0.0, 0.0};
     }},
    {"SmoothingNullKeepsDefaults", R"({"smoothing": null})", "", nullptr},
    {"LegIkOnlyEnabled",
     R"({"leg_ik": {"enabled": false}})",
     "",
     [](PipelineConfig& c) { c.leg_ik.enabled = false; }},
    {"HandPoseOnlyLeft",
     R"({"hand_pose": {"left": "fist"}})",
     "",
     [](PipelineConfig& c) { c.hand_pose.left = "fist"; }},
};

INSTANTIATE_TEST_SUITE_P(Values,
                         PipelineConfigReadTest,
                         ::testing::ValuesIn(kReadCases),
                         testing::CaseLabel());

}  // namespace
}  // namespace quorvel
