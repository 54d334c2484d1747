/*
 * Checks how a camera travels between JSON and CameraData: defaults, round trips, enum fallbacks,
 * accepted and refused matrix shapes, and the cameras.json file as a whole. The tests on single
 * objects feed parsed JSON to CameraDataFromJson and compare the result through ExpectSameCamera,
 * which relies on SameMat for exact matrix equality. The tests on files go through
 * SaveCameraConfigs and LoadCameraConfigs, which take no path, so their fixture must first point
 * the config folder at a temporary one. Tables of cases supply the variants, and error texts are
 * compared literally, so a reworded message has to be changed here too.
 */
#include "ConfigTesting.h"
#include "core/CameraData.h"
#include "core/Paths.h"
#include "support/CaseLabel.h"
#include "support/TempDir.h"
#include "support/Thrown.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include <cstdint>
#include <functional>
#include <string>

namespace quorvel {
namespace {

using testing::ReadFile;
using testing::Thrown;
using testing::WithoutJsonPrefix;
using testing::WriteFile;

// Type and size are compared first because cv::norm throws when they differ, and two empty
// matrices of the same type and size count as equal without calling it. NORM_INF gives the largest
// absolute difference, so 0.0 means that the elements agree exactly, with no tolerance.
bool SameMat(const cv::Mat& a, const cv::Mat& b) {
  return a.type() == b.type() && a.rows == b.rows && a.cols == b.cols &&
         (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0.0);
}

// Uses EXPECT rather than ASSERT, so one run reports each member that differs. Matrices are
// printed by hand, since EXPECT_TRUE alone would only say "false".
void ExpectSameCamera(const CameraData& a, const CameraData& b) {
  EXPECT_EQ(a.id_path, b.id_path);
  EXPECT_EQ(a.name, b.name);
  EXPECT_TRUE(SameMat(a.intrinsics.K, b.intrinsics.K)) << a.intrinsics.K << b.intrinsics.K;
  EXPECT_TRUE(SameMat(a.intrinsics.D, b.intrinsics.D)) << a.intrinsics.D << b.intrinsics.D;
  EXPECT_TRUE(SameMat(a.extrinsics.R, b.extrinsics.R)) << a.extrinsics.R << b.extrinsics.R;
  EXPECT_TRUE(SameMat(a.extrinsics.t, b.extrinsics.t)) << a.extrinsics.t << b.extrinsics.t;
  EXPECT_EQ(a.resolution, b.resolution);
  EXPECT_EQ(a.rotation, b.rotation);
}

// A calibrated camera whose every member differs from the defaults.
CameraData Calibrated() {
  CameraData c;
  c.id_path = "/dev/v4l/by-id/usb-cam-0";
  // The two escaped bytes are the UTF-8 form of one accented letter, so the round trip also covers
  // text outside ASCII.
  c.name = "Left \xc3\xa9";
  // The comma initialiser fills row by row: 912.5 lands at (0, 0) and 640.25 at (0, 2).
  // CopiesOwnTheirMatrices repeats some of these numbers, so change them in both places.
  c.intrinsics.K = (cv::Mat_<double>(3, 3) << 912.5, 0, 640.25, 0, 910.0, 360.5, 0, 0, 1);
  c.intrinsics.D = (cv::Mat_<double>(1, 5) << -0.1, 0.02, 0.001, -0.002, 0.3);
  // A quarter turn about z. It is not symmetric, so a reader or writer that swapped rows and
  // columns would be noticed.
  c.extrinsics.R = (cv::Mat_<double>(3, 3) << 0, -1, 0, 1, 0, 0, 0, 0, 1);
  c.extrinsics.t = (cv::Mat_<double>(3, 1) << 1.5, -2.25, 1.75);
  c.resolution = CameraResolution::Res320x180;
  c.rotation = CameraRotation::Deg270;
  return c;
}

// Comparing with CameraData{} alone would still pass if a default changed, so the matrices and the
// written JSON are also pinned to literal values. JSON objects compare by key and value, so the
// order of the keys in the expected text does not matter.
TEST(CameraDataTest, EmptyObjectReadsTheDefaultsAndWritesAllSixKeys) {
  CameraData data;
  CameraDataFromJson(nlohmann::json::object(), data);
  ExpectSameCamera(data, CameraData{});
  EXPECT_TRUE(SameMat(data.intrinsics.K, cv::Mat::eye(3, 3, CV_64F)));
  EXPECT_TRUE(SameMat(data.intrinsics.D, cv::Mat::zeros(1, 5, CV_64F)));
  EXPECT_TRUE(SameMat(data.extrinsics.R, cv::Mat::eye(3, 3, CV_64F)));
  EXPECT_TRUE(SameMat(data.extrinsics.t, cv::Mat::zeros(3, 1, CV_64F)));
  EXPECT_EQ(CameraDataToJson(data), nlohmann::json::parse(R"({
              "id_path": "", "name": "",
              "instrinsics_variables": {"K": [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]],
                                        "D": [[0.0, 0.0, 0.0, 0.0, 0.0]]},
              "extrinsics_variables": {"R": [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]],
                                       "t": [[0.0], [0.0], [0.0]]},
              "resolution": "640x360", "rotation": "0"})"));
}

