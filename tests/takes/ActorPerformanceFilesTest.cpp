/*
 * Checks how an ActorPerformance is stored as a folder of two files: performance.json, a header
 * with skeleton, keypoints and fingerprint, and performance.jsonl, with one line for each frame.
 * Most tests write Sample(), then read it back unchanged or edit the files first, so the writer
 * supplies the valid starting point for the reader's error cases. Three tables cover what moves
 * the fingerprint, which damaged files the reader refuses and which performances the writer
 * refuses. The last suite makes the system itself refuse the line file and checks the error text.
 */
#include "ResultFileTesting.h"
#include "support/CaseLabel.h"
#include "support/TempDir.h"
#include "support/Thrown.h"
#include "support/WriteFault.h"
#include "takes/ActorPerformanceFiles.h"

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

// A joint's rest transform: a rotation by `turn` radians about z in the upper left 3x3 block and
// the offset in the last column. The bottom row stays 0 0 0 1 from the identity.
Eigen::Matrix4d Rest(double x, double y, double z, double turn) {
  Eigen::Matrix4d rest = Eigen::Matrix4d::Identity();
  rest.topLeftCorner<3, 3>() = Eigen::AngleAxisd(turn, Eigen::Vector3d::UnitZ()).matrix();
  rest.topRightCorner<3, 1>() = Eigen::Vector3d(x, y, z);
  return rest;
}

// Three joints, four frames, a few attachments, numbers that need full precision.
ActorPerformance Sample() {
  ActorPerformance p;
  // Joints are numbered in the order they are added and name their parent by that number, with -1
  // for the root, so a parent has to be added before its children.
  p.skeleton.AddJoint("Hips", -1, Rest(0.0, 0.0, 0.95, 0.0));
  p.skeleton.AddJoint("Spine", 0, Rest(0.0, 0.01, 0.1234567890123, 0.1));
  p.skeleton.AddJoint("Head", 1, Rest(0.0, 0.0, 0.5, -0.2));
  p.base_rig_signature = "0123456789abcdef";
  p.keypoints[0] = {2, 2, Eigen::Vector3d(0.0, -0.1, 0.05)};
  p.keypoints[19] = {0, 0, Eigen::Vector3d(0.0, 0.0, 0.0)};
  p.fps = 29.97;
  for (int f = 0; f < 4; ++f) {
    p.frame.push_back(100 + f);
    // Gives -33, 0, 33 and 66, so that a time before zero makes the round trip too.
    p.ts_ms.push_back(-33 + 33 * f);
    p.observed.push_back(f != 2);
    // -0.2 / 3.0 has no short decimal form, and the height changes by only 1e-9 a frame. Text with
    // too few digits would fail the exact comparison in ExpectSame.
    p.root.emplace_back(0.1 * f, -0.2 / 3.0, 0.95 + 1e-9 * f);
    std::vector<Eigen::Quaterniond> rotations;
    for (int j = 0; j < 3; ++j) {
      // The angle depends on frame and joint and the axis on the joint, so swapped entries show
      // up: frame 2, joint 1 turns by 0.5 radians about (1, 2, 4).
      rotations.emplace_back(
          Eigen::AngleAxisd(0.1 * f + 0.3 * j, Eigen::Vector3d(1, 2, 3 + j).normalized()));
    }
    p.rot.push_back(rotations);
  }
  // nlohmann::json reads a braced list of pairs that start with a string as an object, so this is
  // {"solver": {"iterations": 12, "cost": 0.25}}.
  p.info = {{"solver", {{"iterations", 12}, {"cost", 0.25}}}};
  return p;
}

