#include "pipeline/calibrate/FloorSheetDetection.h"
#include "pipeline/calibrate/FloorSheetSolve.h"
#include "pipeline/calibrate/FloorTruthErrors.h"
#include "support/CaseLabel.h"
#include "support/FloorSheetStudio.h"

#include <gtest/gtest.h>

#include <iostream>

namespace quorvel {
namespace {

using testing::FloorSheetStudio;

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
    medians.push_back(floor_sheets::MedianImage(
        studio.Frames(camera, 40, {.seed = static_cast<std::uint64_t>(17 + camera)})));
  }
  const FloorSheetSolveOutput output =
      SolveFloorSheets(medians, studio.Intrinsics(), studio.Distortions(), {});
  ASSERT_TRUE(output.result.ok) << output.result.message;
  EXPECT_EQ(output.distortion_suspect, -1);
  const testing::FloorTruthErrors errors = testing::CompareWithTruth(output.result, studio);
  std::cout << c.label << ": " << errors << "; " << output.result.message << "\n";
  EXPECT_LT(errors.centre_m, c.max_centre_m);
  EXPECT_LT(errors.orientation_deg, c.max_orientation_deg);
  EXPECT_LT(errors.sheet_m, c.max_sheet_m);
  EXPECT_TRUE(FocalSuspects(output.result, output.options).empty());
}

const KnownTruthCase kKnownTruthCases[] = {
    {"Three1280x720", 3, 1280, 720, 0.02, 0.3, 0.01},
    {"Three1920x1080", 3, 1920, 1080, 0.02, 0.3, 0.01},
    {"Three640x360", 3, 640, 360, 0.05, 0.5, 0.05},
    {"FourInARow1280x720", 4, 1280, 720, 0.02, 0.3, 0.01},
};
INSTANTIATE_TEST_SUITE_P(Studios,
                         SolveKnownTruthTest,
                         ::testing::ValuesIn(kKnownTruthCases),
                         testing::CaseLabel());

}  // namespace
}  // namespace quorvel
