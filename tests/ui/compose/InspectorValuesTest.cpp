// The numbers behind the Inspector's rows: Euler angles read and written back, mixed axes of a
// multi-selection, typed numbers checked, names cut at whole characters and the lens, aspect and
// backdrop texts.
#include "support/CaseLabel.h"
#include "ui/compose/ComposeViewHelpers.h"
#include "ui/compose/InspectorValues.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <random>
#include <string>

namespace quorvel {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Goes through SetTransformComponent from a default Transform, so the tests that use it exercise
// the write path and not a quaternion built by hand.
Transform Rotated(const Vec3Values& degrees) {
  return SetTransformComponent(Transform(), TransformComponent::Rotation, degrees);
}

// The angle in degrees between two rotations.
double AngleBetween(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b) {
  // angularDistance gives radians and takes q and -q as the same rotation, so a flipped sign does
  // not count as an error.
  return a.angularDistance(b) * 180.0 / kPi;
}

TEST(InspectorEulerTest, TheRotationIsZThenYThenXAboutFixedAxes) {
  const Transform t = Rotated({10.0, 20.0, 30.0});
  // On a column vector this product turns about X by 10 first, then Y by 20, then Z by 30. Three
  // different angles make a swapped order show.
  const Eigen::Matrix3d expected =
      (Eigen::AngleAxisd(30.0 * kPi / 180.0, Eigen::Vector3d::UnitZ()) *
       Eigen::AngleAxisd(20.0 * kPi / 180.0, Eigen::Vector3d::UnitY()) *
       Eigen::AngleAxisd(10.0 * kPi / 180.0, Eigen::Vector3d::UnitX()))
          .toRotationMatrix();
  EXPECT_TRUE(t.r.toRotationMatrix().isApprox(expected, 1e-12));
}

struct AnglesCase {
  std::string label;
  Vec3Values typed;
  // The triple that comes back, which may differ from the typed one when both describe the same
  // rotation.
  Vec3Values read;
};
void PrintTo(const AnglesCase& c, std::ostream* os) { *os << c.label; }

class InspectorAnglesTest : public ::testing::TestWithParam<AnglesCase> {};

TEST_P(InspectorAnglesTest, ReadBackAsTheSameRotation) {
  const Vec3Values read =
      GetTransformComponent(Rotated(GetParam().typed), TransformComponent::Rotation);
  // Compares axis by axis, which also pins down which of several equal triples is returned.
  for (int axis = 0; axis < 3; ++axis) EXPECT_NEAR(read[axis], GetParam().read[axis], 1e-9);
}

// PastNinety folds Y back to 180 - 100 = 80 and moves X and Z half a turn: 30 - 180 = -150 and 0 +
// 180 = 180. At Y = 90 Z reads typed Z minus typed X, 0 - 30 = -30; at Y = -90 it reads their sum,
// 10 + 30 = 40.
INSTANTIATE_TEST_SUITE_P(
    Angles,
    InspectorAnglesTest,
    ::testing::Values(AnglesCase{"InRange", {10, 20, 30}, {10, 20, 30}},
                      AnglesCase{"PastNinety", {30, 100, 0}, {-150, 80, 180}},
                      // At the lock only X + Z is defined: it goes to Z, X reads 0.
                      AnglesCase{"GimbalUp", {30, 90, 0}, {0, 90, -30}},
                      AnglesCase{"GimbalDown", {30, -90, 10}, {0, -90, 40}}),
    testing::CaseLabel());

// Euler angles written back from what was read give the same rotation, also at and near the
// lock, where two rounding residues would otherwise decide X and Z.
TEST(InspectorEulerTest, GetThenSetKeepsEveryRotationWithinATenThousandthOfADegree) {
  // The fixed seed makes a failing run repeatable.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> angle(-180.0, 180.0);
  const double ys[] = {90.0, -90.0, 90.0 - 1e-7, -90.0 + 1e-7};
  double worst = 0.0;
  for (int i = 0; i < 10000; ++i) {
    Vec3Values typed{angle(random), angle(random) / 2.0, angle(random)};
    // Every second round takes Y from the list: i = 0, 2, 4, 6 pick entries 0 to 3 in turn, so
    // each value gets 1250 random pairs of X and Z.
    if (i % 2 == 0) typed[1] = ys[(i / 2) % 4];
    const Transform t = Rotated(typed);
    const Transform back = Rotated(GetTransformComponent(t, TransformComponent::Rotation));
    // Rotations are compared, not angles, because at the lock the angles read may rightly differ
    // from those typed.
    worst = std::max(worst, AngleBetween(t.r, back.r));
  }
  EXPECT_LT(worst, 1e-4);
}

TEST(InspectorEulerTest, AnglesThatAreNotNumbersLeaveTheQuaternionUnnormalised) {
  const Transform t = Rotated({std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0});
  // The NaN must come through: a fallback to the identity would read w = 1 here.
  EXPECT_TRUE(std::isnan(t.r.w()));
}

struct MixedCase {
  std::string label;
  double difference;
  bool mixed;
};
void PrintTo(const MixedCase& c, std::ostream* os) { *os << c.label; }

class InspectorMixedAxesTest : public ::testing::TestWithParam<MixedCase> {};

TEST_P(InspectorMixedAxesTest, OnlyADifferenceBeyondTheToleranceIsMixed) {
  // The two rows differ on Y alone, so a flag on X or Z would mean that axes leak into each other.
  const std::array<bool, 3> mixed =
      MixedAxes({{1.0, 2.0, 3.0}, {1.0, 2.0 + GetParam().difference, 3.0}}, 0.001);
  EXPECT_FALSE(mixed[0]);
  EXPECT_EQ(mixed[1], GetParam().mixed);
  EXPECT_FALSE(mixed[2]);
}

// 0.0009765625 is 2^-10, so 2.0 plus it is exact in a double and no rounding can lift the
// difference over 0.001.
INSTANTIATE_TEST_SUITE_P(Tolerance,
                         InspectorMixedAxesTest,
                         ::testing::Values(MixedCase{"Below", 0.0005, false},
                                           MixedCase{"Equal", 0.0009765625, false},
                                           MixedCase{"Above", 0.002, true}),
                         testing::CaseLabel());

TEST(InspectorMixedAxesTest, AnEmptyListIsNotMixed) {
  // The extra parentheses keep the macro from splitting its arguments at the comma in
  // std::array<bool, 3>.
  EXPECT_EQ(MixedAxes({}, 0.001), (std::array<bool, 3>{false, false, false}));
}

struct NumberCase {
  std::string label;
  double typed;
  // What CheckedNumber returns; nullopt means the number is refused.
  std::optional<double> checked;
  std::optional<double> positive;
};
void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.label; }

class InspectorNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(InspectorNumberTest, IsRefusedOrBroughtWithinBounds) {
  EXPECT_EQ(CheckedNumber(GetParam().typed), GetParam().checked);
  // 0.05 is the lower bound, so zero and -1e300 both come back as 0.05, while CheckedNumber keeps
  // 0 and stops at -1e6.
  EXPECT_EQ(CheckedPositive(GetParam().typed, 0.05), GetParam().positive);
}

INSTANTIATE_TEST_SUITE_P(
    Typed,
    InspectorNumberTest,
    ::testing::Values(
        NumberCase{"Nan", std::numeric_limits<double>::quiet_NaN(), std::nullopt, std::nullopt},
        NumberCase{"Inf", std::numeric_limits<double>::infinity(), std::nullopt, std::nullopt},
        NumberCase{
            "MinusInf", -std::numeric_limits<double>::infinity(), std::nullopt, std::nullopt},
        NumberCase{"Huge", 1e300, 1e6, 1e6},
        NumberCase{"HugeNegative", -1e300, -1e6, 0.05},
        NumberCase{"Zero", 0.0, 0.0, 0.05},
        NumberCase{"Plain", 2.5, 2.5, 2.5}),
    testing::CaseLabel());

TEST(InspectorNameTest, ANameIsCutAtTheLastWholeCharacter) {
  std::string name;
  for (int i = 0; i < 67; ++i) name += "\xE2\x82\xAC";  // 201 bytes of euro signs
  const std::string cut = CutName(name);
  // The limit is 127 bytes, as the last check shows: 42 signs of 3 bytes make 126, and a 43rd
  // would be split.
  EXPECT_EQ(cut.size(), 126u);
  EXPECT_EQ(cut, name.substr(0, 126));
  EXPECT_EQ(CutName("short"), "short");
  EXPECT_EQ(CutName(std::string(200, 'a')), std::string(127, 'a'));
}

TEST(InspectorLensTest, TheFieldOfViewFollowsTheSensorWidthAndTheAspect) {
  CameraComponent camera;
  camera.focal_mm = 35.0;
  const std::array<double, 2> full = FieldOfViewDegrees(camera, 16.0 / 9.0);
  EXPECT_NEAR(full[0], 2.0 * std::atan(36.0 / 70.0) * 180.0 / kPi, 1e-9);
  EXPECT_NEAR(full[0], 54.4, 0.05);
  // The height follows from the width and the aspect, not from the sensor's own height: (36 / 70)
  // / (16 / 9) = 0.289, whose arctangent doubled is 32.3 degrees.
  EXPECT_NEAR(full[1], 32.3, 0.05);
  camera.sensor_mm = Eigen::Vector2d(23.6, 15.6);
  const std::array<double, 2> aps = FieldOfViewDegrees(camera, 16.0 / 9.0);
  char text[64];
  std::snprintf(text, sizeof(text), "%.1f° x %.1f°", aps[0], aps[1]);
  EXPECT_STREQ(text, "37.3° x 21.5°");
  camera.focal_mm = 0.0;
  // A focal length of 0 counts as 0.001 mm, which keeps the tangent finite: 23.6 / (2 * 0.001).
  EXPECT_DOUBLE_EQ(HalfFovTangent(camera), 23.6 / 0.002);
}

TEST(InspectorLensTest, ASensorShowsItsPresetOnlyWhenItMatchesOne) {
  EXPECT_EQ(SensorText({36.0, 24.0}), "Full frame  (36.00 x 24.00 mm)");
  EXPECT_EQ(SensorText({35.0, 24.0}), "35.00 x 24.00 mm");
  // -1 stands for no preset; one matching side, here the 24 mm, is not enough.
  EXPECT_EQ(SensorPresetIndex({35.0, 24.0}), -1);
}

TEST(InspectorTextsTest, AspectsAndBackdropsShowTheirPresets) {
  // 1.7778 is about 0.00002 off 16 / 9, so presets match within a tolerance; 1.5 matches none and
  // is written with three decimals.
  EXPECT_EQ(AspectText(1.7778), "16:9");
  EXPECT_EQ(AspectText(1.5), "1.500:1");
  EXPECT_STREQ(BackdropPresetName(Backdrop()), "Daylight");
  Backdrop changed;
  // One step of an 8-bit channel in a single colour is enough to lose the preset's name, and the
  // result is then a null pointer, not an empty text.
  changed.sky.x() += 1.0 / 255.0;
  EXPECT_EQ(BackdropPresetName(changed), nullptr);
}

}  // namespace
}  // namespace quorvel
