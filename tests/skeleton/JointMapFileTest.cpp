/*
 * Pins how a joint map is stored as JSON beside its rig and how the saved entries change the
 * guessed map. The tests go through WriteJointMap and ReadJointMap first, down to exact bytes and
 * error texts. They then call LoadJointMap, which finds the map by way of JointMapPath and lays it
 * over what GuessJointMap returns for the same skeleton. Files live in a temporary folder owned by
 * the fixture or the test, so a test starts without a saved map. The last tests make a write fail
 * and compare the bytes on disk before and after.
 */
#include "skeleton/JointMapFile.h"
#include "support/CaseLabel.h"
#include "support/SyntheticRig.h"
#include "support/TempDir.h"
#include "support/Thrown.h"
#include "support/WriteFault.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace quorvel {
namespace {

using testing::ReadFile;
using testing::SyntheticRig;
using testing::Thrown;
using testing::WriteFile;

// The extension is what follows the last dot of the file name, so "hero.final.fbx" loses ".fbx"
// and keeps "hero.final". A dot that begins the name (".hero") or sits in a folder
// ("my.rigs/hero") starts no extension, and there the suffix is appended to the whole path.
TEST(JointMapPathTest, ReplacesTheLastExtension) {
  EXPECT_EQ(JointMapPath("rigs/hero.fbx"), "rigs/hero.bones.json");
  EXPECT_EQ(JointMapPath("rigs/hero.final.fbx"), "rigs/hero.final.bones.json");
  EXPECT_EQ(JointMapPath("rigs/hero"), "rigs/hero.bones.json");
  EXPECT_EQ(JointMapPath("rigs/.hero"), "rigs/.hero.bones.json");
  EXPECT_EQ(JointMapPath("my.rigs/hero"), "my.rigs/hero.bones.json");
  EXPECT_EQ(JointMapPath("/p/H\xc3\xa9ros.FBX"), "/p/H\xc3\xa9ros.bones.json");
}

class JointMapFileTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  testing::TempDir dir_;
};

// The comparison is byte for byte, so the two-space indent, the order of the members and the final
// newline are part of the format. An entry without a value is written as null and not left out.
TEST_F(JointMapFileTest, WritesTheDocumentedLayout) {
  const JointMap map = {{"Hips", "mixamorig:Hips"}, {"LeftHand", std::nullopt}};
  WriteJointMap(Path("hero.bones.json"), map);
  EXPECT_EQ(ReadFile(dir_ / "hero.bones.json"),
            "{\n"
            "  \"format\": \"quorvel-bones/1\",\n"
            "  \"joints\": {\n"
            "    \"Hips\": \"mixamorig:Hips\",\n"
            "    \"LeftHand\": null\n"
            "  }\n"
            "}\n");
  // An empty map still writes the "joints" member, since a file without it is refused on reading.
  WriteJointMap(Path("empty.bones.json"), {});
  EXPECT_EQ(ReadFile(dir_ / "empty.bones.json"),
            "{\n  \"format\": \"quorvel-bones/1\",\n  \"joints\": {}\n}\n");
}

// A null entry has to come back as an entry without a value. If it were dropped, a joint the user
// took away would look the same as one the user did not touch.
TEST_F(JointMapFileTest, RoundTripKeepsEmptyValuesAndRawUtf8) {
  const JointMap map = {{"Hips", "Becken"},
                        {"Head", "K\xc3\xb6pfchen"},
                        {"LeftHand", std::nullopt},
                        {"NotCanonical", "x"}};
  WriteJointMap(Path("a.bones.json"), map);
  EXPECT_NE(ReadFile(dir_ / "a.bones.json").find("K\xc3\xb6pfchen"), std::string::npos);
  EXPECT_EQ(ReadJointMap(Path("a.bones.json")), map);
  WriteJointMap(Path("b.bones.json"), {});
  EXPECT_EQ(ReadJointMap(Path("b.bones.json")), JointMap{});
}

// No file gives nullopt and no error. This differs from a file with no entries, which gives an
// empty map.
TEST_F(JointMapFileTest, MissingFileIsNoMap) {
  EXPECT_EQ(ReadJointMap(Path("none.bones.json")), std::nullopt);
}

// The members may stand in any order, here with the tag last. A null "joints" counts as an empty
// map, while a missing "joints" is an error, as the NoJoints case shows.
TEST_F(JointMapFileTest, ReadingIgnoresOtherMembersAndAcceptsNullJoints) {
  WriteFile(dir_ / "x.json",
            R"({"joints": {"Hips": "H"}, "note": [1, 2], "format": "quorvel-bones/1"})");
  EXPECT_EQ(ReadJointMap(Path("x.json")), (JointMap{{"Hips", "H"}}));
  WriteFile(dir_ / "y.json", R"({"format": "quorvel-bones/1", "joints": null})");
  EXPECT_EQ(ReadJointMap(Path("y.json")), JointMap{});
}

