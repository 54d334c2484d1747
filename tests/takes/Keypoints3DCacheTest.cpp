/*
 * Checks the cache folder that WriteKeypoints3DCache makes and ReadKeypoints3DCache loads:
 * metadata.json holds what applies to the whole recording, and frames.jsonl holds one JSON line
 * per frame. The tests build on Sample(), write it into a temporary folder, and then compare what
 * is read back, look at the stored text, or expect an error. Two tables drive the refusals:
 * kCorruptCases changes the stored JSON before a read, and kInvalidCases changes the struct before
 * a write. Error texts are compared word for word and quote names and counts from Sample(), so a
 * change to Sample() or to a message must be carried into the tables.
 */
#include "core/FileUtil.h"
#include "support/CaseLabel.h"
#include "support/TempDir.h"
#include "support/Thrown.h"
#include "support/WriteFault.h"
#include "takes/Keypoints3DCache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace quorvel {
namespace {

using nlohmann::json;
using testing::ReadFile;
using testing::TempDir;
using testing::Thrown;
using testing::WriteFile;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Slot 7 is the one invalid slot. The z step of 0.0000001 is finer than the stored micrometre, so
// rounding shows up: slot 4 has z 1.0000004, which comes back as 1.0, while slot 6 has 1.0000006,
// which comes back as 1.000001.
std::vector<Keypoint3D> Body(double base) {
  std::vector<Keypoint3D> body(kBodyKeypointCount);
  for (std::size_t k = 0; k < body.size(); ++k) {
    body[k] = {base + 0.01 * k, -0.5 - 0.001 * k, 1.0 + 0.0000001 * k, k != 7};
  }
  return body;
}

// Four frames: hands on frames 1 and 2, reprojection lists on frames 0 and 1, two contact
// sites with NaN among their values.
Keypoints3D Sample() {
  Keypoints3D keypoints;
  // The first camera keeps its default values, and the second gets a name that the round trip can
  // check.
  keypoints.cameras.resize(2);
  keypoints.cameras[1].name = "second";
  keypoints.fps = 29.97;
  // Frame numbers run from 10 to 13 and times from -100 to -1 ms, so a reader that numbers frames
  // from zero or drops the sign of a time is caught.
  for (int f = 0; f < 4; ++f) {
    keypoints.frame.push_back(10 + f);
    keypoints.ts_ms.push_back(-100 + 33 * f);
    keypoints.body.push_back(Body(0.1 * f));
  }
  // There are two entries for four frames: the writer accepts a list shorter than the frame count
  // and writes nulls for frames 2 and 3.
  keypoints.reproj_px = {{std::vector<double>(26, 1.5)}, {std::vector<double>(26, 2.25)}};
  // Three entries for four frames leave frame 3 without one. The writer takes fewer hand entries
  // than frames but refuses more, as the TooManyHands row shows.
  keypoints.hands.resize(3);
  for (int f : {1, 2}) {
    ReconstructedHands hands;
    for (std::size_t i = 0; i < hands.slots.size(); ++i) {
      // Slots 0, 5, 10 and so on are invalid, so both hands contain points that must be stored as
      // null.
      hands.slots[i] = {0.001 * i, 0.002 * f, 0.5, i % 5 != 0};
    }
    // Deliberately different from 1.0, the value a read fills in, so the round trip can tell a
    // stored confidence from a default one.
    hands.confidences.fill(0.25f);
    keypoints.hands[f].push_back(hands);
  }
  keypoints.bone_pairs = {{19, 11}, {5, 6}};
  // The first length has more digits than a micrometre, so it would change if lengths were rounded
  // as the coordinates are.
  keypoints.bone_lengths = {0.123456789, 0.4};
  // The tracks below must match these sites by position and by name, and each track needs one
  // probability per frame, here four. The fixed height of 0.01 differs from the track's
  // 0.0123456789, so a test can tell which of the two is stored.
  keypoints.contact_sites = {{"left_heel", {24}, 0.01}, {"left_toe", {20, 22}, std::nullopt}};
  keypoints.contacts = {{"left_heel", 0.0123456789, {0.0123456789}, {0.25, kNaN, 1.0, 0.0}},
                        {"left_toe", 0.02, {0.019, 0.021}, {0.5, 0.5, kNaN, 0.75}}};
  keypoints.source = {{"fit", {{"iterations", 15}}}};
  return keypoints;
}

// An invalid slot is stored as null and its coordinates are lost, so only the flag is compared for
// it. For a valid one the expected value repeats the writer's rounding, which makes exact equality
// possible.
void ExpectSamePoint(const Keypoint3D& read, const Keypoint3D& written) {
  EXPECT_EQ(read.valid, written.valid);
  if (!written.valid) return;
  // Coordinates come back rounded to the micrometre.
  EXPECT_EQ(read.x, std::round(written.x * 1e6) / 1e6);
  EXPECT_EQ(read.y, std::round(written.y * 1e6) / 1e6);
  EXPECT_EQ(read.z, std::round(written.z * 1e6) / 1e6);
}

TEST(Keypoints3DCacheTest, WriteThenReadGivesBackTheFrames) {
  TempDir dir;
  const Keypoints3D written = Sample();
  WriteKeypoints3DCache(dir / "keypoints3d", written);
  const Keypoints3D read = ReadKeypoints3DCache(dir / "keypoints3d");

  ASSERT_EQ(read.cameras.size(), 2u);
  EXPECT_EQ(read.cameras[1].name, "second");
  // Exact equality: the frame rate is stored with all its digits, unlike the coordinates.
  EXPECT_EQ(read.fps, 29.97);
  EXPECT_EQ(read.frame, written.frame);
  EXPECT_EQ(read.ts_ms, written.ts_ms);
  ASSERT_EQ(read.body.size(), 4u);
  for (std::size_t f = 0; f < 4; ++f) {
    for (std::size_t k = 0; k < 26; ++k) ExpectSamePoint(read.body[f][k], written.body[f][k]);
  }
  EXPECT_TRUE(read.reproj_px.empty()) << "reprojection errors are not read back";
  // Four entries come back although three were written, because the reader makes one per frame and
  // leaves it empty where the line has no hand.
  ASSERT_EQ(read.hands.size(), 4u);
  EXPECT_TRUE(read.hands[0].empty());
  EXPECT_TRUE(read.hands[3].empty());
  for (int f : {1, 2}) {
    ASSERT_EQ(read.hands[f].size(), 1u);
    for (std::size_t i = 0; i < 42; ++i) {
      ExpectSamePoint(read.hands[f][0].slots[i], written.hands[f][0].slots[i]);
      // The cache does not keep confidences: the 0.25 that was written comes back as 1, for
      // invalid slots too.
      EXPECT_EQ(read.hands[f][0].confidences[i], 1.0f);
    }
  }
  EXPECT_EQ(read.bone_pairs, written.bone_pairs);
  EXPECT_EQ(read.bone_lengths, written.bone_lengths) << "bone lengths are written unrounded";
  ASSERT_EQ(read.contact_sites.size(), 2u);
  EXPECT_EQ(read.contact_sites[1].name, "left_toe");
  EXPECT_EQ(read.contact_sites[1].keypoints, (std::vector<std::uint64_t>{20, 22}));
  // The fixed height of 0.01 set on this site does not survive the round trip; what does is the
  // track's own floor height, checked below.
  EXPECT_FALSE(read.contact_sites[0].fixed_floor_height_m.has_value());
  ASSERT_EQ(read.contacts.size(), 2u);
  EXPECT_EQ(read.contacts[0].floor_height_m, 0.0123456789);
  EXPECT_EQ(read.contacts[1].keypoint_floor_heights_m, (std::vector<double>{0.019, 0.021}));
  EXPECT_EQ(read.contacts[0].probabilities[0], 0.25);
  // NaN compares unequal to itself, so these values need isnan instead of EXPECT_EQ.
  EXPECT_TRUE(std::isnan(read.contacts[0].probabilities[1]));
  EXPECT_TRUE(std::isnan(read.contacts[1].probabilities[2]));
  EXPECT_EQ(read.contacts[1].probabilities[3], 0.75);
  EXPECT_EQ(read.source, written.source);
}

// Parses the line at a zero-based index: the loop reads index + 1 lines and keeps the last.
// LineOf(dir, 0) therefore gives the first frame.
json LineOf(const TempDir& dir, int index) {
  std::istringstream lines(ReadFile(dir / "frames.jsonl"));
  std::string line;
  for (int i = 0; i <= index; ++i) std::getline(lines, line);
  return json::parse(line);
}

TEST(Keypoints3DCacheTest, ValuesAreRoundedAsStored) {
  TempDir dir;
  Keypoints3D keypoints = Sample();
  // In micrometres the values are 123456.4, -0.15 and 2000000. They round to 0.123456, negative
  // zero and 2.0, so this point covers rounding down and a kept sign.
  keypoints.body[0][0] = {0.1234564, -1.5e-7, 2.0, true};
  // Probabilities are stored to three decimals: 0.0005 goes up to 0.001 and 0.9996 becomes 1.0.
  // NaN has no JSON number and is stored as null.
  keypoints.contacts[0].probabilities = {0.0005, 0.9996, kNaN, 0.25};
  // The struct holds one list of 26 slot values after another, while the file groups by slot,
  // giving each slot one value from each list. Slot 3 thus becomes [null, 1.235], from the NaN set
  // below and 1.23456 rounded to three decimals.
  keypoints.reproj_px[0] = {std::vector<double>(26, 1.0), std::vector<double>(26, 1.23456)};
  keypoints.reproj_px[0][0][3] = kNaN;
  // Cut to 20 values, the second list has nothing for slot 22, which must come out as [1.0, null]
  // and not as an error.
  keypoints.reproj_px[0][1].resize(20);
  WriteKeypoints3DCache(dir.path(), keypoints);

  const std::string text = ReadFile(dir / "frames.jsonl");
  // Searches the raw text because parsed numbers would not show the sign: -0.0 and 0.0 compare
  // equal. The match also pins the compact form without spaces.
  EXPECT_NE(text.find("\"body\":[[0.123456,-0.0,2.0],"), std::string::npos) << text.substr(0, 80);
  const json line0 = LineOf(dir, 0);
  EXPECT_EQ(line0["contacts"]["left_heel"].get<double>(), 0.001);
  EXPECT_TRUE(line0["body"][7].is_null()) << "an invalid slot is written as null";
  EXPECT_EQ(line0["reproj_px"][3], json::parse("[null, 1.235]"));
  EXPECT_EQ(line0["reproj_px"][22], json::parse("[1.0, null]"));
  EXPECT_TRUE(line0["hand"].is_null());
  EXPECT_EQ(LineOf(dir, 1)["contacts"]["left_heel"].get<double>(), 1.0);
  EXPECT_TRUE(LineOf(dir, 2)["contacts"]["left_heel"].is_null());
  const json line3 = LineOf(dir, 3);
  EXPECT_EQ(line3["reproj_px"], json(std::vector<json>(26, nullptr)))
      << "a frame without reprojection lists writes one null per slot";

  const json metadata = json::parse(ReadFile(dir / "metadata.json"));
  EXPECT_EQ(metadata["format_version"], "quorvel-kp3d/1");
  EXPECT_EQ(metadata["frame_count"], 4);
  // The separate lists of pairs and lengths are joined into one object per bone, with the length
  // unrounded.
  EXPECT_EQ(metadata["bone_lengths"][0], json({{"a", 19}, {"b", 11}, {"length_m", 0.123456789}}));
  // This is the track's floor height and not the fixed 0.01 of the site.
  EXPECT_EQ(metadata["contact_sites"][0]["floor_height_m"], 0.0123456789);
}

TEST(Keypoints3DCacheTest, NoFramesKeepsTheRest) {
  TempDir dir;
  Keypoints3D keypoints = Sample();
  keypoints.frame.clear();
  keypoints.ts_ms.clear();
  keypoints.body.clear();
  keypoints.reproj_px.clear();
  keypoints.hands.clear();
  // The tracks stay but must lose their values, since the writer refuses a track whose value count
  // differs from the frame count, here zero.
  for (ContactTrack& track : keypoints.contacts) track.probabilities.clear();
  WriteKeypoints3DCache(dir.path(), keypoints);
  // The line file is made even when it has no lines; the read that follows would otherwise fail,
  // as MissingFilesAreErrors shows.
  EXPECT_EQ(ReadFile(dir / "frames.jsonl"), "");
  const Keypoints3D read = ReadKeypoints3DCache(dir.path());
  EXPECT_TRUE(read.body.empty());
  EXPECT_EQ(read.cameras.size(), 2u);
  EXPECT_EQ(read.fps, 29.97);
  EXPECT_EQ(read.bone_pairs.size(), 2u);
  EXPECT_EQ(read.contact_sites.size(), 2u);
}

TEST(Keypoints3DCacheTest, OptionalContentMayBeAbsent) {
  TempDir dir;
  WriteKeypoints3DCache(dir.path(), Sample());
  json metadata = json::parse(ReadFile(dir / "metadata.json"));
  // The frame lines still carry their contact values after this. Without the sites that name them
  // no tracks are made, so both lists come back empty.
  metadata.erase("contact_sites");
  metadata.erase("source");
  WriteFile(dir / "metadata.json", metadata.dump());
  std::string frames = ReadFile(dir / "frames.jsonl");
  const Keypoints3D read = ReadKeypoints3DCache(dir.path());
  EXPECT_TRUE(read.contact_sites.empty());
  EXPECT_TRUE(read.contacts.empty());
  // A missing source reads as an empty object, not as a JSON null.
  EXPECT_EQ(read.source, json::object());
}

TEST(Keypoints3DCacheTest, ALineWithoutATracksValueGivesNaN) {
  TempDir dir;
  WriteKeypoints3DCache(dir.path(), Sample());
  std::istringstream lines(ReadFile(dir / "frames.jsonl"));
  std::string text;
  std::string line;
  while (std::getline(lines, line)) {
    json value = json::parse(line);
    // Lines store contact values under the track's name, so removing one name leaves the other
    // track untouched. The reader fills the gap with NaN instead of refusing the line.
    value["contacts"].erase("left_toe");
    text += value.dump() + "\n";
  }
  WriteFile(dir / "frames.jsonl", text);
  const Keypoints3D read = ReadKeypoints3DCache(dir.path());
  for (double value : read.contacts[1].probabilities) EXPECT_TRUE(std::isnan(value));
  EXPECT_EQ(read.contacts[0].probabilities[0], 0.25);
}

TEST(Keypoints3DCacheTest, AnotherFormatIsRefusedNamingTheFolder) {
  TempDir dir;
  WriteKeypoints3DCache(dir.path(), Sample());
  json metadata = json::parse(ReadFile(dir / "metadata.json"));
  metadata["format_version"] = "quorvel-kp2d/1";
  WriteFile(dir / "metadata.json", metadata.dump());
  // The message names the folder, unlike the errors for a missing or damaged file, which name the
  // file.
  EXPECT_EQ(Thrown([&] { ReadKeypoints3DCache(dir.path()); }),
            "not a quorvel-kp3d/1 cache: " + dir.path().string());
}

TEST(Keypoints3DCacheTest, MissingFilesAreErrors) {
  TempDir dir;
  // In an empty folder both files are missing, and the error names metadata.json. The second half
  // needs a complete cache first, so that the line file is the one thing lacking.
  EXPECT_EQ(Thrown([&] { ReadKeypoints3DCache(dir.path()); }),
            "cannot read " + (dir / "metadata.json").string());
  WriteKeypoints3DCache(dir.path(), Sample());
  std::filesystem::remove(dir / "frames.jsonl");
  EXPECT_EQ(Thrown([&] { ReadKeypoints3DCache(dir.path()); }),
            "cannot read " + (dir / "frames.jsonl").string());
}

// The system refuses the line file: the error names it and the system's reason.
class Keypoints3DCacheFaultTest : public ::testing::TestWithParam<testing::WriteFaultCase> {};

TEST_P(Keypoints3DCacheFaultTest, NamesTheFileAndTheReason) {
  TempDir dir;
  EXPECT_EQ(
      testing::ThrownWithWriteFault(
          GetParam(), dir / "frames.jsonl", [&] { WriteKeypoints3DCache(dir.path(), Sample()); }),
      "cannot write " + (dir / "frames.jsonl").string() + ": " + GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(Faults,
                         Keypoints3DCacheFaultTest,
                         ::testing::ValuesIn(testing::WriteFaultCases()),
                         testing::CaseLabel());

TEST(Keypoints3DCacheTest, AMetadataFileThatCannotBeOpenedFails) {
  TempDir dir;
  // A folder with the file's name makes opening it for writing fail, whatever rights the user
  // running the test has.
  std::filesystem::create_directories(dir / "metadata.json");
  EXPECT_EQ(Thrown([&] { WriteKeypoints3DCache(dir.path(), Sample()); }),
            "cannot write " + (dir / "metadata.json").string() + ": Is a directory");
}

// A cache whose written text is changed before it is read back.
struct CorruptCase {
  std::string label;
  // Gets both parsed files and edits them in place; a row changes just the one it is about.
  std::function<void(json& metadata, std::vector<json>& lines)> change;
  std::string error;  // after "<file>[ line <n>]: ", JSON prefixes removed
  // Selects the file the error must begin with: frames.jsonl when true, otherwise metadata.json.
  bool in_frames = false;
};

// GoogleTest finds this overload by argument type and prints the label for a failing row instead
// of the object's bytes.
void PrintTo(const CorruptCase& c, std::ostream* os) { *os << c.label; }

class Keypoints3DCorruptTest : public ::testing::TestWithParam<CorruptCase> {};

// Writes a good cache, parses both files, applies the row's change, writes them back and reads.
// Both files are dumped again in each row, so a row fails for its change and not for the new
// formatting, which the other rows share.
TEST_P(Keypoints3DCorruptTest, IsRefusedNamingTheFile) {
  const CorruptCase& c = GetParam();
  TempDir dir;
  WriteKeypoints3DCache(dir.path(), Sample());
  json metadata = json::parse(ReadFile(dir / "metadata.json"));
  std::vector<json> lines;
  std::istringstream stream(ReadFile(dir / "frames.jsonl"));
  for (std::string line; std::getline(stream, line);) lines.push_back(json::parse(line));
  c.change(metadata, lines);
  WriteFile(dir / "metadata.json", metadata.dump());
  std::string text;
  for (const json& line : lines) text += line.dump() + "\n";
  WriteFile(dir / "frames.jsonl", text);

  const std::string error = Thrown([&] { ReadKeypoints3DCache(dir.path()); });
  const std::string file = (dir / (c.in_frames ? "frames.jsonl" : "metadata.json")).string();
  // rfind with position 0 looks at the start alone, so this asks that the error begin with the
  // file's path.
  ASSERT_EQ(error.rfind(file, 0), 0u) << error;
  // The search starts after the path, so a colon inside the path is not taken for the separator.
  // It also steps over a \" line <n>\" between the path and the message.
  const std::size_t colon = error.find(": ", file.size());
  ASSERT_NE(colon, std::string::npos) << error;
  EXPECT_EQ(testing::WithoutJsonPrefix(error.substr(colon + 2)), c.error) << error;
}

// Each row breaks one rule in an otherwise good cache. Indexes in the messages count from zero:
// changing bone_lengths[1] is reported as bone 1, and slot 26 is the first one outside the 26 body
// slots.
const CorruptCase kCorruptCases[] = {
    {"NoBoneLengths",
     [](json& m, std::vector<json>&) { m.erase("bone_lengths"); },
     "key 'bone_lengths' not found"},
    {"BoneOutsideBody",
     [](json& m, std::vector<json>&) { m["bone_lengths"][1]["b"] = 26; },
     "bone 1 names slot 26 outside the 26 body slots"},
    {"NegativeBone",
     [](json& m, std::vector<json>&) { m["bone_lengths"][0]["a"] = -1; },
     "bone 0 names slot -1 outside the 26 body slots"},
    {"ContactOutsideBody",
     [](json& m, std::vector<json>&) { m["contact_sites"][1]["keypoints"][1] = 40; },
     "contact site left_toe names slot 40 outside the 26 body slots"},
    {"FloorHeightsPerKeypoint",
     [](json& m, std::vector<json>&) {
       m["contact_sites"][1]["keypoint_floor_heights_m"] = {0.1, 0.2, 0.3};
     },
     "contact site left_toe has 3 floor heights for 2 keypoints"},
    {"FpsText",
     [](json& m, std::vector<json>&) { m["fps"] = "30"; },
     "type must be number, but is string"},
    {"NoFrameCount",
     [](json& m, std::vector<json>&) { m.erase("frame_count"); },
     "key 'frame_count' not found"},
    {"FewerLines",
     [](json&, std::vector<json>& lines) { lines.pop_back(); },
     "holds 3 frames, metadata.json counts 4",
     true},
    {"Body25",
     [](json&, std::vector<json>& lines) { lines[2]["body"].erase(25); },
     "the body holds 25 points, expected 26",
     true},
    {"PointOfTwo",
     [](json&, std::vector<json>& lines) {
       // Two numbers in braces become a JSON array, so the point has the right type but the wrong
       // length; the next row covers the wrong type.
       lines[0]["body"][3] = {1.0, 2.0};
     },
     "a point holds 2 numbers, expected 3",
     true},
    {"PointNumber",
     [](json&, std::vector<json>& lines) { lines[0]["body"][3] = 1.0; },
     "type must be array, but is number",
     true},
    {"Hand20",
     [](json&, std::vector<json>& lines) { lines[1]["hand"]["right"].erase(0); },
     "the right hand holds 20 points, expected 21",
     true},
    {"HandWithoutLeft",
     [](json&, std::vector<json>& lines) { lines[1]["hand"].erase("left"); },
     "key 'left' not found",
     true},
    {"NoFrame",
     [](json&, std::vector<json>& lines) { lines[3].erase("frame"); },
     "key 'frame' not found",
     true},
};

INSTANTIATE_TEST_SUITE_P(Caches,
                         Keypoints3DCorruptTest,
                         ::testing::ValuesIn(kCorruptCases),
                         testing::CaseLabel());

struct InvalidCase {
  std::string label;
  std::function<void(Keypoints3D&)> change;
  // The whole message, compared as it is: these errors carry no file path, because nothing has
  // been opened yet.
  std::string error;
};

void PrintTo(const InvalidCase& c, std::ostream* os) { *os << c.label; }

class Keypoints3DInvalidTest : public ::testing::TestWithParam<InvalidCase> {};

// Targets a folder that does not exist yet. Its absence afterwards shows that the keypoints are
// checked before anything is made on disk.
TEST_P(Keypoints3DInvalidTest, IsNotWritten) {
  const InvalidCase& c = GetParam();
  TempDir dir;
  Keypoints3D keypoints = Sample();
  c.change(keypoints);
  EXPECT_EQ(Thrown([&] { WriteKeypoints3DCache(dir / "out", keypoints); }), c.error);
  EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

// Each row breaks one agreement between the lists of Sample(), whose four body entries set the
// frame count. For example, popping one frame number leaves 3 for 4 frames, and one time too many
// gives 5 for 4.
const InvalidCase kInvalidCases[] = {
    {"TwoTracksOneName",
     [](Keypoints3D& k) {
       // Site and track are renamed together; changing only one would be reported as a track that
       // does not match its site, not as a duplicate name.
       k.contact_sites[1].name = "left_heel";
       k.contacts[1].name = "left_heel";
     },
     "keypoints3d: two contact tracks named left_heel"},
    {"TrackNotItsSite",
     [](Keypoints3D& k) { k.contacts[1].name = "right_toe"; },
     "keypoints3d: contact track 1 is named right_toe, its site left_toe"},
    {"ShortTrack",
     [](Keypoints3D& k) { k.contacts[0].probabilities.pop_back(); },
     "keypoints3d: contact track left_heel holds 3 values for 4 frames"},
    {"MissingTrack",
     [](Keypoints3D& k) { k.contacts.pop_back(); },
     "keypoints3d: 1 contact tracks for 2 sites"},
    {"SiteOutsideBody",
     [](Keypoints3D& k) { k.contact_sites[0].keypoints = {26}; },
     "keypoints3d: contact site left_heel names slot 26"},
    {"FrameNumbers",
     [](Keypoints3D& k) { k.frame.pop_back(); },
     "keypoints3d: 3 frame numbers for 4 frames"},
    {"Times", [](Keypoints3D& k) { k.ts_ms.push_back(0); }, "keypoints3d: 5 times for 4 frames"},
    {"Body25",
     [](Keypoints3D& k) { k.body[2].pop_back(); },
     "keypoints3d: frame 2 has 25 body slots"},
    {"TooManyHands",
     [](Keypoints3D& k) { k.hands.resize(5); },
     "keypoints3d: 5 hand entries for 4 frames"},
    {"BoneLengths",
     [](Keypoints3D& k) { k.bone_lengths.pop_back(); },
     "keypoints3d: 1 bone lengths for 2 bones"},
    {"BoneOutsideBody",
     [](Keypoints3D& k) { k.bone_pairs[0].second = 30; },
     "keypoints3d: bone 0 joins slots 19 and 30"},
};

INSTANTIATE_TEST_SUITE_P(Keypoints,
                         Keypoints3DInvalidTest,
                         ::testing::ValuesIn(kInvalidCases),
                         testing::CaseLabel());

}  // namespace
}  // namespace quorvel