// Compares with exact equality, doubles included, because the files must give back the same bits.
// The sizes that bound the loops over joints and frames are asserted first, since the loops index
// into `read`. The fingerprint is left out: Sample() has none, while a performance that was read
// carries the one from its header.
void ExpectSame(const ActorPerformance& read, const ActorPerformance& written) {
  ASSERT_EQ(read.skeleton.JointCount(), written.skeleton.JointCount());
  for (std::size_t j = 0; j < written.skeleton.JointCount(); ++j) {
    EXPECT_EQ(read.skeleton.JointAt(j).name, written.skeleton.JointAt(j).name);
    EXPECT_EQ(read.skeleton.JointAt(j).parent, written.skeleton.JointAt(j).parent);
    EXPECT_EQ(read.skeleton.JointAt(j).rest, written.skeleton.JointAt(j).rest);
  }
  EXPECT_EQ(read.base_rig_signature, written.base_rig_signature);
  for (std::size_t k = 0; k < written.keypoints.size(); ++k) {
    EXPECT_EQ(read.keypoints[k].anchor_joint, written.keypoints[k].anchor_joint) << k;
    EXPECT_EQ(read.keypoints[k].frame_joint, written.keypoints[k].frame_joint) << k;
    EXPECT_EQ(read.keypoints[k].offset, written.keypoints[k].offset) << k;
  }
  EXPECT_EQ(read.fps, written.fps);
  EXPECT_EQ(read.frame, written.frame);
  EXPECT_EQ(read.ts_ms, written.ts_ms);
  EXPECT_EQ(read.observed, written.observed);
  EXPECT_EQ(read.root, written.root);
  ASSERT_EQ(read.rot.size(), written.rot.size());
  for (std::size_t i = 0; i < written.rot.size(); ++i) {
    for (std::size_t j = 0; j < written.rot[i].size(); ++j) {
      EXPECT_EQ(read.rot[i][j].coeffs(), written.rot[i][j].coeffs()) << i << "/" << j;
    }
  }
  EXPECT_EQ(read.info, written.info);
}

TEST(ActorPerformanceFilesTest, WriteReadWriteGivesTheSameBytesAndFingerprint) {
  TempDir dir;
  const ActorPerformance written = Sample();
  const std::string fingerprint = WriteActorPerformance(dir / "a", written);
  EXPECT_EQ(fingerprint.size(), 16u);
  EXPECT_TRUE(written.fingerprint.empty()) << "the writer leaves the performance as it is";

  const std::optional<ActorPerformance> read = ReadActorPerformance(dir / "a");
  ASSERT_TRUE(read.has_value());
  ExpectSame(*read, written);
  EXPECT_EQ(read->fingerprint, fingerprint);
  EXPECT_EQ(ReadPerformanceFingerprint(dir / "a"), fingerprint);

  // `read` carries a fingerprint and `written` did not, so equal results also show that the member
  // does not feed into the new hash.
  EXPECT_EQ(WriteActorPerformance(dir / "b", *read), fingerprint);
  EXPECT_EQ(ReadFile(dir / "b" / "performance.json"), ReadFile(dir / "a" / "performance.json"));
  EXPECT_EQ(ReadFile(dir / "b" / "performance.jsonl"), ReadFile(dir / "a" / "performance.jsonl"));
}

TEST(ActorPerformanceFilesTest, TheEmptyPerformanceIsWrittenAsExpected) {
  TempDir dir;
  // Neither "new" nor "new/actor" exists yet; the writer has to make both.
  const std::string fingerprint = WriteActorPerformance(dir / "new" / "actor", ActorPerformance());
  // FNV-1a with the system's start value over "[]", the 26 unattached keypoints and "30.0".
  EXPECT_EQ(fingerprint, "920d97a321ed49fe");
  EXPECT_EQ(ReadFile(dir / "new" / "actor" / "performance.jsonl"), "");

  // The header is compared as a whole string, which pins its layout: two spaces of indent, keys in
  // alphabetical order, and whole numbers in floating-point fields written as "0.0".
  std::string keypoints;
  for (int k = 0; k < 26; ++k) {
    keypoints += std::string(k == 0 ? "" : ",\n") +
                 "    {\n      \"frame\": -1,\n      \"joint\": -1,\n      \"offset\": [\n"
                 "        0.0,\n        0.0,\n        0.0\n      ]\n    }";
  }
  const std::string expected = "{\n  \"base_rig_signature\": \"\",\n  \"fingerprint\": \"" +
                               fingerprint +
                               "\",\n  \"format_version\": \"quorvel-actor-perf/1\",\n"
                               "  \"fps\": 30.0,\n  \"frame_count\": 0,\n  \"info\": {},\n"
                               "  \"keypoints\": [\n" +
                               keypoints + "\n  ],\n  \"skeleton\": []\n}\n";
  EXPECT_EQ(ReadFile(dir / "new" / "actor" / "performance.json"), expected);
}

