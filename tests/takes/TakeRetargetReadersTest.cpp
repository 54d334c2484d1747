/*
 * Checks the two readers that take settings and standing frames from a recorded take.
 * ReadTakePostureCorrection is run on small take.json texts, including broken ones.
 * FindStandingCalibrationFrames has two sources: enough calibration lines in
 * keypoints2d/frames.jsonl decide alone, otherwise each frame is judged by heel contacts, trunk
 * lean and wrist height. The tests therefore either leave the cache out and alter one upright
 * body, or supply cache lines with a body whose heels are up, so that only one source can give the
 * answer. The last test runs a synthetic take through the real contact detection.
 */
#include "pipeline/solve/FootContacts.h"
#include "support/CaseLabel.h"
#include "support/SyntheticStudio.h"
#include "support/TempDir.h"
#include "support/Thrown.h"
#include "takes/TakeRetargetReaders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <optional>
#include <random>
#include <string>

namespace quorvel {
namespace {

using testing::TempDir;
using testing::Thrown;
using testing::WriteFile;

// Any ordered comparison with NaN is false, so an unknown heel probability cannot pass as being
// above one half.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---- Posture correction from take.json ----

struct PostureCase {
  std::string label;
  // No value leaves the folder without the file, which is a different case from an empty string,
  // where the file exists but has no content.
  std::optional<std::string> take_json;  // none: no take.json
  std::uint64_t actor;
  bool expected;
};

void PrintTo(const PostureCase& c, std::ostream* os) { *os << c.label; }

class PostureCorrectionTest : public ::testing::TestWithParam<PostureCase> {};

TEST_P(PostureCorrectionTest, ReadsTheActorsSettingOrTrue) {
  TempDir take;
  if (GetParam().take_json) WriteFile(take / "take.json", *GetParam().take_json);
  EXPECT_EQ(ReadTakePostureCorrection(take.path(), GetParam().actor), GetParam().expected);
}

// Index 0 has an entry without the key and gets true, although the app config says false. Index 1
// reads its own false. Index 2 has no entry, so the app config decides and gives false.
constexpr const char* kTwoActors = R"({
  "actors": [{}, {"posture_correction": false}],
  "app_config": {"pipeline_config": {"posture_correction": false}}})";

// An entry that exists settles the answer even if it is unusable: the entry 5 gives true and does
// not fall back to the app config's false. Truncated JSON, a flag of the wrong type and a top
// level that is an array also end in true, without an exception.
const PostureCase kPostureCases[] = {
    {"NoTakeFile", std::nullopt, 0, true},
    {"EmptyFile", "", 0, true},
    {"NotJson", "{\"actors\": [", 0, true},
    {"SecondActorOff", kTwoActors, 1, false},
    {"FirstActorReadsItsOwnEntry", kTwoActors, 0, true},
    {"ActorBeyondTheListUsesTheAppConfig", kTwoActors, 2, false},
    {"OneActorTakeUsesTheAppConfig",
     R"({"app_config": {"pipeline_config": {"posture_correction": false}}})",
     0,
     false},
    {"AppConfigWithoutTheKey", R"({"app_config": {"pipeline_config": {}}})", 0, true},
    {"NoAppConfig", R"({"actors": []})", 0, true},
    {"EntryNotAnObject",
     R"({"actors": [5], "app_config": {"pipeline_config": {"posture_correction": false}}})",
     0,
     true},
    {"TextFlag", R"({"actors": [{"posture_correction": "no"}]})", 0, true},
    {"NotAnObject", R"([{"posture_correction": false}])", 0, true},
    {"WindowsLineEnds",
     "{\r\n\"app_config\": {\"pipeline_config\": {\"posture_correction\": false}}\r\n}\r\n",
     0,
     false},
};

INSTANTIATE_TEST_SUITE_P(TakeFiles,
                         PostureCorrectionTest,
                         ::testing::ValuesIn(kPostureCases),
                         testing::CaseLabel());

// ---- Standing frames ----

