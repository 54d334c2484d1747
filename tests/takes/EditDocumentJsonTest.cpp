/*
 * Converts edit documents to JSON and back and checks frames, ids and error texts. In memory a
 * section is counted in frames. Version 2 of the format stores milliseconds, so both directions
 * need the same FrameTimes clock, while version 1 stores frames and reads without one. Reading
 * also tidies up: it clamps times, drops empty sections, sorts by start and keeps next_id above
 * the ids it read. A document with a bad value throws and gives no partial result.
 */
#include "EditTesting.h"
#include "support/CaseLabel.h"
#include "support/Thrown.h"
#include "takes/EditDocumentJson.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace quorvel {
namespace {

using nlohmann::json;
using testing::MakeSection;
using testing::Thrown;
using testing::WithoutJsonPrefix;

// 100 frames whose times grow irregularly (as captured times do), at 30 fps.
FrameTimes Clock() {
  std::vector<std::int64_t> stamps;
  std::int64_t t = 1000;
  for (int i = 0; i < 100; ++i) {
    stamps.push_back(t);
    // The steps run from 30 to 36 ms, giving 1000, 1030, 1061, 1093 and so on. Frames computed
    // from a fixed 30 fps would soon miss these times, so the round trip works only by using the
    // clock.
    t += 30 + (i % 7);
  }
  return FrameTimes(stamps, 30.0);
}

// Ends are exclusive: 10 to 11 is one frame, and 100 is one past the last frame of Clock. The two
// left sections overlap in frames 40 to 45, with a fade of 6 on both sides. The largest id is 5,
// so next_id 9 shows that the stored number survives and is not worked out again as 6.
EditDocument Sample() {
  EditDocument document;
  EditTrack left;
  left.id = 1;
  left.target = "left";
  left.sections = {MakeSection(0, 46, "fist", 0, 6, EditCurve::kSmooth, 2),
                   MakeSection(40, 100, "open", 6, 0, EditCurve::kLinear, 5)};
  EditTrack right;
  right.id = 3;
  right.target = "right";
  right.enabled = false;
  right.locked = true;
  right.sections = {MakeSection(10, 11, "", 0, 0, EditCurve::kSmooth, 4)};
  document.tracks = {left, right};
  document.used_range = EditRange{5, 100};
  // Kept above all ids in use, since it is the id handed out next.
  document.next_id = 9;
  return document;
}

// Both payloads must be hand shapes, because std::get throws for another alternative.
void ExpectSameSection(const EditSection& read, const EditSection& written) {
  EXPECT_EQ(read.id, written.id);
  EXPECT_EQ(read.start, written.start);
  EXPECT_EQ(read.end, written.end);
  EXPECT_EQ(read.ease_in, written.ease_in);
  EXPECT_EQ(read.ease_out, written.ease_out);
  EXPECT_EQ(read.curve, written.curve);
  EXPECT_EQ(std::get<HandShapePayload>(read.payload).shape,
            std::get<HandShapePayload>(written.payload).shape);
}

TEST(EditDocumentJsonTest, WriteThenReadThroughTheClockGivesTheSameFrames) {
  const FrameTimes clock = Clock();
  const EditDocument written = Sample();
  const json value = EditDocumentToJson(written, clock);
  const EditDocument read = EditDocumentFromJson(value, clock);

  ASSERT_EQ(read.tracks.size(), 2u);
  for (std::size_t t = 0; t < 2; ++t) {
    EXPECT_EQ(read.tracks[t].id, written.tracks[t].id);
    EXPECT_EQ(read.tracks[t].target, written.tracks[t].target);
    EXPECT_EQ(read.tracks[t].enabled, written.tracks[t].enabled);
    EXPECT_EQ(read.tracks[t].locked, written.tracks[t].locked);
    ASSERT_EQ(read.tracks[t].sections.size(), written.tracks[t].sections.size());
    for (std::size_t s = 0; s < written.tracks[t].sections.size(); ++s) {
      ExpectSameSection(read.tracks[t].sections[s], written.tracks[t].sections[s]);
    }
  }
  ASSERT_TRUE(read.used_range.has_value());
  EXPECT_EQ(read.used_range->start, 5);
  EXPECT_EQ(read.used_range->end, 100) << "an end at the frame count comes back";
  EXPECT_EQ(read.next_id, 9u);
}

// Frame 1 is at 33 ms. The end, frame 4, lies past the last time, so it is one frame of 30 fps
// later: 100 + 33 = 133. The fades are differences of clock times: the fade in runs from frame 1
// to 2, 66 - 33 = 33, and the fade out from frame 2 to 4, 133 - 66 = 67. With no used range there
// is no such key in the output.
TEST(EditDocumentJsonTest, WritesMillisecondsThroughTheClock) {
  const FrameTimes clock({0, 33, 66, 100}, 30.0);
  EditDocument document;
  document.tracks.resize(1);
  document.tracks[0].id = 1;
  document.tracks[0].target = "left";
  document.tracks[0].sections = {MakeSection(1, 4, "grip", 1, 2, EditCurve::kSmooth, 2)};
  document.next_id = 3;
  const json expected = json::parse(R"({
    "format_version": "quorvel-edit/2",
    "next_id": 3,
    "tracks": [{"enabled": true, "id": 1, "kind": "hand_shape", "locked": false,
                "target": "left",
                "sections": [{"curve": "smooth", "ease_in_ms": 33, "ease_out_ms": 67,
                              "end_ms": 133, "id": 2, "shape": "grip", "start_ms": 33}]}]})");
  EXPECT_EQ(EditDocumentToJson(document, clock), expected);
  EXPECT_EQ(EditDocumentToJson(document, FrameTimes())["tracks"][0]["sections"][0]["end_ms"], 0)
      << "an empty clock writes every time as 0";
}