TEST(ActorPerformanceFilesTest, FramesAreStoredAsCompactLinesWithTheRotationWFirst) {
  TempDir dir;
  ActorPerformance p;
  p.skeleton.AddJoint("Hips", -1, Eigen::Matrix4d::Identity());
  p.frame = {7};
  p.ts_ms = {-5};
  p.observed = {true};
  p.root = {Eigen::Vector3d(1.0, 0.5, 0.25)};
  // Eigen's constructor takes w, x, y, z, but coeffs() holds x, y, z, w. The single minus sign
  // tells the orders apart: w first gives 0.5, 0.5, -0.5, 0.5, while the storage order would give
  // 0.5, -0.5, 0.5, 0.5. Halves and quarters are exact in binary, so their text is short and
  // certain.
  p.rot = {{Eigen::Quaterniond(0.5, 0.5, -0.5, 0.5)}};
  WriteActorPerformance(dir.path(), p);
  EXPECT_EQ(ReadFile(dir / "performance.jsonl"),
            "{\"frame\":7,\"observed\":true,\"root\":[1.0,0.5,0.25],"
            "\"rot\":[[0.5,0.5,-0.5,0.5]],\"ts_ms\":-5}\n");
}

// One edit of Sample() and whether the fingerprint must differ after it. False marks data that is
// stored beside the motion but is not part of its identity.
struct FingerprintCase {
  std::string label;
  std::function<void(ActorPerformance&)> change;
  bool changes_fingerprint;
};

// gtest finds this through the argument's namespace and prints the label for a failing row instead
// of the bytes of the struct.
void PrintTo(const FingerprintCase& c, std::ostream* os) { *os << c.label; }

class FingerprintTest : public ::testing::TestWithParam<FingerprintCase> {};

TEST_P(FingerprintTest, CoversExactlyTheMotionSkeletonAnchoringAndFrameRate) {
  TempDir dir;
  ActorPerformance p = Sample();
  const std::string before = WriteActorPerformance(dir / "before", p);
  GetParam().change(p);
  const std::string after = WriteActorPerformance(dir / "after", p);
  // Compares the two answers, so a row fails both when a change goes unnoticed and when an
  // unrelated member disturbs the hash.
  EXPECT_EQ(before != after, GetParam().changes_fingerprint);
}

const FingerprintCase kFingerprintCases[] = {
    {"OneRotationComponent", [](auto& p) { p.rot[2][1].x() += 1e-12; }, true},
    {"ObservedFlag", [](auto& p) { p.observed[0] = !p.observed[0]; }, true},
    {"FrameRate", [](auto& p) { p.fps = 30.0; }, true},
    {"KeypointOffset", [](auto& p) { p.keypoints[5].offset.x() = 0.001; }, true},
    {"RestTransform",
     [](auto& p) {
       // Builds the skeleton anew with the joints of Sample(); the only difference is the height
       // of Hips, 0.96 instead of 0.95.
       Skeleton s;
       s.AddJoint("Hips", -1, Rest(0.0, 0.0, 0.96, 0.0));
       s.AddJoint("Spine", 0, Rest(0.0, 0.01, 0.1234567890123, 0.1));
       s.AddJoint("Head", 1, Rest(0.0, 0.0, 0.5, -0.2));
       p.skeleton = s;
     },
     true},
    {"Info", [](auto& p) { p.info["note"] = "changed"; }, false},
    {"BaseRigSignature", [](auto& p) { p.base_rig_signature = "ffffffffffffffff"; }, false},
    {"StaleFingerprintMember", [](auto& p) { p.fingerprint = "0000000000000000"; }, false},
};