// The studio's actor at a moment of the clip where it stands upright with its arms down.
const testing::PersonTruth& StandingTruth() {
  // Static, so the studio is built once, on the first call, and the returned reference stays valid
  // for later callers.
  static const testing::SyntheticStudio studio =
      testing::StudioBuilder().Frames(1).AddPerson({.clip_frame = 321}).Build();
  static const testing::PersonTruth truth = *studio.Truth(0, 0);
  return truth;
}

// Returns a separate vector, which lets a case move, invalidate or cut off slots without changing
// the shared truth.
std::vector<Keypoint3D> BodyOf(const testing::PersonTruth& truth) {
  const auto slots = truth.BodySlots();
  return {slots.begin(), slots.end()};
}

// Keypoints with both heel sites (and the toes), one frame per body, frame numbers given.
Keypoints3D WithHeels(std::vector<std::vector<Keypoint3D>> body,
                      std::vector<std::uint64_t> frames,
                      double heel_value) {
  // body and frames must have the same length, since a frame is found by its position in both;
  // nothing here checks that.
  Keypoints3D keypoints;
  keypoints.body = std::move(body);
  keypoints.frame = std::move(frames);
  keypoints.ts_ms.assign(keypoints.frame.size(), 0);
  // The order is relied on elsewhere: SetHeels and several cases reach the left heel as index 1
  // and the right heel as index 2.
  keypoints.contact_sites = {{"left_toe", {20}, std::nullopt},
                             {"left_heel", {24}, std::nullopt},
                             {"right_heel", {25}, std::nullopt}};
  // Each site gets a track of the same name with one probability per body, so the toe receives
  // heel_value too.
  for (const ContactSite& site : keypoints.contact_sites) {
    keypoints.contacts.push_back(
        {site.name, 0.0, {}, std::vector<double>(keypoints.body.size(), heel_value)});
  }
  return keypoints;
}

// Moves the neck so that the trunk leans `lean_deg` from vertical (towards +x).
void LeanTrunk(std::vector<Keypoint3D>& body, double lean_deg) {
  Keypoint3D& neck = body[18];
  const Keypoint3D& hips = body[19];
  // The trunk keeps its length while the neck is set on an arc around the hips. The angle replaces
  // the captured lean instead of adding to it: at 0 degrees the neck is straight above the hips,
  // at 12 degrees it is shifted by about 0.21 of the length.
  const double length = std::hypot(neck.x - hips.x, neck.y - hips.y, neck.z - hips.z);
  const double lean = lean_deg * std::numbers::pi / 180.0;
  neck.x = hips.x + length * std::sin(lean);
  neck.y = hips.y;
  neck.z = hips.z + length * std::cos(lean);
}

struct StandingCase {
  std::string label;
  // Edits, in place, a frame that would otherwise be accepted, so a refusal can be traced to the
  // one thing the row changed.
  std::function<void(Keypoints3D&)> change;
  bool standing;
};

void PrintTo(const StandingCase& c, std::ostream* os) { *os << c.label; }

class StandingFrameTest : public ::testing::TestWithParam<StandingCase> {};

// One frame of the standing truth, changed by the row; no 2D cache, so only the pose decides.
TEST_P(StandingFrameTest, TakesOnlyUprightFramesWithHangingArmsOnBothHeels) {
  TempDir take;
  Keypoints3D keypoints = WithHeels({BodyOf(StandingTruth())}, {0}, 1.0);
  GetParam().change(keypoints);
  // The function answers with positions, so an accepted frame is the list holding 0 and a refused
  // one is an empty list.
  const std::vector<std::int64_t> expected =
      GetParam().standing ? std::vector<std::int64_t>{0} : std::vector<std::int64_t>{};
  EXPECT_EQ(FindStandingCalibrationFrames(take.path(), keypoints), expected);
}

// Writes frame 0 only and needs both heel tracks to be present and not empty.
void SetHeels(Keypoints3D& k, double left, double right) {
  k.contacts[1].probabilities[0] = left;
  k.contacts[2].probabilities[0] = right;
}