// Version 1 holds frames, so the empty clock does no harm here. The values also show the repairs:
// a fade of -2 becomes 0, a missing shape is empty and a missing curve is smooth.
TEST(EditDocumentJsonTest, ReadsTheFrameBasedVersion) {
  const json value = json::parse(R"({
    "format_version": "quorvel-edit/1", "next_id": 3,
    "range": {"start": 10, "end": 20},
    "tracks": [{"id": 1, "kind": "hand_shape", "target": "right",
                "sections": [{"id": 2, "start": 30, "end": 40, "ease_in": 3, "ease_out": -2,
                              "curve": "linear", "shape": "point"},
                             {"id": 7, "start": 5, "end": 5, "shape": "fist"},
                             {"id": 6, "start": 1, "end": 9}]}]})");
  const EditDocument read = EditDocumentFromJson(value, FrameTimes());
  ASSERT_EQ(read.tracks.size(), 1u);
  const auto& sections = read.tracks[0].sections;
  ASSERT_EQ(sections.size(), 2u) << "the empty section is dropped";
  EXPECT_EQ(sections[0].id, 6u) << "sorted by start";
  EXPECT_EQ(std::get<HandShapePayload>(sections[0].payload).shape, "");
  EXPECT_EQ(sections[0].curve, EditCurve::kSmooth);
  ExpectSameSection(sections[1], MakeSection(30, 40, "point", 3, 0, EditCurve::kLinear, 2));
  ASSERT_TRUE(read.used_range.has_value());
  EXPECT_EQ(read.used_range->start, 10);
  // The stored next_id 3 is too low, as id 7 occurs in the file, so it is raised to 7 + 1 = 8.
  EXPECT_EQ(read.next_id, 8u) << "the dropped section's id 7 still counts";
}

// Without frame times no section can have any length, so sections and the used range vanish.
// Tracks, their flags and next_id do not depend on the clock and stay.
TEST(EditDocumentJsonTest, AnEmptyClockDropsEverySectionButKeepsTheTracks) {
  const json value = EditDocumentToJson(Sample(), Clock());
  const EditDocument read = EditDocumentFromJson(value, FrameTimes());
  ASSERT_EQ(read.tracks.size(), 2u);
  EXPECT_TRUE(read.tracks[0].sections.empty());
  EXPECT_TRUE(read.tracks[1].sections.empty());
  EXPECT_FALSE(read.tracks[1].enabled);
  EXPECT_TRUE(read.tracks[1].locked);
  EXPECT_FALSE(read.used_range.has_value());
  EXPECT_EQ(read.next_id, 9u);
}

TEST(EditDocumentJsonTest, TimesOutsideTheClockClampToItsEnds) {
  const json value = json::parse(R"({
    "format_version": "quorvel-edit/2",
    "tracks": {"a": {"id": 1.9, "kind": "hand_shape", "target": "left",
                     "sections": [{"id": 4, "start_ms": -50, "end_ms": 99999,
                                   "ease_out_ms": 99999, "shape": "fist"}]}}})");
  const EditDocument read = EditDocumentFromJson(value, FrameTimes({0, 33, 66}, 30.0));
  ASSERT_EQ(read.tracks.size(), 1u) << "tracks may be an object's values";
  EXPECT_EQ(read.tracks[0].id, 1u) << "a fractional id is cut";
  ASSERT_EQ(read.tracks[0].sections.size(), 1u);
  const EditSection& s = read.tracks[0].sections[0];
  // Starting at -50 ms is before the first frame, so it becomes 0. The end at 99999 ms becomes 3,
  // the frame count, which is a valid exclusive end.
  EXPECT_EQ(s.start, 0);
  EXPECT_EQ(s.end, 3);
  EXPECT_EQ(s.ease_out, 3) << "the fade reaches back to the start";
  // The document has no next_id, so it follows from the largest id, the section's 4.
  EXPECT_EQ(read.next_id, 5u);
}

