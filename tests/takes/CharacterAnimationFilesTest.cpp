/*
 * Writes character animations into temporary folders, reads them back through the full reader and
 * the header-only reader, and checks values, exact text and error messages. An animation is a pair
 * of files, animation.json for the header and animation.jsonl with a line per frame, and the lines
 * are written first. Many tests write the good animation from Sample, damage one thing in the
 * files or in memory, then read or write again. Absent, untagged or frameless files give an empty
 * optional, while a tagged file with wrong content throws an error that names the file.
 */
#include "ResultFileTesting.h"
#include "support/CaseLabel.h"
#include "support/TempDir.h"
#include "support/Thrown.h"
#include "support/WriteFault.h"
#include "takes/CharacterAnimationFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <sstream>
#include <string>

namespace quorvel {
namespace {

using nlohmann::json;
using testing::ReadFile;
using testing::TempDir;
using testing::Thrown;
using testing::WriteFile;

// Gives the same double as parsing the six-decimal text: the rounded product is a whole number,
// and dividing it by 1e6 yields the double nearest to that decimal. This lets the root be compared
// with EXPECT_EQ instead of a tolerance. Halves go away from zero, as in the writer.
double Round6(double v) { return std::round(v * 1e6) / 1e6; }

// A valid animation of three frames and two joints, so every rot row must hold two rotations. The
// frames are numbered 40 to 42 at 1000, 1017 and 1034 ms, which keeps a frame's number distinct
// from its index. The options leave out posture_correction on purpose of the header tests, which
// see its default.
CharacterPerformance Sample() {
  CharacterPerformance a;
  a.fps = 59.94;
  a.joints = {"mixamorig:Hips", "mixamorig:Spine"};
  a.rig = "quorl.fbx";
  a.rig_signature = "00000000deadbeef";
  a.actor_fingerprint = "920d97a321ed49fe";
  for (int f = 0; f < 3; ++f) {
    a.frame.push_back(40 + f);
    a.ts_ms.push_back(1000 + 17 * f);
    // Gives true, false, true, so a reader that ignored the field would fail.
    a.observed.push_back(f != 1);
    // Seven decimals make the rounding visible: frame 1 holds 0.1234567 and is read back as
    // 0.123457.
    a.root.emplace_back(0.1234567 * f, 1.0, 0.9);
    a.rot.push_back({Eigen::Quaterniond(Eigen::AngleAxisd(0.2 * f, Eigen::Vector3d::UnitZ())),
                     Eigen::Quaterniond(Eigen::AngleAxisd(0.1 + f, Eigen::Vector3d::UnitX()))});
  }
  a.options = {{"retarget", true}, {"hands", false}, {"actor_height_m", 1.8}};
  a.info = {{"contacts", 12}};
  return a;
}

// The folder characters/quorl does not exist beforehand, so the writer has to create both levels.
TEST(CharacterAnimationFilesTest, ReadsBackWhatWasWrittenRounded) {
  TempDir dir;
  const CharacterPerformance written = Sample();
  WriteCharacterPerformance(dir / "characters" / "quorl", written);
  const std::optional<CharacterPerformance> read =
      ReadCharacterPerformance(dir / "characters" / "quorl");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->fps, written.fps) << "the frame rate is not rounded";
  EXPECT_EQ(read->joints, written.joints);
  EXPECT_EQ(read->rig, written.rig);
  EXPECT_EQ(read->rig_signature, written.rig_signature);
  EXPECT_EQ(read->actor_fingerprint, written.actor_fingerprint);
  EXPECT_EQ(read->frame, written.frame);
  EXPECT_EQ(read->ts_ms, written.ts_ms);
  EXPECT_EQ(read->observed, written.observed);
  EXPECT_EQ(read->options, written.options);
  EXPECT_EQ(read->info, written.info);
  ASSERT_EQ(read->FrameCount(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(read->root[i].x(), Round6(written.root[i].x()));
    for (std::size_t j = 0; j < 2; ++j) {
      // Components cut to six decimals are off unit length by far more than 1e-15, so this holds
      // only because the reader normalises.
      EXPECT_NEAR(read->rot[i][j].norm(), 1.0, 1e-15);
      // Rounding moves a component by at most 5e-7, which turns the rotation by roughly 2e-6 rad
      // at worst, well inside the tolerance.
      EXPECT_NEAR(read->rot[i][j].angularDistance(written.rot[i][j]), 0.0, 1e-5);
    }
  }
}

// Puts a carriage return before every line feed. The input must have plain line feeds, since an
// existing "\r\n" would become "\r\r\n".
std::string WithWindowsLineEnds(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

TEST(CharacterAnimationFilesTest, FilesWithWindowsLineEndsReadTheSame) {
  TempDir dir;
  WriteCharacterPerformance(dir.path(), Sample());
  // The comparison is with a first read and not with Sample(), because rounding has already
  // changed the values on disk. Both reads parse the same decimals, so exact equality is right
  // even for the quaternions.
  const std::optional<CharacterPerformance> before = ReadCharacterPerformance(dir.path());
  for (const char* name : {"animation.json", "animation.jsonl"}) {
    WriteFile(dir / name, WithWindowsLineEnds(ReadFile(dir / name)));
  }
  const std::optional<CharacterPerformance> after = ReadCharacterPerformance(dir.path());
  ASSERT_TRUE(before.has_value() && after.has_value());
  EXPECT_EQ(after->frame, before->frame);
  EXPECT_EQ(after->root, before->root);
  EXPECT_EQ(after->rot.back().back().coeffs(), before->rot.back().back().coeffs());
  EXPECT_EQ(after->options, before->options);
  ASSERT_TRUE(ReadAnimationHeader(dir.path()).has_value());
  EXPECT_EQ(ReadAnimationHeader(dir.path())->rig_signature, "00000000deadbeef");
}

struct RoundingCase {
  std::string label;
  double value;
  // The number as it must stand in the JSON text, character for character.
  std::string written;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failing case would be printed as raw bytes.
void PrintTo(const RoundingCase& c, std::ostream* os) { *os << c.label; }

class AnimationRoundingTest : public ::testing::TestWithParam<RoundingCase> {};

// Compares the whole line, which also pins the key order, the w, x, y, z order of a rotation and
// the closing line feed. The quaternion is not of unit length on purpose: with x = 0.123457 a
// normalising writer would put about 0.992465 where 1.0 is expected.
TEST_P(AnimationRoundingTest, RootAndRotationsKeepSixDecimals) {
  TempDir dir;
  CharacterPerformance a;
  a.joints = {"Hips"};
  a.frame = {0};
  a.ts_ms = {0};
  a.observed = {false};
  a.root = {Eigen::Vector3d(GetParam().value, 0.0, 0.0)};
  a.rot = {{Eigen::Quaterniond(1.0, GetParam().value, 0.0, 0.0)}};
  WriteCharacterPerformance(dir.path(), a);
  const std::string expected = "{\"frame\":0,\"observed\":false,\"root\":[" + GetParam().written +
                               ",0.0,0.0],\"rot\":[[1.0," + GetParam().written +
                               ",0.0,0.0]],\"ts_ms\":0}\n";
  EXPECT_EQ(ReadFile(dir / "animation.jsonl"), expected);
}

// Scaled by 1e6, the first value is 123456.49 and goes down, the second is 123456.5 and goes up.
// The third is -0.4, which rounds to a zero that keeps its sign. Whole numbers keep their ".0".
const RoundingCase kRoundingCases[] = {
    {"BelowHalf", 0.12345649, "0.123456"},
    {"HalfAwayFromZero", 0.1234565, "0.123457"},
    {"TinyNegative", -0.0000004, "-0.0"},
    {"Whole", 1.0, "1.0"},
};

INSTANTIATE_TEST_SUITE_P(Values,
                         AnimationRoundingTest,
                         ::testing::ValuesIn(kRoundingCases),
                         testing::CaseLabel());

TEST(CharacterAnimationFilesTest, RotationsAreNormalisedWhenRead) {
  TempDir dir;
  WriteCharacterPerformance(dir.path(), Sample());
  json header = json::parse(ReadFile(dir / "animation.json"));
  // The line below holds one rotation, and the reader demands as many rotations as the header has
  // joints, so the two joints of Sample must become one.
  header["joints"] = {"Hips"};
  WriteFile(dir / "animation.json", header.dump());
  WriteFile(dir / "animation.jsonl",
            "{\"frame\":3,\"observed\":true,\"root\":[0,0,1],\"rot\":[[2.0,0.0,0.0,0.0]],"
            "\"ts_ms\":5}\n");
  const std::optional<CharacterPerformance> read = ReadCharacterPerformance(dir.path());
  ASSERT_TRUE(read.has_value());
  // [2, 0, 0, 0] divided by its length 2 is exactly the identity, so no tolerance is needed. The
  // integers in root are accepted as coordinates.
  EXPECT_EQ(read->rot[0][0].coeffs(), Eigen::Quaterniond::Identity().coeffs());
  EXPECT_EQ(read->root[0], Eigen::Vector3d(0, 0, 1));
}

// Walks through the states that count as "no animation here" and must not throw: an empty folder,
// lines without a frame, no line file, another format tag and a header that is not JSON. The steps
// build on each other's files, so their order matters.
TEST(CharacterAnimationFilesTest, NoFramesOrAnotherTagIsNoAnimation) {
  TempDir dir;
  EXPECT_FALSE(ReadCharacterPerformance(dir.path()).has_value());
  EXPECT_FALSE(ReadAnimationHeader(dir.path()).has_value());

  WriteCharacterPerformance(dir.path(), Sample());
  // Blank lines are skipped and not parsed, so this file has no frames and is not an error.
  WriteFile(dir / "animation.jsonl", "\n\n");
  EXPECT_FALSE(ReadCharacterPerformance(dir.path()).has_value());
  std::filesystem::remove(dir / "animation.jsonl");
  EXPECT_FALSE(ReadCharacterPerformance(dir.path()).has_value());
  EXPECT_TRUE(ReadAnimationHeader(dir.path()).has_value()) << "the header alone is enough";

  json header = json::parse(ReadFile(dir / "animation.json"));
  // Only the tag changes here, everything else in the header stays valid. The header reader
  // accepted this header a moment ago, so the refusal comes from the tag.
  header["format_version"] = "quorvel-actor-perf/1";
  WriteFile(dir / "animation.json", header.dump());
  EXPECT_FALSE(ReadCharacterPerformance(dir.path()).has_value());
  EXPECT_FALSE(ReadAnimationHeader(dir.path()).has_value());

  // The closing brace is missing. Broken JSON gives no header, whereas valid JSON with a wrong
  // type throws, as TheHeaderReaderRefusesWrongTypes shows.
  WriteFile(dir / "animation.json", "{\"format_version\": \"quorvel-anim/1\"");
  EXPECT_FALSE(ReadAnimationHeader(dir.path()).has_value()) << "not JSON";
}

struct HeaderCase {
  std::string label;
  // Changes the parsed header in place before it is written back.
  std::function<void(json&)> edit;
  // Empty when the header reader should report no options at all, which differs from options that
  // are all at their defaults.
  std::optional<AnimationOptionFlags> options;
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.label; }

class AnimationHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(AnimationHeaderTest, ReadsTheOptionFlags) {
  TempDir dir;
  WriteCharacterPerformance(dir.path(), Sample());
  json header = json::parse(ReadFile(dir / "animation.json"));
  GetParam().edit(header);
  WriteFile(dir / "animation.json", header.dump());
  const std::optional<AnimationHeader> read = ReadAnimationHeader(dir.path());
  ASSERT_TRUE(read.has_value());
  // The expected names come from the edited header, so a key that the case erased must read as an
  // empty string.
  EXPECT_EQ(read->actor_fingerprint, header.value("actor_fingerprint", std::string()));
  EXPECT_EQ(read->rig_signature, header.value("rig_signature", std::string()));
  ASSERT_EQ(read->options.has_value(), GetParam().options.has_value());
  // Both sides are known to be empty together at this point, and the lines below would dereference
  // an empty optional.
  if (!GetParam().options) return;
  EXPECT_EQ(read->options->retarget, GetParam().options->retarget);
  EXPECT_EQ(read->options->hands, GetParam().options->hands);
  EXPECT_EQ(read->options->posture_correction, GetParam().options->posture_correction);
}

// A flag missing from the options object takes its default: AsWritten gets posture_correction true
// although Sample does not set it. Options that are absent or not an object give no flags at all.
const HeaderCase kHeaderCases[] = {
    {"AsWritten", [](json&) {}, AnimationOptionFlags{true, false, true}},
    {"NoOptions", [](json& h) { h.erase("options"); }, std::nullopt},
    {"OptionsArray", [](json& h) { h["options"] = json::array({true}); }, std::nullopt},
    {"EmptyOptions", [](json& h) { h["options"] = json::object(); }, AnimationOptionFlags{}},
    {"NoPostureCorrection",
     [](json& h) {
       // This replaces the whole object, so retarget and hands are missing too and must come out
       // true.
       h["options"] = {{"posture_correction", false}};
     },
     AnimationOptionFlags{true, true, false}},
    {"NoNamesNoFrameRate",
     [](json& h) {
       // The header reader needs none of these four keys. The full reader is stricter and throws
       // when joints or fps is missing.
       h.erase("actor_fingerprint");
       h.erase("rig_signature");
       h.erase("fps");
       h.erase("joints");
     },
     AnimationOptionFlags{true, false, true}},
};

INSTANTIATE_TEST_SUITE_P(Headers,
                         AnimationHeaderTest,
                         ::testing::ValuesIn(kHeaderCases),
                         testing::CaseLabel());

// The tag is right and the JSON parses, so a wrong type inside is an error and not "no header".
// The message must carry the path as well as the type.
TEST(CharacterAnimationFilesTest, TheHeaderReaderRefusesWrongTypes) {
  TempDir dir;
  WriteCharacterPerformance(dir.path(), Sample());
  json header = json::parse(ReadFile(dir / "animation.json"));
  header["options"] = {{"hands", "no"}};
  WriteFile(dir / "animation.json", header.dump());
  const std::string error = Thrown([&] { ReadAnimationHeader(dir.path()); });
  EXPECT_NE(error.find((dir / "animation.json").string()), std::string::npos) << error;
  EXPECT_NE(error.find("type must be boolean"), std::string::npos) << error;
}

class BadAnimationTest : public ::testing::TestWithParam<testing::DamagedFileCase> {};

// The damage function gets the header and one parsed line, and each case changes just one of them.
// The thrown text must then name the damaged file and give the case's message.
TEST_P(BadAnimationTest, IsAnErrorNamingTheFile) {
  TempDir dir;
  WriteCharacterPerformance(dir.path(), Sample());
  testing::DamageHeaderAndFirstLine(
      dir / "animation.json", dir / "animation.jsonl", GetParam().damage);

  testing::ExpectErrorNaming(
      Thrown([&] { ReadCharacterPerformance(dir.path()); }), dir.path(), GetParam());
}

// The last two strings of a case are the place and the reason that the error must give. The range
// cases lie just outside 64 bits: 2e19 is above 2^64 (about 1.84e19), and -1e19 is below -2^63
// (about -9.22e18). They must be refused because converting such a double to a 64-bit integer is
// undefined.
const testing::DamagedFileCase kBadAnimationCases[] = {
    {"MissingJoints", [](json& h, json&) { h.erase("joints"); }, "animation.json", "'joints'"},
    {"MissingFps", [](json& h, json&) { h.erase("fps"); }, "animation.json", "'fps'"},
    {"NumberRig", [](json& h, json&) { h["rig"] = 1; }, "animation.json", "type must be string"},
    {"ObservedOne",
     [](json&, json& l) { l["observed"] = 1; },
     "animation.jsonl line 2",
     "type must be boolean, but is number"},
    {"RootNotArray",
     [](json&, json& l) { l["root"] = 1.0; },
     "animation.jsonl line 2",
     "type must be array, but is number"},
    {"ShortRoot",
     [](json&, json& l) { l["root"] = {1.0}; },
     "animation.jsonl line 2",
     "the root holds 1 numbers, expected 3"},
    {"RotationPerJoint",
     [](json&, json& l) { l["rot"].erase(1); },
     "animation.jsonl line 2",
     "rot holds 1 rotations for 2 joints"},
    {"ShortRotation",
     [](json&, json& l) {
       l["rot"][0] = {1.0, 0.0};
     },
     "animation.jsonl line 2",
     "rotation 0 holds 2 numbers, expected 4"},
    {"ZeroRotation",
     [](json&, json& l) {
       // A zero quaternion has no direction, and normalising it would divide by zero.
       l["rot"][1] = {0.0, 0.0, 0.0, 0.0};
     },
     "animation.jsonl line 2",
     "rotation 1 is zero"},
    {"FrameBeyond64Bits",
     [](json&, json& l) { l["frame"] = 2e19; },
     "animation.jsonl line 2",
     "number out of range"},
    {"TimeBeyond64Bits",
     [](json&, json& l) { l["ts_ms"] = -1e19; },
     "animation.jsonl line 2",
     "number out of range"},
};

INSTANTIATE_TEST_SUITE_P(Files,
                         BadAnimationTest,
                         ::testing::ValuesIn(kBadAnimationCases),
                         testing::CaseLabel());

// What the reader would refuse, the writer refuses first. The messages count frames from 0, so
// they say frame 1 and not 41, the number stored for it.
TEST(CharacterAnimationFilesTest, AnUnreadableAnimationIsNeverWritten) {
  TempDir dir;
  CharacterPerformance a = Sample();
  a.rot[1][1].w() = std::numeric_limits<double>::infinity();
  EXPECT_EQ(Thrown([&] { WriteCharacterPerformance(dir.path(), a); }),
            "character animation: frame 1, joint mixamorig:Spine: the rotation is not finite");
  // Starting again from Sample keeps the defects apart, so each message has a single cause.
  a = Sample();
  // Both parts lie below half of 1e-6, so all four components would be written as zero although
  // the rotation in memory is not.
  a.rot[2][0] = Eigen::Quaterniond(1e-7, 0.0, -4e-7, 0.0);
  EXPECT_EQ(Thrown([&] { WriteCharacterPerformance(dir.path(), a); }),
            "character animation: frame 2, joint mixamorig:Hips: the rotation is zero")
      << "a rotation that rounds to zero would not read back";
  a = Sample();
  a.joints.pop_back();
  EXPECT_EQ(Thrown([&] { WriteCharacterPerformance(dir.path(), a); }),
            "character animation: frame 0 holds 2 rotations for 1 joints");
  // None of the three refused writes may leave a line file behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "animation.jsonl"));
}

// The system refuses the line file: the error names it and the system's reason.
class CharacterAnimationFaultTest : public ::testing::TestWithParam<testing::WriteFaultCase> {};

// The expected text is the complete message, so the path and the system's reason have to appear
// exactly once and in this order.
TEST_P(CharacterAnimationFaultTest, NamesTheFileAndTheReason) {
  TempDir dir;
  EXPECT_EQ(testing::ThrownWithWriteFault(GetParam(),
                                          dir / "animation.jsonl",
                                          [&] { WriteCharacterPerformance(dir.path(), Sample()); }),
            "cannot write " + (dir / "animation.jsonl").string() + ": " + GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(Faults,
                         CharacterAnimationFaultTest,
                         ::testing::ValuesIn(testing::WriteFaultCases()),
                         testing::CaseLabel());

// A full disk under the header, written after the lines.
TEST(CharacterAnimationFilesTest, AFailedHeaderWriteIsReported) {
  TempDir dir;
  // Every write to the Linux device /dev/full fails for lack of space. The link makes only the
  // header fail, while the line file beside it is an ordinary file. This works as long as the
  // header is written through its own path: renaming a finished file onto it would replace the
  // link and succeed.
  std::filesystem::create_symlink("/dev/full", dir / "animation.json");
  EXPECT_EQ(Thrown([&] { WriteCharacterPerformance(dir.path(), Sample()); }),
            "cannot write " + (dir / "animation.json").string() + ": No space left on device");
}

}  // namespace
}  // namespace quorvel