// Puts a wrist `drop_m` below its shoulder.
void DropWrist(Keypoints3D& k, std::size_t wrist, std::size_t shoulder, double drop_m) {
  // The z axis points up, so a drop lowers z; x and y are left alone, as only the height
  // difference is under test.
  k.body[0][wrist].z = k.body[0][shoulder].z - drop_m;
}

const StandingCase kStandingCases[] = {
    {"AsCaptured", [](Keypoints3D&) {}, true},
    {"HeelsAtHalf", [](Keypoints3D& k) { SetHeels(k, 0.5, 0.5); }, false},
    {"HeelsJustAboveHalf", [](Keypoints3D& k) { SetHeels(k, 0.51, 0.51); }, true},
    {"LeftHeelUnknown", [](Keypoints3D& k) { SetHeels(k, kNaN, 1.0); }, false},
    {"RightHeelUp", [](Keypoints3D& k) { SetHeels(k, 1.0, 0.2); }, false},
    {"TrunkJustInsideTwelveDegrees", [](Keypoints3D& k) { LeanTrunk(k.body[0], 11.999); }, true},
    {"TrunkJustBeyondTwelveDegrees", [](Keypoints3D& k) { LeanTrunk(k.body[0], 12.001); }, false},
    {"WristsExactly35cmDown",
     [](Keypoints3D& k) {
       DropWrist(k, 9, 5, 0.35);
       DropWrist(k, 10, 6, 0.35);
     },
     true},
    {"LeftWristRaised", [](Keypoints3D& k) { DropWrist(k, 9, 5, 0.349); }, false},
    {"RightWristRaised", [](Keypoints3D& k) { DropWrist(k, 10, 6, 0.2); }, false},
    {"NeckMissing", [](Keypoints3D& k) { k.body[0][18].valid = false; }, false},
    {"ShortBody", [](Keypoints3D& k) { k.body[0].resize(19); }, false},
    {"NoContactSites",
     [](Keypoints3D& k) {
       // Sites and tracks are emptied together here. The last three rows leave them incomplete
       // instead: a renamed site, a site without its track, and a track without a value for the
       // frame. All of them have to be refused rather than read out of range.
       k.contact_sites.clear();
       k.contacts.clear();
     },
     false},
    {"NoRightHeelSite", [](Keypoints3D& k) { k.contact_sites[2].name = "right_heel2"; }, false},
    {"RightHeelWithoutTrack", [](Keypoints3D& k) { k.contacts.pop_back(); }, false},
    {"ContactSeriesTooShort", [](Keypoints3D& k) { k.contacts[1].probabilities.clear(); }, false},
};

INSTANTIATE_TEST_SUITE_P(Frames,
                         StandingFrameTest,
                         ::testing::ValuesIn(kStandingCases),
                         testing::CaseLabel());

// CalibrationLines(105, 12) covers the frames 105 to 116. Every line ends in a newline, so further
// lines can be appended directly.
std::string CalibrationLines(std::uint64_t first, std::uint64_t count, std::uint64_t step = 1) {
  std::string text;
  for (std::uint64_t i = 0; i < count; ++i) {
    text += "{\"frame\":" + std::to_string(first + i * step) +
            ",\"state\":\"calibration\",\"persons\":[]}\n";
  }
  return text;
}

// Frames that are not standing (both heels up), so only the cache's lines can pick them.
Keypoints3D NotStanding(std::size_t frames, std::uint64_t frame_step = 1) {
  // Numbering starts at 100 to keep positions and frame numbers apart: with a step of 1, position
  // 5 is frame 105; with a step of 2 it is frame 110.
  std::vector<std::uint64_t> numbers;
  for (std::size_t i = 0; i < frames; ++i) numbers.push_back(100 + i * frame_step);
  return WithHeels(
      std::vector<std::vector<Keypoint3D>>(frames, BodyOf(StandingTruth())), numbers, 0.0);
}