// One malformed file: the content is written to disk as it stands, and error_start picks which of
// the two checks on the message runs.
struct BadFileCase {
  const char* label;
  const char* content;
  const char* error_start;  // "cannot read" or "not a joint map"
};

// GoogleTest finds PrintTo by its argument type and uses it in failure messages; without it the
// struct would be printed as raw bytes.
void PrintTo(const BadFileCase& c, std::ostream* os) { *os << c.label; }

class BadJointMapFileTest : public ::testing::TestWithParam<BadFileCase> {};

// Reads the same bad file twice, first by its own path and then through the rig path "hero.fbx",
// which leads to "hero.bones.json" in the same folder. Both ways must throw the same text.
TEST_P(BadJointMapFileTest, ErrorNamesTheFile) {
  testing::TempDir dir;
  const std::string path = (dir / "hero.bones.json").string();
  WriteFile(path, GetParam().content);
  const std::string error = Thrown([&] { ReadJointMap(path); });
  const std::string start = GetParam().error_start;
  if (start == "not a joint map") {
    EXPECT_EQ(error, "not a joint map: " + path);
  } else {
    // The text after the prefix comes from the JSON layer, so the test fixes the prefix and asks
    // merely that some reason follows it.
    EXPECT_EQ(error.rfind("cannot read " + path + ": ", 0), 0u) << error;
    EXPECT_GT(error.size(), ("cannot read " + path + ": ").size()) << "the JSON layer's reason";
  }
  // A bad file makes the rig's load fail with the same message.
  WriteFile(dir / "hero.fbx", "");
  // The FBX file is empty and the skeleton is passed in separately, so the error can come from the
  // map alone.
  EXPECT_EQ(Thrown([&] { LoadJointMap((dir / "hero.fbx").string(), SyntheticRig().Build()); }),
            error);
}

