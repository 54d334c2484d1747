/*
 * Runs EstimateWorldCorrection on synthetic recordings of an actor whose floor height, floor tilt
 * and head height are known in advance. StandingOnFloor builds the frames, tests then drop or
 * overwrite single slots, and Options switches the floor correction and the actor height
 * independently. The floor tests look at shift, tilt, candidate count and foot speed; the scale
 * tests look at the head height measured while the heels stand. Expected shifts follow from the
 * rule that corrected heels rest at z = 0.02 m.
 */
#include "pipeline/perception/KeypointFitOptions.h"
#include "pipeline/perception/WorldCorrection.h"
#include "support/CaseLabel.h"
#include "support/LogCapture.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace quorvel {
namespace {

using Body = std::vector<std::vector<Keypoint3D>>;

Keypoint3D At(const Eigen::Vector3d& p) { return {p.x(), p.y(), p.z(), true}; }

// An actor standing still with both heels on a floor through (0, 0, `floor_m`) whose normal is
// `normal`, the toes 0.05 m above it, the head 1.6 m above the heels. Between every `spot_frames`
// frames the actor moves 0.3 m along a square path, so that the feet rest at several places.
Body StandingOnFloor(int frames,
                     double floor_m,
                     const Eigen::Vector3d& normal = Eigen::Vector3d::UnitZ(),
                     int spot_frames = 1000000) {
  // The normal must not be horizontal, because on_floor divides by n.z().
  const Eigen::Vector3d n = normal.normalized();
  auto on_floor = [&](double x, double y, double above_m) {
    // The point of the plane above (x, y), then `above_m` along the vertical.
    const double z = floor_m - (n.x() * x + n.y() * y) / n.z();
    // The height is added along z and not along the normal, so on a floor tilted by 3 degrees a
    // point 1.6 m above it is only 1.6 * cos(3) = 1.598 m away from the plane.
    return Eigen::Vector3d(x, y, z + above_m);
  };
  const Eigen::Vector2d spots[] = {{0.0, 0.0}, {0.3, 0.0}, {0.3, 0.3}, {0.0, 0.3}};
  Body body;
  for (int f = 0; f < frames; ++f) {
    // Integer division picks the place: with spot_frames 25, frames 0 to 24 use the first, 25 to
    // 49 the second, and frame 100 returns to the first. The default is so large that the actor
    // stays at the first place.
    const Eigen::Vector2d spot = spots[(f / spot_frames) % 4];
    std::vector<Keypoint3D>& slots = body.emplace_back(kBodyKeypointCount);
    slots[kLeftHeel] = At(on_floor(spot.x() - 0.1, spot.y(), 0.0));
    slots[kRightHeel] = At(on_floor(spot.x() + 0.1, spot.y(), 0.0));
    slots[kLeftBigToe] = At(on_floor(spot.x() - 0.12, spot.y() + 0.2, 0.05));
    slots[kLeftSmallToe] = At(on_floor(spot.x() - 0.08, spot.y() + 0.18, 0.05));
    slots[kRightBigToe] = At(on_floor(spot.x() + 0.12, spot.y() + 0.2, 0.05));
    slots[kRightSmallToe] = At(on_floor(spot.x() + 0.08, spot.y() + 0.18, 0.05));
    slots[kHead] = At(on_floor(spot.x(), spot.y() + 0.05, 1.6));
  }
  return body;
}

// A height of 0.0 asks for no scaling: AFootAtTheSpeedLimitIsNoFloorCandidate expects scale 1 from
// the same recording that gives 1.76 / 1.62 when a height is set.
KeypointFitOptions Options(bool world_correction, double actor_height_m = 0.0) {
  KeypointFitOptions options;
  options.world_correction = world_correction;
  options.actor_height_m = actor_height_m;
  return options;
}

// Clears only the valid flag of the other slots and leaves their coordinates. A listed slot keeps
// the flag it had, so this cannot bring a missing keypoint back.
void KeepOnly(Body& body, std::initializer_list<int> slots) {
  for (std::vector<Keypoint3D>& frame : body) {
    for (int k = 0; k < static_cast<int>(kBodyKeypointCount); ++k) {
      if (std::find(slots.begin(), slots.end(), k) == slots.end()) frame[k].valid = false;
    }
  }
}

// The comparison is exact on purpose: a correction that was computed and merely lands close to the
// identity does not pass.
bool IsIdentity(const WorldCorrection& c) {
  return c.rotation == Eigen::Matrix3d::Identity() && c.translation == Eigen::Vector3d::Zero() &&
         c.scale == 1.0;
}

TEST(WorldCorrectionTest, OffGivesTheIdentity) {
  // The heels lie at 0.3 m, so a floor fit that ran in spite of the switch would show up as a
  // shift of -0.28 m.
  const WorldCorrection c =
      EstimateWorldCorrection(StandingOnFloor(100, 0.3), 30.0, Options(false));
  EXPECT_TRUE(IsIdentity(c));
  EXPECT_EQ(c.floor_tilt_deg, 0.0);
  EXPECT_EQ(c.floor_shift_m, 0.0);
  EXPECT_EQ(c.standing_head_height_m, 0.0);
  EXPECT_EQ(c.floor_samples, 0u);
}

TEST(WorldCorrectionTest, ALevelFloorIsShiftedUnderTheHeels) {
  Body body = StandingOnFloor(100, 0.3);
  // Two still heels give only two distinct points, which do not determine a plane. The tilt is
  // still expected to be exactly 0, with the height taken from the heels.
  KeepOnly(body, {kLeftHeel, kRightHeel});
  const WorldCorrection c = EstimateWorldCorrection(body, 30.0, Options(true));
  EXPECT_EQ(c.floor_tilt_deg, 0.0);
  EXPECT_TRUE(c.rotation.isApprox(Eigen::Matrix3d::Identity(), 1e-12));
  EXPECT_NEAR(c.floor_shift_m, 0.02 - 0.3, 1e-9);
  EXPECT_TRUE(c.translation.isApprox(Eigen::Vector3d(0, 0, 0.02 - 0.3), 1e-9));
  EXPECT_EQ(c.floor_samples, 2u * 96u) << "frames 0, 1, 98 and 99 are never examined";
  EXPECT_EQ(c.scale, 1.0);
}

TEST(WorldCorrectionTest, ToesShapeTheFloorButNotItsHeight) {
  const WorldCorrection c = EstimateWorldCorrection(StandingOnFloor(100, 0.3), 30.0, Options(true));
  EXPECT_NEAR(c.floor_tilt_deg, 0.0, 1e-6);
  EXPECT_NEAR(c.floor_shift_m, 0.02 - 0.3, 1e-6) << "the toes are 0.05 m higher";
  // The four toe slots are valid here, yet the count is the same 192 as with heels alone: toes do
  // not add to floor_samples.
  EXPECT_EQ(c.floor_samples, 2u * 96u);
}

TEST(WorldCorrectionTest, ATiltedFloorIsLevelled) {
  // The axis (0.6, 0.8, 0) has unit length, as AngleAxisd requires, and is horizontal, so the
  // whole 3 degrees become tilt.
  const Eigen::Vector3d normal =
      Eigen::AngleAxisd(3.0 * EIGEN_PI / 180.0, Eigen::Vector3d(0.6, 0.8, 0.0)) *
      Eigen::Vector3d::UnitZ();
  // Changing place every 25 frames spreads the contacts over an area in x and y; 200 frames visit
  // each of the four places twice.
  const WorldCorrection c =
      EstimateWorldCorrection(StandingOnFloor(200, 0.4, normal, 25), 30.0, Options(true));
  // The slope prior pulls the tilt a little towards level.
  EXPECT_NEAR(c.floor_tilt_deg, 3.0, 0.05);
  const Eigen::Vector3d levelled = c.rotation * normal;
  EXPECT_LT(std::acos(levelled.z()) * 180.0 / EIGEN_PI, 0.05);
  // A rotation keeps the angle between two vectors, so this holds for a proper rotation whatever
  // tilt was estimated; it would fail if the matrix scaled or sheared.
  EXPECT_NEAR((c.rotation * Eigen::Vector3d::UnitZ()).dot(c.rotation * normal), normal.z(), 1e-9);
  // The heels rest at 2 cm after the correction.
  const Body body = StandingOnFloor(200, 0.4, normal, 25);
  // Frame 50 belongs to the third place (50 / 25 = 2), so the heel is checked at (0.2, 0.3), away
  // from the origin where a leftover tilt would hardly show.
  const Eigen::Vector3d heel(body[50][kLeftHeel].x, body[50][kLeftHeel].y, body[50][kLeftHeel].z);
  EXPECT_NEAR(c.Apply(heel).z(), 0.02, 0.002);
}

// The frame count includes the four end frames that are not examined: 63 frames leave 59
// candidates, 64 leave 60.
struct CountCase {
  std::string label;
  int frames;
  bool floor_fitted;
};

// GoogleTest finds this overload through the parameter's namespace and prints the label in place
// of the raw bytes.
void PrintTo(const CountCase& c, std::ostream* os) { *os << c.label; }

class FloorCandidateCountTest : public ::testing::TestWithParam<CountCase> {};

// One still heel: every examined frame (all but two at either end) gives one candidate.
TEST_P(FloorCandidateCountTest, NeedsSixtyCandidates) {
  Body body = StandingOnFloor(GetParam().frames, 0.3);
  KeepOnly(body, {kLeftHeel});
  const WorldCorrection c = EstimateWorldCorrection(body, 30.0, Options(true));
  // Below the minimum the result reports 0 samples, not the 59 that were found.
  EXPECT_EQ(c.floor_samples, GetParam().floor_fitted ? 60u : 0u);
  EXPECT_EQ(c.floor_shift_m != 0.0, GetParam().floor_fitted);
}

INSTANTIATE_TEST_SUITE_P(Counts,
                         FloorCandidateCountTest,
                         ::testing::Values(CountCase{"FiftyNine", 63, false},
                                           CountCase{"Sixty", 64, true}),
                         testing::CaseLabel());

// Heels moving 0.125 m per frame at 1.2 frames per second: exactly 0.15 m/s.
Body MovingAtTheLimit(int frames) {
  // With the floor at 0.02 m the heels already rest at their corrected height, and 0.125 is a
  // power of two, so positions and their differences carry no rounding that could move the speed
  // off the limit.
  Body body = StandingOnFloor(frames, 0.02);
  for (int f = 0; f < frames; ++f) {
    body[f][kLeftHeel].x = 0.125 * f;
    body[f][kRightHeel].x = 0.125 * f;
  }
  // The toes were not moved along with the heels and would look still, so they are dropped. The
  // head stays for the test that measures standing height.
  KeepOnly(body, {kLeftHeel, kRightHeel, kHead});
  return body;
}

TEST(WorldCorrectionTest, AFootAtTheSpeedLimitIsNoFloorCandidate) {
  const WorldCorrection c = EstimateWorldCorrection(MovingAtTheLimit(100), 1.2, Options(true));
  EXPECT_EQ(c.floor_samples, 0u);
  EXPECT_TRUE(IsIdentity(c));
}

TEST(WorldCorrectionTest, HeelsAtTheSpeedLimitStillStand) {
  const WorldCorrection c =
      EstimateWorldCorrection(MovingAtTheLimit(100), 1.2, Options(false, 1.76));
  // The head height is measured from z = 0 and not from the heels: 0.02 + 1.6 = 1.62.
  EXPECT_NEAR(c.standing_head_height_m, 1.62, 1e-9);
  EXPECT_NEAR(c.scale, 1.76 / 1.62, 1e-9);
}

// As with the floor candidates, four end frames do not count: 33 frames leave 29, one too few for
// a scale, and 34 leave 30.
struct StandingCase {
  std::string label;
  int frames;
  double head_above_heels_m;
  double expected_scale;
  bool warns = false;  // an implausible head was measured
};

void PrintTo(const StandingCase& c, std::ostream* os) { *os << c.label; }

class StandingScaleTest : public ::testing::TestWithParam<StandingCase> {};

// Heels resting at 2 cm without a floor fit; the head `head_above_heels_m` above them.
TEST_P(StandingScaleTest, ScalesOnlyAPlausibleStandingActor) {
  const StandingCase& c = GetParam();
  Body body = StandingOnFloor(c.frames, 0.02);
  // For 1.48 the head ends up at z = 1.5, hence the expected scale 1.8 / 1.5 = 1.2. For -0.02 it
  // is at 0, where the same division would have no finite result.
  for (std::vector<Keypoint3D>& frame : body) frame[kHead].z = 0.02 + c.head_above_heels_m;
  testing::LogCapture log;
  const WorldCorrection correction = EstimateWorldCorrection(body, 30.0, Options(false, 1.8));
  EXPECT_NEAR(correction.scale, c.expected_scale, 1e-12);
  const bool warned =
      log.Text().find("warning|[FitKeypoints] the standing head height") != std::string::npos;
  EXPECT_EQ(warned, c.warns);
}

INSTANTIATE_TEST_SUITE_P(
    Heads,
    StandingScaleTest,
    ::testing::Values(StandingCase{"TwentyNineFrames", 33, 1.48, 1.0},
                      StandingCase{"ThirtyFrames", 34, 1.48, 1.8 / 1.5},
                      StandingCase{"HeadOnTheFloor", 60, -0.02, 1.0, true},
                      StandingCase{"HeadBelowTheFloor", 60, -0.5, 1.0, true},
                      StandingCase{"HeadTooLow", 60, 0.4, 1.0, true},
                      StandingCase{"HeadTooHigh", 60, 3.5, 1.0, true},
                      // A head that is not a number is no measurement at all.
                      StandingCase{
                          "NotANumber", 60, std::numeric_limits<double>::quiet_NaN(), 1.0}),
    testing::CaseLabel());

TEST(WorldCorrectionTest, RaisedHeelsAreNotStanding) {
  // The floor correction is off, so nothing lowers the heels first. The head at 1.67 m would be
  // plausible, which leaves the heel height as the reason for the missing scale.
  Body body = StandingOnFloor(60, 0.07);  // 1 cm above the 6 cm limit
  const WorldCorrection c = EstimateWorldCorrection(body, 30.0, Options(false, 1.8));
  EXPECT_EQ(c.scale, 1.0);
  EXPECT_EQ(c.standing_head_height_m, 0.0);
}

TEST(WorldCorrectionTest, NonFiniteFeetAreNoCandidates) {
  Body body = StandingOnFloor(100, 0.3);
  // The valid flag stays true, so the values themselves have to be screened; the untouched right
  // heel still supplies enough candidates for the fit.
  for (int f = 0; f < 100; f += 2) body[f][kLeftHeel].z = std::numeric_limits<double>::quiet_NaN();
  const WorldCorrection c = EstimateWorldCorrection(body, 30.0, Options(true));
  EXPECT_TRUE(c.rotation.allFinite());
  EXPECT_NEAR(c.floor_shift_m, 0.02 - 0.3, 1e-6);
}

}  // namespace
}  // namespace quorvel