TEST(StandingCalibrationFramesTest, TenCalibrationFramesOrMoreAreTakenWhateverThePose) {
  TempDir take;
  WriteFile(take / "keypoints2d" / "frames.jsonl",
            "{\"frame\":90,\"state\":\"capturing\"}\n" + CalibrationLines(105, 12) +
                "{\"frame\":200,\"state\":\"capturing\"}\n");
  // The keypoints start at frame 100, so the calibration frames 105 to 116 are the positions 5 to
  // 16. The capturing lines at 90 and 200 add nothing.
  std::vector<std::int64_t> expected;
  for (std::int64_t p = 5; p < 17; ++p) expected.push_back(p);
  EXPECT_EQ(FindStandingCalibrationFrames(take.path(), NotStanding(30)), expected);
}

TEST(StandingCalibrationFramesTest, NineCalibrationFramesFallBackToStandingFrames) {
  TempDir take;
  // Nine lines are one too few, so they are dropped altogether: the positions 5 to 13 they name
  // must not appear, and the only answer is position 20, whose heels are set down below.
  WriteFile(take / "keypoints2d" / "frames.jsonl", CalibrationLines(105, 9));
  Keypoints3D keypoints = NotStanding(30);
  keypoints.contacts[1].probabilities[20] = 1.0;
  keypoints.contacts[2].probabilities[20] = 1.0;
  EXPECT_EQ(FindStandingCalibrationFrames(take.path(), keypoints), std::vector<std::int64_t>{20});
}

TEST(StandingCalibrationFramesTest, AnswersPositionsNotFrameNumbers) {
  TempDir take;
  // The lines name the frames 100 to 120, but with a step of 2 the keypoints hold only the even
  // ones. That leaves eleven matches, at positions 0 to 10.
  WriteFile(take / "keypoints2d" / "frames.jsonl", CalibrationLines(100, 21));
  std::vector<std::int64_t> expected;
  for (std::int64_t p = 0; p <= 10; ++p) expected.push_back(p);
  EXPECT_EQ(FindStandingCalibrationFrames(take.path(), NotStanding(30, 2)), expected);
}

TEST(StandingCalibrationFramesTest, SkipsUnreadableLinesAndReadsWindowsLineEnds) {
  TempDir take;
  // Plain text, an empty line and an object cut off before its brace: none of them parses, and
  // each is skipped without an error.
  std::string text = "not json\n\n{\"frame\": 1\n";
  // Exactly ten lines are written, the smallest number that suffices. If the carriage return
  // spoiled even one of them, the search would fall back to the pose and find nothing, as both
  // heels are up.
  for (std::uint64_t f = 100; f < 110; ++f) {
    text += "{\"frame\":" + std::to_string(f) + ",\"state\":\"calibration\"}\r\n";
  }
  WriteFile(take / "keypoints2d" / "frames.jsonl", text);
  EXPECT_EQ(FindStandingCalibrationFrames(take.path(), NotStanding(10)).size(), 10u);
}

struct BadCacheLineCase {
  std::string label;
  std::string line;
  std::string message;
};

void PrintTo(const BadCacheLineCase& c, std::ostream* os) { *os << c.label; }

class BadCacheLineTest : public ::testing::TestWithParam<BadCacheLineCase> {};

TEST_P(BadCacheLineTest, IsAnErrorNamingTheLine) {
  TempDir take;
  WriteFile(take / "keypoints2d" / "frames.jsonl", CalibrationLines(100, 2) + GetParam().line);
  const std::string error =
      Thrown([&] { FindStandingCalibrationFrames(take.path(), NotStanding(3)); });
  EXPECT_NE(error.find((take / "keypoints2d" / "frames.jsonl").string() + " line 3: "),
            std::string::npos)
      << error;
  EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
}