// Ids 50, 51 and 60 belong to tracks that are not read, one of them for lack of a kind, so they do
// not raise next_id from 2. The remaining track gives only an id and a kind and gets the defaults
// for the rest.
TEST(EditDocumentJsonTest, OtherTrackKindsAreIgnoredWithTheirIds) {
  const json value = json::parse(R"({
    "format_version": "quorvel-edit/2", "next_id": 2,
    "tracks": [{"id": 50, "kind": "camera", "sections": [{"id": 51}]},
               {"id": 60},
               {"id": 1, "kind": "hand_shape"}]})");
  const EditDocument read = EditDocumentFromJson(value, FrameTimes());
  ASSERT_EQ(read.tracks.size(), 1u);
  EXPECT_EQ(read.tracks[0].id, 1u);
  EXPECT_EQ(read.tracks[0].target, "");
  EXPECT_TRUE(read.tracks[0].enabled);
  EXPECT_EQ(read.next_id, 2u);
}

struct BadEditsCase {
  std::string label;
  std::string text;
  // The complete message without the JSON library's prefix, compared for equality.
  std::string message;
};

void PrintTo(const BadEditsCase& c, std::ostream* os) { *os << c.label; }

class BadEditsTest : public ::testing::TestWithParam<BadEditsCase> {};

TEST_P(BadEditsTest, IsRefusedWhole) {
  const json value = json::parse(GetParam().text);
  EXPECT_EQ(WithoutJsonPrefix(Thrown([&] { EditDocumentFromJson(value, Clock()); })),
            GetParam().message);
}

// Names only the current version, although version 1 is read as well.
constexpr const char* kNotEdits = "not an edit document (quorvel-edit/2)";

// The number cases sit at the limits of their types. The largest 64-bit id is refused since no
// next_id could lie above it. In EaseOverflows the start is only 807 below the largest signed
// 64-bit value, so adding the fade of 1000 would overflow. The version 1 frame 3000000000 exceeds
// the 32-bit maximum of 2147483647.
const BadEditsCase kBadEditsCases[] = {
    {"NoTag", R"({"tracks": []})", kNotEdits},
    {"ThirdVersion", R"({"format_version": "quorvel-edit/3", "tracks": []})", kNotEdits},
    {"NotAnObject", R"([1])", kNotEdits},
    {"NoTracks", R"({"format_version": "quorvel-edit/2"})", "key 'tracks' not found"},
    {"TrackWithoutId",
     R"({"format_version": "quorvel-edit/2", "tracks": [{"kind": "hand_shape"}]})",
     "key 'id' not found"},
    {"TextSectionId",
     R"({"format_version": "quorvel-edit/2", "tracks": [{"id": 1, "kind": "hand_shape",
         "sections": [{"id": "2", "start_ms": 0, "end_ms": 9}]}]})",
     "type must be number, but is string"},
    {"NegativeId",
     R"({"format_version": "quorvel-edit/2", "tracks": [{"id": -1, "kind": "hand_shape"}]})",
     "number out of range: -1"},
    {"LargestId",
     R"({"format_version": "quorvel-edit/2",
         "tracks": [{"id": 18446744073709551615, "kind": "hand_shape"}]})",
     "number out of range: 18446744073709551615"},
    {"MissingEnd",
     R"({"format_version": "quorvel-edit/2", "tracks": [{"id": 1, "kind": "hand_shape",
         "sections": [{"id": 2, "start_ms": 0}]}]})",
     "key 'end_ms' not found"},
    {"EaseOverflows",
     R"({"format_version": "quorvel-edit/2", "tracks": [{"id": 1, "kind": "hand_shape",
         "sections": [{"id": 2, "start_ms": 9223372036854775000, "end_ms": 9223372036854775001,
                       "ease_in_ms": 1000}]}]})",
     "number out of range: 9223372036854775000 + 1000"},
    {"Version1FrameBeyond32Bits",
     R"({"format_version": "quorvel-edit/1", "tracks": [{"id": 1, "kind": "hand_shape",
         "sections": [{"id": 2, "start": 0, "end": 3000000000}]}]})",
     "number out of range: 3000000000"},
    {"TextEnabled",
     R"({"format_version": "quorvel-edit/2",
         "tracks": [{"id": 1, "kind": "hand_shape", "enabled": "yes"}]})",
     "type must be boolean, but is string"},
};

INSTANTIATE_TEST_SUITE_P(Documents,
                         BadEditsTest,
                         ::testing::ValuesIn(kBadEditsCases),
                         testing::CaseLabel());

}  // namespace
}  // namespace quorvel