INSTANTIATE_TEST_SUITE_P(Changes,
                         FingerprintTest,
                         ::testing::ValuesIn(kFingerprintCases),
                         testing::CaseLabel());

TEST(ActorPerformanceFilesTest, MissingOrForeignHeadersAreNoPerformance) {
  TempDir dir;
  EXPECT_FALSE(ReadActorPerformance(dir.path()).has_value());
  EXPECT_EQ(ReadPerformanceFingerprint(dir.path()), "");

  WriteActorPerformance(dir.path(), Sample());
  json header = json::parse(ReadFile(dir / "performance.json"));
  // A header of another format is treated like a missing one: no value and an empty fingerprint,
  // not an error.
  header["format_version"] = "quorvel-anim/1";
  WriteFile(dir / "performance.json", header.dump());
  EXPECT_FALSE(ReadActorPerformance(dir.path()).has_value());
  EXPECT_EQ(ReadPerformanceFingerprint(dir.path()), "");

  header.erase("format_version");
  WriteFile(dir / "performance.json", header.dump());
  EXPECT_FALSE(ReadActorPerformance(dir.path()).has_value());

  WriteFile(dir / "performance.json", "{ not json");
  EXPECT_EQ(ReadPerformanceFingerprint(dir.path()), "") << "the probe never throws for that";
  // This text is valid JSON, so it gets past the parsing that forgives broken text. Looking up a
  // key with value() then throws, because nlohmann::json allows that on objects only.
  WriteFile(dir / "performance.json", "[1, 2]");
  EXPECT_NE(Thrown([&] { ReadPerformanceFingerprint(dir.path()); }).find("cannot use value()"),
            std::string::npos);
}

TEST(ActorPerformanceFilesTest, AHeaderWithoutLinesHasASkeletonAndNoFrames) {
  TempDir dir;
  WriteActorPerformance(dir.path(), Sample());
  // The skeleton lives in the header, so the reader can do without the line file and returns a
  // performance of zero frames.
  std::filesystem::remove(dir / "performance.jsonl");
  const std::optional<ActorPerformance> read = ReadActorPerformance(dir.path());
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->skeleton.JointCount(), 3u);
  EXPECT_EQ(read->FrameCount(), 0u);
}

TEST(ActorPerformanceFilesTest, KeypointListsOfOtherLengthsFillWhatTheyHold) {
  TempDir dir;
  WriteActorPerformance(dir.path(), Sample());
  json header = json::parse(ReadFile(dir / "performance.json"));
  // The header's "joint" becomes anchor_joint and its "frame" becomes frame_joint. The different
  // values 2 and 1 would reveal a mix-up of the two.
  const json attached = {{"frame", 1}, {"joint", 2}, {"offset", {0.5, 0.0, 0.0}}};

  // The performance has 26 keypoints, so the last 4 of these 30 entries have no place and are
  // dropped without an error.
  header["keypoints"] = json(std::vector<json>(30, attached));
  WriteFile(dir / "performance.json", header.dump());
  std::optional<ActorPerformance> read = ReadActorPerformance(dir.path());
  ASSERT_TRUE(read.has_value());
  for (const KeypointAttachment& a : read->keypoints) EXPECT_EQ(a.anchor_joint, 2);

  // Ten entries fill keypoints 0 to 9. Those from 10 to 25 keep their defaults: joint -1, meaning
  // unattached, and a zero offset.
  header["keypoints"] = json(std::vector<json>(10, attached));
  WriteFile(dir / "performance.json", header.dump());
  read = ReadActorPerformance(dir.path());
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->keypoints[9].frame_joint, 1);
  EXPECT_EQ(read->keypoints[10].anchor_joint, -1);
  EXPECT_EQ(read->keypoints[25].offset, Eigen::Vector3d::Zero());
}