// Unlike text that does not parse, these lines are valid JSON with the wrong type or range, and
// they raise an error instead of being skipped. The first three messages are the wording of
// nlohmann::json and can change with that library. 1e19 is above the largest signed 64-bit value,
// about 9.22e18, though an unsigned one could hold it.
const BadCacheLineCase kBadCacheLineCases[] = {
    {"NotAnObject", "[1, 2]\n", "cannot use value() with array"},
    {"NumberState", "{\"state\": 1, \"frame\": 3}\n", "type must be string"},
    {"TextFrame", "{\"state\": \"calibration\", \"frame\": \"3\"}\n", "type must be number"},
    {"FrameBeyond64Bits", "{\"state\": \"calibration\", \"frame\": 1e19}\n", "out of range"},
};

INSTANTIATE_TEST_SUITE_P(Lines,
                         BadCacheLineTest,
                         ::testing::ValuesIn(kBadCacheLineCases),
                         testing::CaseLabel());

// A live take's cache holds no calibration-phase lines, so the standing frames come from the
// heel contacts: an actor stands still for 2 s, then crosses the room at 1 m/s performing the
// clip (fast enough that no foot rests). The contacts come from the contact detection that
// processing runs.
TEST(StandingCalibrationFramesTest, FindsTheStandingPhaseOfAStudioTake) {
  // At 30 frames per second, 60 frames last 2 s and 240 frames last 8 s; covering the 8 m from x =
  // -4 to x = 4 in that time gives the 1 m/s.
  constexpr int kStandingFrames = 60;
  constexpr int kMovingFrames = 240;
  const testing::SyntheticStudio studio =
      testing::StudioBuilder()
          .Frames(kMovingFrames)
          .AddPerson({.start_m = {-4.0, 0.0}, .end_m = {4.0, 0.0}, .clip_frame = 321})
          .Build();
  // A fixed seed repeats the same noise on every run with the same standard library, so the result
  // does not vary. The spread of 2 mm keeps the standing body from being perfectly still.
  std::mt19937 random(7);
  std::normal_distribution<double> noise_m(0.0, 0.002);
  std::vector<std::vector<Keypoint3D>> body;
  for (int i = 0; i < kStandingFrames + kMovingFrames; ++i) {
    // The maximum holds the body at truth frame 0 while it stands. Index 60 still gives frame 0
    // and index 61 gives frame 1, so the walk starts without a jump, and index 299 ends on the
    // last frame, 239.
    std::vector<Keypoint3D> slots = BodyOf(*studio.Truth(0, std::max(0, i - kStandingFrames)));
    for (Keypoint3D& k : slots) {
      k.x += noise_m(random);
      k.y += noise_m(random);
      k.z += noise_m(random);
    }
    body.push_back(std::move(slots));
  }
  Keypoints3D keypoints;
  // Copied rather than moved, because the loop below still reads the size of body.
  keypoints.body = body;
  for (std::size_t i = 0; i < body.size(); ++i) {
    keypoints.frame.push_back(i);
    keypoints.ts_ms.push_back(testing::SyntheticStudio::FrameTimeMs(static_cast<int>(i)));
  }
  // The sites must be set before the next line, which passes them to the detection.
  keypoints.contact_sites = DefaultContactSites();
  keypoints.contacts = DetectContacts({}, keypoints.body, 30.0, keypoints.contact_sites);

  TempDir take;
  // The cache exists but neither line is in the calibration state, so the poses and contacts have
  // to decide.
  WriteFile(take / "keypoints2d" / "frames.jsonl",
            "{\"frame\":0,\"state\":\"capturing\"}\n{\"frame\":1,\"state\":\"capturing\"}\n");
  const std::vector<std::int64_t> found = FindStandingCalibrationFrames(take.path(), keypoints);
  // At least 54 of the 60 standing frames must be found. The assertion also stops the test on an
  // empty answer, which the loop below would let through unnoticed.
  ASSERT_GE(found.size(), static_cast<std::size_t>(kStandingFrames * 9 / 10));
  for (std::int64_t p : found) EXPECT_LT(p, kStandingFrames) << "a moving frame was taken";
}

}  // namespace
}  // namespace quorvel
