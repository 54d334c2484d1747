/*
 * Pins down how the UI configuration is read from JSON and written back. A table of JSON texts
 * covers reading: each row holds either the error text expected or the fields that the text
 * changes. Separate tests then send a full configuration through text and back, fix the exact JSON
 * of one actor, and show that unknown keys do not survive a read followed by a write.
 */
#include "ConfigTesting.h"
#include "core/UiConfig.h"
#include "support/CaseLabel.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>

namespace quorvel {
namespace {

using testing::Thrown;

// Leaves the other fields at their defaults, so a row names only what its JSON changes.
CaptureActor Actor(std::string id) {
  CaptureActor actor;
  actor.actor_id = std::move(id);
  return actor;
}

class UiConfigReadTest : public ::testing::TestWithParam<ReadCase<UiConfig>> {};

TEST_P(UiConfigReadTest, ReadsByItsRules) {
  // Parsed outside the lambda, so that a malformed row is not mistaken for an error of
  // UiConfigFromJson.
  const nlohmann::json value = nlohmann::json::parse(GetParam().json);
  ExpectRead<UiConfig>(GetParam(), [&] { return UiConfigFromJson(value); });
}

// The third field is the expected error text, empty where reading succeeds; a null function means
// that no field differs from the defaults. Strictness varies by place: null is accepted for the
// whole configuration but not for capture_actors or one of its elements. A colour of the wrong
// shape counts as no colour, while an array of three with a string in it is an error.
const ReadCase<UiConfig> kReadCases[] = {
    {"Null", "null", "", nullptr},
    {"EmptyObject", "{}", "", nullptr},
    {"NotAnObject", "[1]", "cannot use value() with array", nullptr},
    {"Strings",
     R"({"character": "c", "rig": "r", "last_actor_id": "a", "last_composition": "k",
         "default_input_record_path": "D:/rec", "unknown": 1})",
     "",
     [](UiConfig& c) {
       // Each key gets a different value, so two swapped fields would show. The unknown key in the
       // JSON changes nothing.
       c.character = "c";
       c.rig = "r";
       c.last_actor_id = "a";
       c.last_composition = "k";
       c.default_input_record_path = "D:/rec";
     }},
    {"StringAsNumber", R"({"character": 1})", "type must be string, but is number", nullptr},
    {"CaptureActorsNull",
     R"({"capture_actors": null})",
     "type must be array, but is null",
     nullptr},
    {"CaptureActorsObject",
     R"({"capture_actors": {}})",
     "type must be array, but is object",
     nullptr},
    {"CaptureActorElementNull",
     R"({"capture_actors": [null]})",
     "cannot use value() with null",
     nullptr},
    {"CaptureActorElementNumber",
     R"({"capture_actors": [{}, 3]})",
     "cannot use value() with number",
     nullptr},
    {"CaptureActorDefaults",
     R"({"capture_actors": [{}]})",
     "",
     [](UiConfig& c) { c.capture_actors = {CaptureActor{}}; }},
    {"ColourOfThree",
     R"({"capture_actors": [{"actor_id": "a", "color": [0.25, 1, 0]}]})",
     "",
     [](UiConfig& c) {
       c.capture_actors = {Actor("a")};
       // The integers 1 and 0 are taken as doubles, and 0.25 has an exact binary form, so plain
       // equality is enough.
       c.capture_actors[0].color = std::array<double, 3>{0.25, 1.0, 0.0};
     }},
    {"ColourOfTwoIsNone",
     R"({"capture_actors": [{"actor_id": "a", "color": [0.5, 0.5]}]})",
     "",
     [](UiConfig& c) { c.capture_actors = {Actor("a")}; }},
    {"ColourObjectIsNone",
     R"({"capture_actors": [{"actor_id": "a", "color": {"r": 1}}]})",
     "",
     [](UiConfig& c) { c.capture_actors = {Actor("a")}; }},
    {"ColourStringIsNone",
     R"({"capture_actors": [{"actor_id": "a", "color": "red"}]})",
     "",
     [](UiConfig& c) { c.capture_actors = {Actor("a")}; }},
    {"ColourWithAString",
     R"({"capture_actors": [{"color": [1, "g", 0]}]})",
     "type must be number, but is string",
     nullptr},
    {"PostureAsNumber",
     R"({"capture_actors": [{"posture_correction": 1}]})",
     "type must be boolean, but is number",
     nullptr},
    {"PostureOff",
     R"({"capture_actors": [{"actor_id": "a", "posture_correction": false}]})",
     "",
     [](UiConfig& c) {
       c.capture_actors = {Actor("a")};
       // The default is true, so only false can show that the key was read.
       c.capture_actors[0].posture_correction = false;
     }},
    {"HandPoseOnlyLeft",
     R"({"capture_actors": [{"actor_id": "a", "hand_pose": {"left": "fist", "x": 1}}]})",
     "",
     [](UiConfig& c) {
       c.capture_actors = {Actor("a")};
       // The right hand and the transition time keep their defaults, and the unknown x is ignored.
       c.capture_actors[0].hand_pose.left = "fist";
     }},
    {"TransitionAsBoolean",
     R"({"capture_actors": [{"actor_id": "a", "hand_pose": {"transition_s": true}}]})",
     "",
     [](UiConfig& c) {
       c.capture_actors = {Actor("a")};
       // A boolean is accepted here and true becomes 1.0, whereas posture_correction refuses a
       // number.
       c.capture_actors[0].hand_pose.transition_s = 1.0;
     }},
    {"HandPoseArray",
     R"({"capture_actors": [{"hand_pose": []}]})",
     "cannot use value() with array",
     nullptr},
};