// Blank lines, Windows line ends and a fractional frame number are all readable.
TEST(ActorPerformanceFilesTest, LinesFromOtherWritersReadTheSame) {
  TempDir dir;
  const ActorPerformance written = Sample();
  WriteActorPerformance(dir.path(), written);
  std::istringstream lines(ReadFile(dir / "performance.jsonl"));
  // The text opens with a blank line, and each frame line below gets a Windows line end followed
  // by another blank line, so that blank lines stand before, between and after the frames.
  std::string text = "\r\n";
  std::string line;
  while (std::getline(lines, line)) text += line + "\r\n\n";
  WriteFile(dir / "performance.jsonl", text);
  std::string header = ReadFile(dir / "performance.json");
  std::string crlf;
  // Both branches must have the same type, hence the one-character string for everything but a
  // line feed.
  for (char c : header) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  WriteFile(dir / "performance.json", crlf);

  std::optional<ActorPerformance> read = ReadActorPerformance(dir.path());
  ASSERT_TRUE(read.has_value());
  ExpectSame(*read, written);

  std::istringstream again(ReadFile(dir / "performance.jsonl"));
  std::getline(again, line);  // the leading blank line
  std::getline(again, line);
  // getline cut the line at the line feed only, so a carriage return is still at its end; the JSON
  // parser skips it as white space.
  json first = json::parse(line);
  // The fraction is cut off, not rounded: 12.7 is read as frame 12, not 13.
  first["frame"] = 12.7;
  WriteFile(dir / "performance.jsonl", first.dump() + "\n");
  read = ReadActorPerformance(dir.path());
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->frame, std::vector<std::uint64_t>{12});
}

// One malformed file per row: the header or the first frame line edited after a good write.
class BadPerformanceTest : public ::testing::TestWithParam<testing::DamagedFileCase> {};

TEST_P(BadPerformanceTest, IsAnErrorNamingTheFile) {
  TempDir dir;
  WriteActorPerformance(dir.path(), Sample());
  testing::DamageHeaderAndFirstLine(
      dir / "performance.json", dir / "performance.jsonl", GetParam().damage);

  testing::ExpectErrorNaming(
      Thrown([&] { ReadActorPerformance(dir.path()); }), dir.path(), GetParam());
}