TEST(CameraDataTest, WritingThenReadingGivesTheSameCamera) {
  const CameraData original = Calibrated();
  CameraData read;
  // Going through dump() and parse() makes the numbers pass through text. SameMat is exact, so a
  // value such as -0.1 must come back as the very same double.
  CameraDataFromJson(nlohmann::json::parse(CameraDataToJson(original).dump()), read);
  ExpectSameCamera(read, original);
}

// Copying a cv::Mat header shares its pixels by reference count, so a plain member copy would let
// an edit to one camera change another. Writing in place through at() exposes such sharing, where
// assigning a whole new matrix would hide it.
TEST(CameraDataTest, CopiesOwnTheirMatrices) {
  const CameraData original = Calibrated();
  CameraData copy = original;
  copy.intrinsics.K.at<double>(0, 0) = 1.0;
  copy.extrinsics.t.at<double>(0) = 9.0;
  EXPECT_EQ(original.intrinsics.K.at<double>(0, 0), 912.5);
  EXPECT_EQ(original.extrinsics.t.at<double>(0), 1.5);
  // The declaration of copy above runs the copy constructor, while this assignment to an existing
  // object runs operator=. Each has to give independent matrices, and between them the two halves
  // cover K, D, R and t.
  CameraData assigned;
  assigned = original;
  assigned.extrinsics.R.at<double>(0, 0) = 5.0;
  assigned.intrinsics.D.at<double>(0) = 5.0;
  EXPECT_EQ(original.extrinsics.R.at<double>(0, 0), 0.0);
  EXPECT_EQ(original.intrinsics.D.at<double>(0), -0.1);
}