INSTANTIATE_TEST_SUITE_P(Values,
                         UiConfigReadTest,
                         ::testing::ValuesIn(kReadCases),
                         testing::CaseLabel());

TEST(UiConfigTest, WritingThenReadingGivesAnEqualConfiguration) {
  UiConfig config;
  config.character = "hero";
  config.rig = "old-rig";
  config.last_actor_id = "a0";
  config.last_composition = "scene";
  // The bytes are valid UTF-8, which dump() needs: by default it throws on a broken sequence.
  config.default_input_record_path = "C:/rec/\xc3\xa9t\xc3\xa9";
  CaptureActor first = Actor("a1");
  first.character = "hero";
  // The last value is the double just above the one nearest to 0.3. Writing with fewer than 17
  // significant digits would turn it into its neighbour and break the equality.
  first.color = std::array<double, 3>{0.1, 0.2, 0.30000000000000004};
  first.posture_correction = false;
  first.hand_pose = {"fist", "tracking", 0.35};
  // The second actor has no colour, so the null written for it must read back as none.
  config.capture_actors = {first, Actor("a2")};
  EXPECT_EQ(UiConfigFromJson(nlohmann::json::parse(UiConfigToJson(config).dump())), config);
}

TEST(UiConfigTest, CaptureActorIsWrittenWithAllKeysAndNullColour) {
  const nlohmann::json written = CaptureActorToJson(Actor("a"));
  // The comparison covers the whole object, so a key added to the writer has to be added here too.
  EXPECT_EQ(written, nlohmann::json::parse(R"({"actor_id": "a", "character": "", "color": null,
                "posture_correction": true,
                "hand_pose": {"left": "tracking", "right": "tracking", "transition_s": 0.2}})"));
}

TEST(UiConfigTest, UnknownKeysAreDroppedOnWriting) {
  const nlohmann::json read = nlohmann::json::parse(
      R"({"extra": 1, "capture_actors": [{"extra": 2, "hand_pose": {"extra": 3}}]})");
  const nlohmann::json written = UiConfigToJson(UiConfigFromJson(read));
  EXPECT_FALSE(written.contains("extra"));
  // The indexed keys must exist: operator[] on a const JSON value inserts nothing.
  EXPECT_FALSE(written["capture_actors"][0].contains("extra"));
  EXPECT_FALSE(written["capture_actors"][0]["hand_pose"].contains("extra"));
  // Five strings and capture_actors, written even though the input held only one of the six.
  EXPECT_EQ(written.size(), 6u);
}

}  // namespace
}  // namespace quorvel