// Each row holds the edit, the file the error must name and a part of its message. Many values sit
// just outside what is accepted: the joints are 0 to 2, so 3 is the first one outside; -1 means
// unattached, so -2 is the first one below; a rest has 12 numbers and erasing index 11 leaves 11.
// 1e20 is more than the roughly 1.8e19 a 64-bit frame number can hold.
const testing::DamagedFileCase kBadPerformanceCases[] = {
    {"MissingFps", [](json& h, json&) { h.erase("fps"); }, "performance.json", "'fps' not found"},
    {"TextSignature",
     [](json& h, json&) { h["base_rig_signature"] = 5; },
     "performance.json",
     "type must be string"},
    {"ShortRest",
     [](json& h, json&) { h["skeleton"][1]["rest"].erase(11); },
     "performance.json",
     "joint 1: rest holds 11 numbers, expected 12"},
    {"ChildBeforeParent",
     [](json& h, json&) { h["skeleton"][0]["parent"] = 2; },
     "performance.json",
     "Parent index out of range: 2"},
    {"AttachmentOutsideSkeleton",
     [](json& h, json&) { h["keypoints"][4]["joint"] = 3; },
     "performance.json",
     "keypoint 4 names joint 3 outside the skeleton"},
    {"FrameOfAttachmentBelowMinusOne",
     [](json& h, json&) { h["keypoints"][0]["frame"] = -2; },
     "performance.json",
     "keypoint 0 names joint -2"},
    {"ShortOffset",
     [](json& h, json&) {
       // Two numbers in braces become a JSON array, here one short of x, y, z.
       h["keypoints"][0]["offset"] = {0.0, 0.0};
     },
     "performance.json",
     "offset holds 2 numbers"},
    {"ObservedOne",
     [](json&, json& l) { l["observed"] = 1; },
     "performance.jsonl line 2",
     "type must be boolean, but is number"},
    {"NegativeFrame",
     [](json&, json& l) { l["frame"] = -1; },
     "performance.jsonl line 2",
     "number out of range"},
    {"HugeFrame",
     [](json&, json& l) { l["frame"] = 1e20; },
     "performance.jsonl line 2",
     "number out of range"},
    {"TextTime",
     [](json&, json& l) { l["ts_ms"] = "0"; },
     "performance.jsonl line 2",
     "type must be number, but is string"},
    {"ShortRoot",
     [](json&, json& l) {
       l["root"] = {0.0, 0.0};
     },
     "performance.jsonl line 2",
     "the root holds 2 numbers, expected 3"},
    {"NullRoot",
     [](json&, json& l) { l["root"][1] = nullptr; },
     "performance.jsonl line 2",
     "type must be number, but is null"},
    {"RotationMissing",
     [](json&, json& l) { l["rot"].erase(2); },
     "performance.jsonl line 2",
     "rot holds 2 rotations for 3 joints"},
    {"RotationExtra",
     [](json&, json& l) {
       // push_back adds the braced list as one element, an array of four numbers. It is a valid
       // rotation in itself, so only the count, 4 for 3 joints, can be refused.
       l["rot"].push_back({1.0, 0.0, 0.0, 0.0});
     },
     "performance.jsonl line 2",
     "rot holds 4 rotations for 3 joints"},
    {"ThreeNumberRotation",
     [](json&, json& l) {
       // The list still holds three rotations, so the count check passes and the length of this
       // one has to be checked by itself.
       l["rot"][1] = {1.0, 0.0, 0.0};
     },
     "performance.jsonl line 2",
     "rotation 1 holds 3 numbers, expected 4"},
    {"ZeroRotation",
     [](json&, json& l) {
       // Four numbers pass the length check, but a quaternion of length zero cannot be normalised
       // to a rotation.
       l["rot"][0] = {0.0, 0.0, 0.0, 0.0};
     },
     "performance.jsonl line 2",
     "rotation 0 is zero"},
    {"MissingRot", [](json&, json& l) { l.erase("rot"); }, "performance.jsonl line 2", "'rot'"},
};

INSTANTIATE_TEST_SUITE_P(Files,
                         BadPerformanceTest,
                         ::testing::ValuesIn(kBadPerformanceCases),
                         testing::CaseLabel());

TEST(ActorPerformanceFilesTest, ANonJsonLineIsAnErrorNamingTheLine) {
  TempDir dir;
  WriteActorPerformance(dir.path(), Sample());
  WriteFile(dir / "performance.jsonl", ReadFile(dir / "performance.jsonl") + "{\"frame\":\n");
  const std::string error = Thrown([&] { ReadActorPerformance(dir.path()); });
  EXPECT_NE(error.find((dir / "performance.jsonl").string() + " line 5: "), std::string::npos)
      << error;
  EXPECT_NE(error.find("parse error"), std::string::npos) << error;
}

// One edit that makes Sample() invalid, and the exact text the writer must throw after its "actor
// performance: " prefix.
struct UnwritableCase {
  std::string label;
  std::function<void(ActorPerformance&)> damage;
  std::string message;
};

void PrintTo(const UnwritableCase& c, std::ostream* os) { *os << c.label; }

class UnwritablePerformanceTest : public ::testing::TestWithParam<UnwritableCase> {};

