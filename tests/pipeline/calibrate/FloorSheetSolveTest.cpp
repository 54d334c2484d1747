/*
 * Checks the whole path from camera images to floor poses, and the two diagnoses that name a
 * camera with a wrong focal length or wrong distortion. The known-truth cases render frames,
 * reduce them to medians, solve and compare with the studio. Other tests hand the solver blank
 * images or falsified camera parameters to see its thresholds and suspects. FindDistortionSuspect
 * and FocalSuspects are also driven directly with made-up results, so that ties, failures and
 * limits can be set exactly.
 */
#include "pipeline/calibrate/FloorSheetDetection.h"
#include "pipeline/calibrate/FloorSheetSolve.h"
#include "pipeline/calibrate/FloorTruthErrors.h"
#include "support/CaseLabel.h"
#include "support/FloorSheetStudio.h"

#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <stdexcept>

namespace quorvel {
namespace {

using testing::FloorSheetStudio;

// The three limits are exclusive upper bounds on the errors against the studio's truth, in metres
// and degrees.
struct KnownTruthCase {
  const char* label;
  int cameras;
  int width_px;
  int height_px;
  double max_centre_m;
  double max_orientation_deg;
  double max_sheet_m;
};

void PrintTo(const KnownTruthCase& c, std::ostream* out) { *out << c.label; }

class SolveKnownTruthTest : public ::testing::TestWithParam<KnownTruthCase> {};

// From 40 webcam frames per camera with a figure walking through, the median images are solved
// and every camera and sheet lands where the studio put it.
TEST_P(SolveKnownTruthTest, PlacesCamerasAndSheetsInTheFloorFrame) {
  const KnownTruthCase& c = GetParam();
  const FloorSheetStudio studio = FloorSheetStudio::Standard(c.cameras, c.width_px, c.height_px);
  std::vector<cv::Mat> medians;
  for (int camera = 0; camera < c.cameras; ++camera) {
    // The walking figure vanishes from the median only where it covers a pixel in fewer than half
    // of the 40 frames; elsewhere it would remain and could hide a sheet.
    medians.push_back(floor_sheets::MedianImage(
        studio.Frames(camera, 40, static_cast<std::uint64_t>(17 + camera))));
  }
  const FloorSheetSolveOutput output =
      SolveFloorSheets(medians, studio.Intrinsics(), studio.Distortions(), {});
  ASSERT_TRUE(output.result.ok) << output.result.message;
  // -1 means that no camera is suspected, as expected when the solve passes.
  EXPECT_EQ(output.distortion_suspect, -1);
  const testing::FloorTruthErrors errors = testing::CompareWithTruth(output.result, studio);
  std::cout << c.label << ": " << errors << "; " << output.result.message << "\n";
  EXPECT_LT(errors.centre_m, c.max_centre_m);
  EXPECT_LT(errors.orientation_deg, c.max_orientation_deg);
  EXPECT_LT(errors.sheet_m, c.max_sheet_m);
  // Takes the options returned by the solve, since those hold the threshold scaled to the image
  // width, not the default passed in.
  EXPECT_TRUE(FocalSuspects(output.result, output.options).empty());
}

// The detector puts every sheet side about 0.2 px inside the sheet (its edge is the contour of
// the bright pixels of the enlarged patch): each sheet looks about 0.5 % small, so every camera
// comes out about that much too far from the sheets, some 2 cm at 3.5 m. The centre bounds allow
// for it: 2.5 cm at 1280 and 1920 pixels wide (measured 1.3 to 2.05 cm), 5 cm at 640 (3.5 cm).
const KnownTruthCase kKnownTruthCases[] = {
    {"Three1280x720", 3, 1280, 720, 0.025, 0.3, 0.01},
    {"Three1920x1080", 3, 1920, 1080, 0.025, 0.3, 0.01},
    {"Three640x360", 3, 640, 360, 0.05, 0.5, 0.05},
    {"FourInARow1280x720", 4, 1280, 720, 0.025, 0.3, 0.01},
};
INSTANTIATE_TEST_SUITE_P(Studios,
                         SolveKnownTruthTest,
                         ::testing::ValuesIn(kKnownTruthCases),
                         testing::CaseLabel());

// Blank floors: the solve fails at once, which is enough to see the thresholds it used.
TEST(SolveFloorSheetsTest, ScalesThresholdsByTheFirstImageWithPixels) {
  // Identity matrices will do here: no sheet is found on a blank floor, so no pose is ever
  // computed from them.
  const std::vector<cv::Matx33d> k(2, cv::Matx33d::eye());
  const FloorSheetSolveOutput wide = SolveFloorSheets(
      {cv::Mat(720, 1280, CV_8UC1, cv::Scalar(100)), cv::Mat(360, 640, CV_8UC1, cv::Scalar(100))},
      k,
      {cv::Mat(), cv::Mat()},
      {});
  // The default of 2 px belongs to a width of 640, so 1280 gives 2 * 1280 / 640 = 4. The second
  // image is 640 wide and would give 2, which shows that the first one decides.
  EXPECT_EQ(wide.options.max_reprojection_px, 4.0);
  EXPECT_EQ(wide.options.max_single_sheet_error_px, 4.0);
  EXPECT_EQ(wide.result.message, "camera 0 sees 0 of 3 sheets");
  EXPECT_EQ(wide.distortion_suspect, -1);
  EXPECT_EQ(wide.distortion_suspect_max_px, 0.0);

  // The empty first image is skipped and the 1920 px one sets the scale: 2 * 1920 / 640 = 6.
  const FloorSheetSolveOutput second = SolveFloorSheets(
      {cv::Mat(), cv::Mat(1080, 1920, CV_8UC1, cv::Scalar(100))}, k, {cv::Mat(), cv::Mat()}, {});
  EXPECT_EQ(second.options.max_reprojection_px, 6.0);
  // A camera without an image keeps its slot, so indices into the undistorted list still match the
  // cameras.
  EXPECT_TRUE(second.undistorted[0].empty());
  EXPECT_EQ(second.undistorted[1].size(), cv::Size(1920, 1080));

  // With no pixels anywhere the default threshold stays unscaled, and an empty distortion list is
  // accepted. One image for two camera matrices is not, and throws.
  const FloorSheetSolveOutput none = SolveFloorSheets({cv::Mat(), cv::Mat()}, k, {}, {});
  EXPECT_EQ(none.options.max_reprojection_px, 2.0);
  EXPECT_THROW(SolveFloorSheets({cv::Mat()}, k, {}, {}), std::invalid_argument);
}

// One rendered frame per camera of the standard studio.
std::vector<cv::Mat> SingleFrames(const FloorSheetStudio& studio) {
  // The order follows the studio's cameras, because the solver pairs images, matrices and
  // distortions by index.
  std::vector<cv::Mat> frames;
  for (int c = 0; c < static_cast<int>(studio.Cameras().size()); ++c) {
    frames.push_back(studio.Frames(c, 1, static_cast<std::uint64_t>(40 + c))[0]);
  }
  return frames;
}

TEST(SolveFloorSheetsTest, AFocalLengthEightPercentTooLongIsSuspectedAndThreePercentIsNot) {
  const FloorSheetStudio studio = FloorSheetStudio::Standard(3, 1280, 720);
  const std::vector<cv::Mat> frames = SingleFrames(studio);
  // The two errors lie on either side of the five percent limit. At 8 % the true and given focal
  // lengths differ by a factor of 1.08, or 0.926 the other way round, both outside; at 3 % it is
  // 1.03 or 0.971, both inside.
  for (const double error : {0.08, 0.03}) {
    std::vector<cv::Matx33d> k = studio.Intrinsics();
    // Both focal entries grow by the same factor, so the pixels stay as square as they were and
    // only the scale is wrong.
    k[1](0, 0) *= 1.0 + error;
    k[1](1, 1) *= 1.0 + error;
    const FloorSheetSolveOutput output = SolveFloorSheets(frames, k, studio.Distortions(), {});
    // The verdict is deliberately not asserted: a wrong focal length may fail the solve, yet the
    // fits must be there for the diagnosis.
    ASSERT_EQ(output.result.camera_fits.size(), 3u);
    std::cout << "focal " << error * 100 << " % too long: ratio "
              << output.result.camera_fits[1].focal_ratio << "; " << output.result.message << "\n";
    const std::vector<std::uint64_t> suspects = FocalSuspects(output.result, output.options);
    if (error > 0.05) {
      EXPECT_EQ(suspects, std::vector<std::uint64_t>{1});
    } else {
      EXPECT_TRUE(suspects.empty());
    }
  }
}

// A camera of small true distortion handed a strong wrong one, with the sheets near its image
// edge: the first solve fails and leaving that camera's distortion out lets it pass.
TEST(SolveFloorSheetsTest, NamesTheCameraWhoseDistortionIsWrong) {
  const double pi = 3.141592653589793;
  // The sheet centres form an equilateral triangle with sides of 1 m around the origin.
  const std::vector<testing::StudioSheet> sheets = {
      {-0.5, -0.2887, 25 * pi / 180}, {0.5, -0.2887, -40 * pi / 180}, {0.0, 0.5774, 80 * pi / 180}};
  const std::vector<testing::FloorCameraPlacement> placements = {
      {-140.0, 2.9, 2.0, {0.05, 0.0, 0.0}, {3.5, -2.0}},
      {-80.0, 3.4, 2.2, {0.0, 0.05, 0.0}, {-2.5, 1.5}},
      {-40.0, 2.5, 1.8, {0.5, -0.3, 0.0}, {1.0, 2.5}},
  };
  const cv::Mat standard = (cv::Mat_<double>(1, 5) << -0.12, 0.05, 0.001, -0.0005, 0.0);
  FloorSheetStudio studio = FloorSheetStudio::Build(sheets, placements, 1280, 720, standard);
  // Has to happen before the frames are rendered and the coefficients are read, so that both see
  // the weak distortion.
  studio.Cameras()[2].d = (cv::Mat_<double>(1, 5) << -0.03, 0, 0, 0, 0);
  const std::vector<cv::Mat> frames = SingleFrames(studio);
  std::vector<cv::Mat> given = studio.Distortions();
  // Assigning a new matrix replaces only this list entry. Writing into the old one would change
  // the studio's coefficients too, since copied cv::Mat headers share their data.
  given[2] = (cv::Mat_<double>(1, 5) << 0.3, 0, 0, 0, 0);
  const FloorSheetSolveOutput output = SolveFloorSheets(frames, studio.Intrinsics(), given, {});
  std::cout << "wrong distortion: " << output.result.message << "; suspect "
            << output.distortion_suspect << " at " << output.distortion_suspect_max_px << " px\n";
  // Finding a suspect does not rescue the solve: the result stays failed and the suspect is
  // reported beside it.
  EXPECT_FALSE(output.result.ok);
  EXPECT_EQ(output.distortion_suspect, 2);
  EXPECT_GT(output.distortion_suspect_max_px, 0.0);
  EXPECT_LE(output.distortion_suspect_max_px, output.options.max_reprojection_px);
  // The tries left the caller's coefficients (which the attempt record stores) as they were.
  EXPECT_EQ(given[0].at<double>(0), -0.12);
  EXPECT_EQ(given[2].at<double>(0), 0.3);
}

// The length of max_px sets the number of cameras, and distortions may be shorter than that.
struct SuspectCase {
  const char* label;
  std::vector<cv::Mat> distortions;
  std::vector<std::optional<double>> max_px;  // per camera, the solve without it (none: fails)
  std::vector<int> tried;
  int suspect;
  double suspect_max_px;
};

void PrintTo(const SuspectCase& c, std::ostream* out) { *out << c.label; }

class FindDistortionSuspectTest : public ::testing::TestWithParam<SuspectCase> {};

// Each call allocates its own matrix, which the test needs because it tells entries apart by their
// data pointers.
cv::Mat Coefficients(double k1) { return (cv::Mat_<double>(1, 5) << k1, 0.01, 0, 0, 0); }

TEST_P(FindDistortionSuspectTest, TriesEachCameraWithDistortionAloneAndKeepsTheBestSolve) {
  const SuspectCase& c = GetParam();
  std::vector<int> tried;
  // The callback stands in for the real solve: it works out which camera was zeroed, records it
  // and answers with the outcome the table gives for that camera.
  const DistortionSuspect suspect =
      FindDistortionSuspect(c.distortions, c.max_px.size(), [&](const std::vector<cv::Mat>& list) {
        // Exactly one entry is zeroed, the others are the given matrices themselves.
        int zeroed = -1;
        for (std::size_t i = 0; i < list.size(); ++i) {
          // Equal pointers mean the caller's matrix was passed through, not copied. Two empty
          // matrices both have null data and also count as unchanged.
          if (list[i].data == c.distortions[i].data) continue;
          EXPECT_EQ(zeroed, -1);
          // The replacement must be zeros of the same shape and type, not an empty matrix. The
          // reshape to one channel is there because countNonZero takes single-channel input only.
          EXPECT_EQ(list[i].size(), c.distortions[i].size());
          EXPECT_EQ(list[i].type(), c.distortions[i].type());
          EXPECT_EQ(cv::countNonZero(list[i].reshape(1)), 0);
          zeroed = static_cast<int>(i);
        }
        // A call with nothing zeroed would record -1 and so fail the comparison with the expected
        // order.
        tried.push_back(zeroed);
        floor_sheets::Result result;
        // Without a listed error the default result is returned, which counts as a failed solve.
        if (zeroed >= 0 && c.max_px[zeroed]) {
          result.ok = true;
          result.reprojection_max_px = *c.max_px[zeroed];
        }
        return result;
      });
  EXPECT_EQ(tried, c.tried);
  EXPECT_EQ(suspect.camera, c.suspect);
  EXPECT_EQ(suspect.max_px, c.suspect_max_px);
}

// A later camera replaces the best one only with a strictly smaller error, so of 2.0 and 2.0 the
// first stays. In the missing-or-zero case camera 2 wins with 3.0 despite the 1.0 listed for the
// others, because those are never solved. The short list has one matrix for two cameras, so camera
// 1 is not tried.
const SuspectCase kSuspectCases[] = {
    {"SmallestErrorWins",
     {Coefficients(-0.1), Coefficients(0.3), Coefficients(-0.1)},
     {3.0, 1.5, 2.0},
     {0, 1, 2},
     1,
     1.5},
    {"TiesKeepTheFirst",
     {Coefficients(-0.1), Coefficients(0.3), Coefficients(-0.1)},
     {2.0, std::nullopt, 2.0},
     {0, 1, 2},
     0,
     2.0},
    {"FailedTriesNameNoOne",
     {Coefficients(-0.1), Coefficients(0.3)},
     {std::nullopt, std::nullopt},
     {0, 1},
     -1,
     0.0},
    {"MissingOrZeroCoefficientsAreNeverTried",
     {cv::Mat(), cv::Mat::zeros(1, 5, CV_64F), Coefficients(0.3)},
     {1.0, 1.0, 3.0},
     {2},
     2,
     3.0},
    {"AShortListEndsTheTries", {Coefficients(0.3)}, {1.0, 1.0}, {0}, 0, 1.0},
};
INSTANTIATE_TEST_SUITE_P(Lists,
                         FindDistortionSuspectTest,
                         ::testing::ValuesIn(kSuspectCases),
                         testing::CaseLabel());

// The suspects are camera indices in ascending order, and the ratios are listed per camera.
struct FocalCase {
  const char* label;
  std::vector<double> ratios;
  double free_focal_max_px;
  std::vector<std::uint64_t> suspects;
};

void PrintTo(const FocalCase& c, std::ostream* out) { *out << c.label; }

class FocalSuspectsTest : public ::testing::TestWithParam<FocalCase> {};

TEST_P(FocalSuspectsTest, NamesCamerasWhoseFocalRatioIsOffByMoreThanFivePercent) {
  const FocalCase& c = GetParam();
  floor_sheets::Result result;
  // Only the second value, the focal ratio, varies; the first is held at 0.0 in every fit.
  for (const double ratio : c.ratios) result.camera_fits.push_back({0.0, ratio});
  result.free_focal_max_px = c.free_focal_max_px;
  floor_sheets::Options options;
  options.max_reprojection_px = 4.0;
  EXPECT_EQ(FocalSuspects(result, options), c.suspects);
}

// Against the limit of 4 px set in the test, a free-focal error of exactly 4.0 still counts and
// 4.5 does not, which empties the list whatever the ratios are. Ratios 0.94 and 1.06 are both off
// by 6 % and are named, so the check works in both directions, while 1.04 is off by 4 % and is
// not.
const FocalCase kFocalCases[] = {
    {"OffByMoreThanFivePercent", {1.04, 0.94, 1.06}, 1.0, {1, 2}},
    {"FreeFitAtTheThreshold", {1.04, 0.94, 1.06}, 4.0, {1, 2}},
    {"FreeFitFailed", {1.04, 0.94, 1.06}, 4.5, {}},
    {"NoFits", {}, 0.0, {}},
};
INSTANTIATE_TEST_SUITE_P(Ratios,
                         FocalSuspectsTest,
                         ::testing::ValuesIn(kFocalCases),
                         testing::CaseLabel());

}  // namespace
}  // namespace quorvel