// A "format" that is present but different gives "not a joint map", also when it is a number. Text
// that does not parse, a missing member or a value of the wrong type gives "cannot read". A tag
// ending in "/2" is thus refused, not read as if it were "/1".
INSTANTIATE_TEST_SUITE_P(
    Files,
    BadJointMapFileTest,
    ::testing::Values(
        BadFileCase{"EmptyFile", "", "cannot read"},
        BadFileCase{"NotJson", "joints: Hips", "cannot read"},
        BadFileCase{"Truncated",
                    R"({"format": "quorvel-bones/1", "joints": {"Hips": "mixa)",
                    "cannot read"},
        BadFileCase{"Comments",
                    "// hand edited\n{\"format\": \"quorvel-bones/1\", \"joints\": {}}",
                    "cannot read"},
        BadFileCase{
            "OtherTag", R"({"format": "quorvel-bones/2", "joints": {}})", "not a joint map"},
        BadFileCase{"TagOfAnotherDocument",
                    R"({"format": "quorvel-take/1", "joints": {}})",
                    "not a joint map"},
        BadFileCase{"NumberTag", R"({"format": 1, "joints": {}})", "not a joint map"},
        BadFileCase{"NoFormat", R"({"joints": {}})", "cannot read"},
        BadFileCase{"NoJoints", R"({"format": "quorvel-bones/1"})", "cannot read"},
        BadFileCase{"NotAnObject", R"(["quorvel-bones/1"])", "cannot read"},
        BadFileCase{"NumberValue",
                    R"({"format": "quorvel-bones/1", "joints": {"Hips": 3}})",
                    "cannot read"},
        BadFileCase{"BoolValue",
                    R"({"format": "quorvel-bones/1", "joints": {"Hips": true}})",
                    "cannot read"},
        BadFileCase{"JointsNumber", R"({"format": "quorvel-bones/1", "joints": 3})", "cannot read"},
        BadFileCase{
            "JointsBool", R"({"format": "quorvel-bones/1", "joints": false})", "cannot read"},
        BadFileCase{
            "JointsArray", R"({"format": "quorvel-bones/1", "joints": ["Hips"]})", "cannot read"},
        BadFileCase{
            "JointsString", R"({"format": "quorvel-bones/1", "joints": "Hips"})", "cannot read"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(JointMapFileTest, WithoutAFileTheLoadIsTheGuess) {
  const Skeleton rig = SyntheticRig().Build();
  EXPECT_EQ(LoadJointMap(Path("hero.fbx"), rig), GuessJointMap(rig));
}

// The user's saved corrections win over the guess: a joint given another player, a joint
// taken away, and a key the guess does not know.
TEST_F(JointMapFileTest, SavedMapOverlaysTheGuess) {
  // Without this check on the guess, the override of LeftHand below could pass without changing
  // anything.
  const Skeleton rig = SyntheticRig().Build();
  const ResolvedJointMap guess = GuessJointMap(rig);
  ASSERT_EQ(guess.at("LeftHand"), "mixamorig:LeftHand");
  // A string value replaces or adds an entry and a null value erases one. NotInGuess is null for a
  // key that the guess lacks, so it leaves no trace in the expected map.
  WriteJointMap(JointMapPath(Path("hero.fbx")),
                {{"LeftHand", "mixamorig:LeftForeArm"},
                 {"RightHand", std::nullopt},
                 {"Spine1", std::nullopt},
                 {"Extra", "mixamorig:Hips"},
                 {"NotInGuess", std::nullopt}});
  ResolvedJointMap expected = guess;
  expected["LeftHand"] = "mixamorig:LeftForeArm";
  expected.erase("RightHand");
  expected.erase("Spine1");
  expected["Extra"] = "mixamorig:Hips";
  EXPECT_EQ(LoadJointMap(Path("hero.fbx"), rig), expected);
}

// A map edited by hand (keys in any order, comments not allowed, other members kept out of the
// way) wins over the guess, and saving the loaded result writes the canonical form.
TEST_F(JointMapFileTest, HandEditedMapWinsAndSavesBackCleanly) {
  const Skeleton rig = SyntheticRig().Naming(testing::RigNaming::Biped).Build();
  // The guess finds no thumb on a Biped rig, so the thumb entry checked below can have come from
  // the file alone.
  ASSERT_EQ(GuessJointMap(rig).count("LeftHandThumb1"), 0u);
  WriteFile(JointMapPath(Path("biped.fbx")),
            "{\"joints\":{\"LeftHandThumb1\":\"Bip01 L Finger0\",\"Hips\":null},\n"
            " \"editor\": \"by hand\", \"format\":\"quorvel-bones/1\"}");
  const ResolvedJointMap loaded = LoadJointMap(Path("biped.fbx"), rig);
  EXPECT_EQ(loaded.at("LeftHandThumb1"), "Bip01 L Finger0");
  EXPECT_EQ(loaded.count("Hips"), 0u);
  // LeftHand is not in the file and keeps its guessed joint: the file changes single entries and
  // does not replace the whole map.
  EXPECT_EQ(loaded.at("LeftHand"), "Bip01 L Hand");

  JointMap save;
  for (const auto& [key, value] : loaded) save[key] = value;
  // A loaded map shows a removed joint by its absence, but the saved one needs an explicit null.
  // Without this line the next load would put the guessed Hips back.
  save["Hips"] = std::nullopt;
  WriteJointMap(JointMapPath(Path("biped.fbx")), save);
  EXPECT_EQ(LoadJointMap(Path("biped.fbx"), rig), loaded);
}

TEST_F(JointMapFileTest, FailedWriteKeepsThePreviousFile) {
  const std::string path = Path("hero.bones.json");
  WriteJointMap(path, {{"Hips", "H"}});
  const std::string before = ReadFile(path);
  // A joint name that is not UTF-8 cannot be written as JSON.
  EXPECT_EQ(Thrown([&] {
              // The byte 0xff cannot occur in UTF-8, so turning the map into text fails, and the
              // file written before must stay as it was.
              WriteJointMap(path, {{"Hips", std::string("\xff")}});
            }).rfind("cannot write " + path + ": ", 0),
            0u);
  EXPECT_EQ(ReadFile(path), before);
  // A folder in the way of the file: WriteFileAtomic's error.
  std::filesystem::create_directories(dir_ / "taken.bones.json" / "x");
  // The folder has a child, so it is not empty and a file cannot be renamed over it. The message
  // starts with "cannot replace" and not "cannot write".
  EXPECT_EQ(Thrown([&] {
              WriteJointMap(Path("taken.bones.json"), {});
            }).rfind("cannot replace " + Path("taken.bones.json"), 0),
            0u);
}

// The system refuses the write: the error names the file and the system's reason, and the map
// saved before keeps its bytes.
class JointMapFaultTest : public JointMapFileTest,
                          public ::testing::WithParamInterface<testing::WriteFaultCase> {};

TEST_P(JointMapFaultTest, NamesTheReasonAndKeepsThePreviousFile) {
  const std::string path = Path("hero.bones.json");
  WriteJointMap(path, {{"Hips", "H"}});
  const std::string before = ReadFile(path);
  // The fault is set on the ".tmp" path beside the target, yet the message must name the target,
  // which is the path the caller knows.
  EXPECT_EQ(testing::ThrownWithWriteFault(GetParam(),
                                          path + ".tmp",
                                          [&] {
                                            WriteJointMap(path, {{"Hips", "mixamorig:Hips"}});
                                          }),
            "cannot write " + path + ": " + GetParam().reason);
  EXPECT_EQ(ReadFile(path), before);
}

// Runs the test once for each fault that WriteFaultCases returns.
INSTANTIATE_TEST_SUITE_P(Faults,
                         JointMapFaultTest,
                         ::testing::ValuesIn(testing::WriteFaultCases()),
                         testing::CaseLabel());

}  // namespace
}  // namespace quorvel