// A performance the reader would refuse is never written: the old files stay.
TEST_P(UnwritablePerformanceTest, ThrowsAndKeepsTheOldFiles) {
  TempDir dir;
  WriteActorPerformance(dir.path(), Sample());
  const std::string header = ReadFile(dir / "performance.json");
  const std::string lines = ReadFile(dir / "performance.jsonl");
  ActorPerformance p = Sample();
  GetParam().damage(p);
  // The whole message is compared here, not a part of it as for damaged files, so a change of
  // wording in the writer needs the same change in the table.
  EXPECT_EQ(Thrown([&] { WriteActorPerformance(dir.path(), p); }),
            "actor performance: " + GetParam().message);
  // Unchanged bytes in both files mean that the checks run before either file is touched. A check
  // made while writing frames could leave new lines beside an old header.
  EXPECT_EQ(ReadFile(dir / "performance.json"), header);
  EXPECT_EQ(ReadFile(dir / "performance.jsonl"), lines);
}

// JSON has no way to write these two values: nlohmann::json stores them as null, which the reader
// refuses in a root (see NullRoot above). Hence the writer has to catch them.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The messages count frames by position, 0 to 3, not by the stored frame numbers 100 to 103, and
// name joints by name: rot[2][1] is "frame 2, joint Spine". A pop_back on one of the lists leaves
// 3 entries beside 4 frames, which tests that the lists must agree in length.
const UnwritableCase kUnwritableCases[] = {
    {"NaNRotation",
     [](auto& p) { p.rot[2][1].y() = kNaN; },
     "frame 2, joint Spine: the rotation is not finite"},
    {"ZeroRotation",
     [](auto& p) { p.rot[3][2] = Eigen::Quaterniond(0, 0, 0, 0); },
     "frame 3, joint Head: the rotation is zero"},
    {"InfiniteRoot", [](auto& p) { p.root[1].z() = kInf; }, "frame 1: the root is not finite"},
    {"MissingRotation",
     [](auto& p) { p.rot[0].pop_back(); },
     "frame 0 holds 2 rotations for 3 joints"},
    {"ShortTimes", [](auto& p) { p.ts_ms.pop_back(); }, "3 times for 4 frames"},
    {"ShortObserved", [](auto& p) { p.observed.pop_back(); }, "3 observed flags for 4 frames"},
    {"AttachmentOutside",
     [](auto& p) { p.keypoints[3].frame_joint = 3; },
     "keypoint 3 is attached outside the skeleton"},
    {"NaNFrameRate", [](auto& p) { p.fps = kNaN; }, "the frame rate is not finite"},
};

INSTANTIATE_TEST_SUITE_P(Performances,
                         UnwritablePerformanceTest,
                         ::testing::ValuesIn(kUnwritableCases),
                         testing::CaseLabel());

// The system refuses the line file: the error names it and the system's reason.
class ActorPerformanceFaultTest : public ::testing::TestWithParam<testing::WriteFaultCase> {};

TEST_P(ActorPerformanceFaultTest, NamesTheFileAndTheReason) {
  TempDir dir;
  // The link rows fail only when the writer opens performance.jsonl itself, not a ".tmp" beside
  // it, so that is the name to pass here. Under the size limit of 0 bytes a write to the header
  // would fail as well; that the error names the line file shows that the lines are written before
  // the header.
  EXPECT_EQ(testing::ThrownWithWriteFault(GetParam(),
                                          dir / "performance.jsonl",
                                          [&] { WriteActorPerformance(dir.path(), Sample()); }),
            "cannot write " + (dir / "performance.jsonl").string() + ": " + GetParam().reason);
}

// The rows come from the shared table, so a fault added there is tested here too.
INSTANTIATE_TEST_SUITE_P(Faults,
                         ActorPerformanceFaultTest,
                         ::testing::ValuesIn(testing::WriteFaultCases()),
                         testing::CaseLabel());

}  // namespace
}  // namespace quorvel
