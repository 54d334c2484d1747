/*
 * Feeds Calibrate with quads taken from a synthetic studio, whose true camera and sheet placement
 * is known, and checks its verdict, message, matching and poses. The table cases each start from a
 * fresh exact input, damage it through a callback and then run one shared test body. The verdict
 * test adds noise and solves three times in a fixed order, because the first solve's largest error
 * becomes the threshold of the next two. The last test builds its own two-camera studio to pin
 * down how the floor axes are chosen.
 */
#include "pipeline/calibrate/FloorSheetCalibrate.h"
#include "pipeline/calibrate/FloorSheetViews.h"
#include "pipeline/calibrate/FloorTruthErrors.h"
#include "support/CaseLabel.h"
#include "support/FloorSheetStudio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

namespace quorvel::floor_sheets {
namespace {

using testing::FloorSheetStudio;

// The member order matters: quads and k are initialised from studio, so studio has to be declared
// before them. Both hold one entry per camera, in the same order.
struct SolveInput {
  FloorSheetStudio studio = FloorSheetStudio::Standard(3, 1280, 720);
  std::vector<std::vector<Quad>> quads = testing::TrueQuads(studio);
  std::vector<cv::Matx33d> k = studio.Intrinsics();
  Options options;
};

// A bright rectangle that is no sheet: far too skewed for an A4 template.
Quad Junk(double x) {
  // The side at the right is about 22 px long and the one at the left about 300 px, a ratio no
  // view of a sheet here comes near. Changing x only moves the shape sideways.
  return OrderCorners({cv::Point2d(x, 100),
                       cv::Point2d(x + 200, 110),
                       cv::Point2d(x + 210, 130),
                       cv::Point2d(x - 10, 400)});
}

struct CalibrateCase {
  const char* label;
  // Edits the exact three-camera input in place before the solve; an empty body leaves it exact.
  std::function<void(SolveInput&)> change;
  bool ok;
  std::string message;  // empty: a success message, checked by the verdict test
  // Per camera, per sheet, the quad index expected (camera 0's order defines the sheets).
  std::optional<std::vector<std::vector<int>>> sheet_quads;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the label instead of the
// raw bytes of the struct.
void PrintTo(const CalibrateCase& c, std::ostream* out) { *out << c.label; }

class CalibrateTest : public ::testing::TestWithParam<CalibrateCase> {};

TEST_P(CalibrateTest, MatchesSheetsAndReportsFailures) {
  const CalibrateCase& c = GetParam();
  SolveInput setup;
  c.change(setup);
  const Result result = Calibrate(setup.quads, setup.k, setup.options);
  EXPECT_EQ(result.ok, c.ok) << result.message;
  // Success messages carry measured errors, so the table leaves them empty and only the failure
  // texts are compared word for word.
  if (!c.message.empty()) {
    EXPECT_EQ(result.message, c.message);
  }
  if (c.sheet_quads) {
    EXPECT_EQ(result.sheet_quads, *c.sheet_quads);
  }
  // The return keeps failure cases away from the size assertions below, which empty results could
  // not meet.
  if (!result.ok) {
    // Early failures fill nothing.
    EXPECT_TRUE(result.poses.empty());
    EXPECT_TRUE(result.camera_fits.empty());
    EXPECT_EQ(result.reprojection_max_px, 0.0);
    return;
  }
  ASSERT_EQ(result.poses.size(), setup.quads.size());
  ASSERT_EQ(result.camera_fits.size(), setup.quads.size());
  // The OneSheet case solves for one sheet while its studio still holds three, so the comparison
  // with the truth is left to the three-sheet cases.
  if (setup.options.sheets == 3) {
    const testing::FloorTruthErrors errors = testing::CompareWithTruth(result, setup.studio);
    EXPECT_LT(errors.centre_m, 1e-6);
    EXPECT_LT(errors.orientation_deg, 1e-5);
    EXPECT_LT(errors.sheet_m, 1e-6);
    EXPECT_LT(result.single_sheet_translation_m, 1e-6);
  }
}

const CalibrateCase kCases[] = {
    {"Exact",
     [](SolveInput&) {},
     true,
     "",
     std::vector<std::vector<int>>{{0, 1, 2}, {0, 1, 2}, {0, 1, 2}}},
    {"PermutedLists",
     [](SolveInput& s) {
       // Camera 1 now lists sheets 2, 1, 0, and camera 2 lists 1, 2, 0. Sheet 0 is therefore at
       // index 2 in both, and the expected rows {2, 1, 0} and {2, 0, 1} give each sheet's position
       // in the changed list.
       std::swap(s.quads[1][0], s.quads[1][2]);
       std::rotate(s.quads[2].begin(), s.quads[2].begin() + 1, s.quads[2].end());
     },
     true,
     "",
     std::vector<std::vector<int>>{{0, 1, 2}, {2, 1, 0}, {2, 0, 1}}},
    {"ExtraBrightRectangles",
     [](SolveInput& s) {
       // Inserting at index 1 moves the true quads from 0, 1, 2 to 0, 2, 3, so the expected
       // indices show that the junk was passed over and that indices refer to the list as given.
       for (auto& camera : s.quads) camera.insert(camera.begin() + 1, Junk(900));
     },
     true,
     "",
     std::vector<std::vector<int>>{{0, 2, 3}, {0, 2, 3}, {0, 2, 3}}},
    {"HalfTurnedReadings",
     [](SolveInput& s) {
       // Starting two corners later describes the same rectangle turned by 180 degrees. The truth
       // comparison must still hold, so the solve may not depend on which of the two readings it
       // gets.
       for (auto& camera : s.quads) {
         for (Quad& q : camera)
           std::rotate(q.corners.begin(), q.corners.begin() + 2, q.corners.end());
       }
     },
     true,
     "",
     std::nullopt},
    {"SheetsBeyondMaxCandidates",
     [](SolveInput& s) {
       // Camera 1 now lists two junk quads and then its three sheets. With a limit of three
       // candidates only the first sheet is still considered, hence "1 of 3" in the message.
       s.quads[1].insert(s.quads[1].begin(), {Junk(100), Junk(900)});
       s.options.max_candidates = 3;
     },
     false,
     "camera 1 sees 1 of 3 sheets",
     std::nullopt},
    {"OneSheet",
     [](SolveInput& s) { s.options.sheets = 1; },
     true,
     "",
     std::vector<std::vector<int>>{{0}, {0}, {0}}},
    {"NoSheets",
     [](SolveInput& s) { s.options.sheets = 0; },
     false,
     "no consistent assignment of sheets across cameras",
     std::nullopt},
    {"CameraOneSeesTwoOfThree",
     [](SolveInput& s) { s.quads[1].pop_back(); },
     false,
     "camera 1 sees 2 of 3 sheets",
     std::nullopt},
    {"OneCamera",
     [](SolveInput& s) {
       // Both lists shrink together, so their lengths still agree and the number of cameras alone
       // causes the failure. The next case covers lengths that differ.
       s.quads.resize(1);
       s.k.resize(1);
     },
     false,
     "need at least two cameras",
     std::nullopt},
    {"CameraMatrixCountDiffers",
     [](SolveInput& s) { s.k.pop_back(); },
     false,
     "need at least two cameras",
     std::nullopt},
};
INSTANTIATE_TEST_SUITE_P(Cases, CalibrateTest, ::testing::ValuesIn(kCases), testing::CaseLabel());

// Quads with 0.3 px of noise, so that the fit has a corner error to judge.
SolveInput NoisySetup() {
  // The fixed seed gives every call the same noise, so the bounds below are judged on one
  // repeatable input.
  SolveInput setup;
  cv::RNG rng(5);
  for (auto& camera : setup.quads) {
    for (Quad& q : camera) {
      for (cv::Point2d& p : q.corners) p += cv::Point2d(rng.gaussian(0.3), rng.gaussian(0.3));
    }
  }
  return setup;
}

// Must format as the message does for the comparisons to hold: %g keeps six significant digits and
// drops trailing zeros, so 0.250000 becomes 0.25.
std::string G(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

TEST(CalibrateVerdictTest, MessagesCarryTheErrorsInShortestFormAndTheThresholdItselfPasses) {
  SolveInput setup = NoisySetup();
  const Result first = Calibrate(setup.quads, setup.k, setup.options);
  ASSERT_TRUE(first.ok) << first.message;
  EXPECT_GT(first.reprojection_max_px, 0.0);
  EXPECT_EQ(first.message,
            "corner error " + G(first.reprojection_mean_px) + " px mean, " +
                G(first.reprojection_max_px) + " px max");
  // The overall maximum has to be one of the per-camera maxima, so the two are compared exactly,
  // without a tolerance.
  double largest = 0.0;
  for (const CameraFit& fit : first.camera_fits) largest = std::max(largest, fit.max_px);
  EXPECT_EQ(largest, first.reprojection_max_px);

  // An error equal to the limit passes. This relies on a repeated solve of the same input giving
  // the very same error.
  setup.options.max_reprojection_px = first.reprojection_max_px;
  const Result at_threshold = Calibrate(setup.quads, setup.k, setup.options);
  EXPECT_TRUE(at_threshold.ok) << at_threshold.message;

  // The next double below the error is the largest limit that must fail, so the two solves
  // together pin the comparison to "at most".
  setup.options.max_reprojection_px = std::nextafter(first.reprojection_max_px, 0.0);
  const Result failed = Calibrate(setup.quads, setup.k, setup.options);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.message,
            "sheets do not fit: corner error up to " + G(failed.reprojection_max_px) + " px");
  // A failed verdict still carries everything the attempt record stores.
  EXPECT_EQ(failed.poses.size(), 3u);
  EXPECT_EQ(failed.sheet_poses.size(), 3u);
  EXPECT_EQ(failed.camera_fits.size(), 3u);
  EXPECT_GT(failed.free_focal_max_px, 0.0);
  EXPECT_LT(testing::CompareWithTruth(failed, setup.studio).centre_m, 0.02);
}

// Cameras standing symmetrically around the sheets: the centroids coincide, and the floor's y
// axis falls back to sheet 0's.
TEST(CalibrateFrameTest, CoincidingCentroidsKeepSheetZerosAxes) {
  // Two sheets at x = -0.5 and 0.5 have their centroid at the origin, which is also the midpoint
  // between the two opposite cameras.
  const std::vector<testing::StudioSheet> sheets = {{-0.5, 0.0, 0.3}, {0.5, 0.0, -0.7}};
  const std::vector<testing::FloorCameraPlacement> placements = {
      {-90.0, 3.0, 2.0, {0.0, 0.0, 0.0}, {0.0, 0.0}},
      {90.0, 3.0, 2.0, {0.0, 0.0, 0.0}, {0.0, 0.0}}};
  const FloorSheetStudio studio = FloorSheetStudio::Build(sheets, placements, 1280, 720, cv::Mat());
  Options options;
  options.sheets = 2;
  const Result result = Calibrate(testing::TrueQuads(studio), studio.Intrinsics(), options);
  ASSERT_TRUE(result.ok) << result.message;
  ASSERT_EQ(result.sheet_poses.size(), 2u);
  // Sheet 0 was placed with a yaw of 0.3 and comes back with 0, because the floor axes are now its
  // own.
  EXPECT_NEAR(result.sheet_poses[0].yaw, 0.0, 1e-9);
  EXPECT_NEAR(result.poses[0].center[2], 2.0, 1e-6);
  // The centres still sit where they are, relative to the sheets.
  const double spread = cv::norm(result.poses[0].center - result.poses[1].center);
  // Each camera is 3 m from the origin and 2 m up, so it stands sqrt(9 - 4) = 2.236 m away along
  // the floor. Being opposite each other, the two are 4.472 m apart, whichever axes the floor
  // frame takes.
  EXPECT_NEAR(spread, 2.0 * std::sqrt(3.0 * 3.0 - 2.0 * 2.0), 1e-6);
}

}  // namespace
}  // namespace quorvel::floor_sheets