struct EnumCase {
  const char* label;
  const char* json;  // the camera object
  CameraResolution resolution;
  CameraRotation rotation;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it must stay in the namespace of the
// case type. Without it a failure would show the raw bytes of the struct.
void PrintTo(const EnumCase& c, std::ostream* os) { *os << c.label; }

class CameraEnumTest : public ::testing::TestWithParam<EnumCase> {};

// An absent key and an unusable value end differently: "{}" leaves the default Res640x360, while
// "1920x1080" gives the first entry, Res1280x720. For rotation both roads lead to Deg0, so only
// the resolution tells them apart.
TEST_P(CameraEnumTest, ReadsKnownStringsAndFallsBackToTheFirstEntry) {
  CameraData data;
  CameraDataFromJson(nlohmann::json::parse(GetParam().json), data);
  EXPECT_EQ(data.resolution, GetParam().resolution);
  EXPECT_EQ(data.rotation, GetParam().rotation);
}

// Numbers are neither taken as an index nor as degrees: a rotation of 90 without quotes reads as
// Deg0. A null counts as a present but unknown value, not as an absent key.
INSTANTIATE_TEST_SUITE_P(
    Values,
    CameraEnumTest,
    ::testing::Values(EnumCase{"Absent", "{}", CameraResolution::Res640x360, CameraRotation::Deg0},
                      EnumCase{"Known",
                               R"({"resolution": "320x180", "rotation": "180"})",
                               CameraResolution::Res320x180,
                               CameraRotation::Deg180},
                      EnumCase{"UnknownString",
                               R"({"resolution": "1920x1080", "rotation": "45"})",
                               CameraResolution::Res1280x720,
                               CameraRotation::Deg0},
                      EnumCase{"Numbers",
                               R"({"resolution": 2, "rotation": 90})",
                               CameraResolution::Res1280x720,
                               CameraRotation::Deg0},
                      EnumCase{"Null",
                               R"({"resolution": null, "rotation": null})",
                               CameraResolution::Res1280x720,
                               CameraRotation::Deg0}),
    testing::CaseLabel());

TEST(CameraDataTest, EnumerationOutsideItsTableWritesTheFirstString) {
  EXPECT_EQ(ResolutionToJson(static_cast<CameraResolution>(9)), "1280x720");
  EXPECT_EQ(RotationToJson(static_cast<CameraRotation>(-1)), "0");
}

// Ties ResolutionName to the JSON strings in both directions, so a preset added to one and not the
// other fails here with its number.
TEST(CameraDataTest, EveryResolutionPresetIsNamedAsTheFilesWriteIt) {
  for (std::int32_t preset = 0; preset < kResolutionPresetCount; ++preset) {
    const auto resolution = static_cast<CameraResolution>(preset);
    EXPECT_EQ(ResolutionName(resolution), ResolutionToJson(resolution)) << preset;
    EXPECT_EQ(ResolutionFromJson(ResolutionName(resolution)), resolution) << preset;
  }
  EXPECT_STREQ(ResolutionName(CameraResolution::Res320x180), "320x180");
  // The count is the first value past the loop above and -1 lies just below it, so both ends of
  // the range are shown to fall back to the first name.
  EXPECT_STREQ(ResolutionName(static_cast<CameraResolution>(kResolutionPresetCount)), "1280x720");
  EXPECT_STREQ(ResolutionName(static_cast<CameraResolution>(-1)), "1280x720");
}

// One camera object that must fail: the error, without the JSON library's prefix. Shape
// errors name the source given to the reader ("cams.json, camera 0") and the camera.
struct BadCameraCase {
  const char* label;
  const char* json;
  std::string error;
};

void PrintTo(const BadCameraCase& c, std::ostream* os) { *os << c.label; }

class BadCameraTest : public ::testing::TestWithParam<BadCameraCase> {};

TEST_P(BadCameraTest, FailsWithAClearError) {
  CameraData data;
  // Parsed outside Thrown, so that a typing error in a case's JSON is not mistaken for the
  // reader's own error.
  const nlohmann::json value = nlohmann::json::parse(GetParam().json);
  EXPECT_EQ(
      WithoutJsonPrefix(Thrown([&] { CameraDataFromJson(value, data, "cams.json, camera 0"); })),
      GetParam().error);
}

// Macros rather than constants, because the tables join them to neighbouring string literals at
// compile time, which works only with literals.
#define K3 "[[1, 0, 0], [0, 1, 0], [0, 0, 1]]"
#define D5 "[[0, 0, 0, 0, 0]]"

// A group may be absent as a whole, but once it is there both of its matrices are required. Row
// lengths are measured against row 0, so a short and a long row 1 are both refused before the 3x3
// check. Shape errors add the name or id_path when the object has one, as in ("Left") or
// ("usb-1"); messages without "cams.json, camera 0" are the JSON library's own.
INSTANTIATE_TEST_SUITE_P(
    Values,
    BadCameraTest,
    ::testing::Values(
        BadCameraCase{"NotAnObject", "[]", "cannot use value() with array"},
        BadCameraCase{"NameAsNumber", R"({"name": 3})", "type must be string, but is number"},
        BadCameraCase{
            "MissingD", R"({"instrinsics_variables": {"K": )" K3 "}}", "key 'D' not found"},
        BadCameraCase{
            "MissingK", R"({"instrinsics_variables": {"D": )" D5 "}}", "key 'K' not found"},
        BadCameraCase{
            "MissingT", R"({"extrinsics_variables": {"R": )" K3 "}}", "key 't' not found"},
        BadCameraCase{"EmptyK",
                      R"({"instrinsics_variables": {"K": [], "D": )" D5 "}}",
                      "cams.json, camera 0: K: JSON must be a non-empty 2D array for cv::Mat"},
        BadCameraCase{"FlatK",
                      R"({"instrinsics_variables": {"K": [1, 0, 0], "D": )" D5 "}}",
                      "cams.json, camera 0: K: JSON must be a non-empty 2D array for cv::Mat"},
        BadCameraCase{
            "SmallK",
            R"({"name": "Left", "instrinsics_variables": {"K": [[1, 2], [3, 4]], "D": )" D5 "}}",
            "cams.json, camera 0 (\"Left\"): K must be 3x3, found 2x2"},
        BadCameraCase{"ShortRow",
                      R"({"instrinsics_variables": {"K": [[1, 0, 0], [0, 1], [0, 0, 1]], "D": )" D5
                      "}}",
                      "cams.json, camera 0: K: JSON matrix rows differ in length: row 1 holds 2 "
                      "numbers, row 0 holds 3"},
        BadCameraCase{
            "LongRow",
            R"({"extrinsics_variables": {"R": [[1, 0, 0], [0, 1, 0, 7], [0, 0, 1]], "t": [[0], [0], [0]]}})",
            "cams.json, camera 0: R: JSON matrix rows differ in length: row 1 holds 4 "
            "numbers, row 0 holds 3"},
        BadCameraCase{"RowNotAnArray",
                      R"({"instrinsics_variables": {"K": [[1, 0, 0], 5, [0, 0, 1]], "D": )" D5 "}}",
                      "cannot use operator[] with a numeric argument with number"},
        BadCameraCase{
            "EntryString",
            R"({"instrinsics_variables": {"K": [[1, 0, "0"], [0, 1, 0], [0, 0, 1]], "D": )" D5 "}}",
            "type must be number, but is string"},
        BadCameraCase{"EntryBoolean",
                      R"({"instrinsics_variables": {"K": )" K3 R"(, "D": [[0, 0, 0, 0, true]]}})",
                      "type must be number, but is boolean"},
        BadCameraCase{
            "SixDistortionValues",
            R"({"id_path": "usb-1", "instrinsics_variables": {"K": )" K3
            R"(, "D": [[0, 0, 0, 0, 0, 0]]}})",
            "cams.json, camera 0 (\"usb-1\"): D must be one row or one column of 4, 5, 8, "
            "12 or 14 values, found 1x6"},
        BadCameraCase{"DistortionMatrix",
                      R"({"instrinsics_variables": {"K": )" K3
                      R"(, "D": [[0, 0, 0, 0, 0], [0, 0, 0, 0, 0]]}})",
                      "cams.json, camera 0: D must be one row or one column of 4, 5, 8, 12 or 14 "
                      "values, found 2x5"},
        BadCameraCase{"TwoTranslationValues",
                      R"({"extrinsics_variables": {"R": )" K3 R"(, "t": [[1], [2]]}})",
                      "cams.json, camera 0: t must be 3 values, found 2x1"},
        BadCameraCase{
            "RotationNotSquare",
            R"({"extrinsics_variables": {"R": [[1, 0, 0], [0, 1, 0]], "t": [[1], [2], [3]]}})",
            "cams.json, camera 0: R must be 3x3, found 2x3"}),
    testing::CaseLabel());

struct GoodShapeCase {
  const char* label;
  // The d and t members are JSON fragments that the test splices into a whole camera object.
  const char* d;
  const char* t;
  int d_rows, d_cols;
};

void PrintTo(const GoodShapeCase& c, std::ostream* os) { *os << c.label; }

class CameraShapeTest : public ::testing::TestWithParam<GoodShapeCase> {};

TEST_P(CameraShapeTest, AcceptsEveryUsableShape) {
  const GoodShapeCase& c = GetParam();
  // The first piece is wrapped in std::string because two string literals cannot be added with +.
  const std::string json = std::string(R"({"instrinsics_variables": {"K": )") + K3 + R"(, "D": )" +
                           c.d + R"(}, "extrinsics_variables": {"R": )" + K3 + R"(, "t": )" + c.t +
                           "}}";
  CameraData data;
  CameraDataFromJson(nlohmann::json::parse(json), data);
  // D keeps the orientation of the file: five rows of one value stay 5x1 and are not turned into
  // 1x5.
  EXPECT_EQ(data.intrinsics.D.rows, c.d_rows);
  EXPECT_EQ(data.intrinsics.D.cols, c.d_cols);
  // t is kept as a column, whichever way the file holds it.
  EXPECT_TRUE(SameMat(data.extrinsics.t, (cv::Mat_<double>(3, 1) << 1, 2, 3)));
}

// ColumnOfFive also gives t as one row, [[1, 2, 3]], which must come out as 3x1. Integers in the
// JSON have to become doubles, since SameMat compares the element type as well.
INSTANTIATE_TEST_SUITE_P(
    Values,
    CameraShapeTest,
    ::testing::Values(GoodShapeCase{"RowOfFive", D5, "[[1], [2], [3]]", 1, 5},
                      GoodShapeCase{
                          "ColumnOfFive", "[[0], [0], [0], [0], [0]]", "[[1, 2, 3]]", 5, 1},
                      GoodShapeCase{"Four", "[[0, 0, 0, 0]]", "[[1], [2], [3]]", 1, 4},
                      GoodShapeCase{"Eight", "[[0, 0, 0, 0, 0, 0, 0, 0]]", "[[1], [2], [3]]", 1, 8},
                      GoodShapeCase{"Fourteen",
                                    "[[0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]]",
                                    "[[1.0], [2], [3]]",
                                    1,
                                    14}),
    testing::CaseLabel());

// The files spell the key "instrinsics_variables", and that spelling is part of the format. The
// object here also lacks D, which would throw if the other spelling were recognised; instead K
// stays the identity.
TEST(CameraDataTest, MisspelledIntrinsicsKeyIsIgnoredAndTheRightOneWritten) {
  CameraData data;
  CameraDataFromJson(nlohmann::json::parse(
                         R"({"intrinsics_variables": {"K": [[2, 0, 0], [0, 2, 0], [0, 0, 1]]}})"),
                     data);
  EXPECT_TRUE(SameMat(data.intrinsics.K, cv::Mat::eye(3, 3, CV_64F)));
  const nlohmann::json written = CameraDataToJson(data);
  EXPECT_TRUE(written.contains("instrinsics_variables"));
  EXPECT_FALSE(written.contains("intrinsics_variables"));
}

class CamerasFileTest : public ConfigFolderTest {
 protected:
  // Must name the same file that the save and load functions use inside the config folder, which
  // SetUp in the base fixture sets.
  std::filesystem::path File() const { return InConfig("cameras.json"); }
};

TEST_F(CamerasFileTest, SavedCamerasLoadBackInOrder) {
  CameraConfig config;
  config.cameras = {Calibrated(), CameraData{}};
  // Gives the second camera a value of its own, so it is not merely a default object when read
  // back.
  config.cameras[1].name = "Right";
  SaveCameraConfigs(config);
  const std::string text = ReadFile(File());
  // rfind with position 0 can match only at the start, so this is a "starts with" test. It pins
  // the two-space indent and the sorted keys, which put the extrinsics first.
  EXPECT_EQ(text.rfind("{\n  \"cameras\": [\n    {\n      \"extrinsics_variables\": {", 0), 0u)
      << text;
  EXPECT_EQ(text.back(), '\n');
  const auto loaded = LoadCameraConfigs();
  // ASSERT stops the test here, since the next lines index both entries.
  ASSERT_EQ(loaded->cameras.size(), 2u);
  ExpectSameCamera(loaded->cameras[0], config.cameras[0]);
  ExpectSameCamera(loaded->cameras[1], config.cameras[1]);
}

// An empty list is valid, whereas a missing "cameras" key is an error, as the NoCamerasKey case
// shows.
TEST_F(CamerasFileTest, EmptyListAndComments) {
  WriteFile(File(), "// cameras of the studio\n{\"cameras\": [] /* none yet */}\n");
  EXPECT_TRUE(LoadCameraConfigs()->cameras.empty());
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the fixture's.
class BadCamerasFileTest : public CamerasFileTest,
                           public ::testing::WithParamInterface<BadFileCase> {};

// Loading throws and never touches the file, so the caller can move it aside whole.
TEST_P(BadCamerasFileTest, ThrowsAndLeavesTheFileAsItWas) {
  ExpectLoadFails(File(), GetParam(), [] { LoadCameraConfigs(); });
}

// In Missing, nullptr means that no file is written, and ExpectLoadFails builds the expected
// message from the path. The other errors need only be part of the message. WrongShape puts a
// valid {} first, so the reported index must be 1, counted from zero.
INSTANTIATE_TEST_SUITE_P(
    Values,
    BadCamerasFileTest,
    ::testing::Values(
        BadFileCase{"Missing", nullptr, ""},
        BadFileCase{"Empty", "", "parse error at line 1, column 1"},
        BadFileCase{"NoCamerasKey", R"({"camera": []})", "key 'cameras' not found"},
        BadFileCase{"CamerasNotAnArray", R"({"cameras": {}})", "type must be array, but is object"},
        BadFileCase{"TopLevelArray", R"([{"cameras": []}])", "cannot use at() with array"},
        BadFileCase{
            "Truncated", R"({"cameras": [{"id_path": "a", "instrinsics_var)", "parse error"},
        BadFileCase{
            "WrongShape",
            R"({"cameras": [{}, {"extrinsics_variables": {"R": [[1]], "t": [[0], [0], [0]]}}]})",
            "cameras.json, camera 1: R must be 3x3, found 1x1"}),
    testing::CaseLabel());

}  // namespace
}  // namespace quorvel
