/*
 * Checks what is left on disk after a floor sheet calibration attempt: a JSON document and one PNG
 * per camera that delivered frames. The fixtures build two-camera inputs and a solver output,
 * WriteFloorSheetAttempt writes them into a temporary folder, and the document is compared as a
 * whole string. Solved and early-failed attempts have their own expected text. The last two tests
 * block the folder or an image and check both the false return and what remains on disk.
 */
#include "pipeline/calibrate/FloorSheetAttempt.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <filesystem>

namespace quorvel {
namespace {

using testing::ReadFile;
using testing::TempDir;

// Camera 1 has neither a median image nor distortion coefficients, so one set of inputs covers
// both the full and the sparse form of a camera entry: its D is written as an empty list and its
// picture is left out.
FloorSheetInputs TwoCameraInputs() {
  FloorSheetInputs inputs;
  inputs.id_paths = {"usb-cam-a", "usb-cam-b"};
  cv::Mat image(4, 6, CV_8UC1);
  cv::randu(image, 0, 255);
  inputs.medians = {image, cv::Mat()};  // camera 1 gave no frames
  inputs.intrinsics = {cv::Matx33d(500, 0, 320, 0, 500, 180, 0, 0, 1),
                       cv::Matx33d(512, 0, 319.5, 0, 512, 179.5, 0, 0, 1)};
  // The fractions in these fixtures are sums of powers of two, so they are held exactly and print
  // as short decimals in the expected text.
  inputs.distortions = {(cv::Mat_<double>(1, 5) << -0.125, 0.0625, 0, 0, 0), cv::Mat()};
  inputs.sheets = 3;
  return inputs;
}

FloorSheetSolveOutput SolvedOutput() {
  FloorSheetSolveOutput output;
  // Only the list lengths matter here; they become the `candidates` counts 3 and 4.
  output.sheets = {std::vector<floor_sheets::Quad>(3), std::vector<floor_sheets::Quad>(4)};
  output.options.max_single_sheet_error_px = 4.0;
  output.options.max_reprojection_px = 4.0;
  floor_sheets::Result& r = output.result;
  r.ok = true;
  r.message = "corner error 0.25 px mean, 0.5 px max";
  // The vector of each pose appears unchanged as `center` in the document.
  r.poses = {{cv::Matx33d::eye(), cv::Vec3d(1.5, -2.5, 2)},
             {cv::Matx33d::eye(), cv::Vec3d(-1, -3, 2.25)}};
  // Each pair is the largest error in pixels, then the focal ratio. No focal suspect is set here,
  // yet the document lists camera 0: its ratio is 0.0625 away from 1, while camera 1, at 0.03125,
  // is not listed.
  r.camera_fits = {{0.5, 1.0625}, {0.375, 0.96875}};
  r.reprojection_mean_px = 0.25;
  r.reprojection_max_px = 0.5;
  r.single_sheet_rotation_deg = 0.75;
  r.single_sheet_translation_m = 0.015625;
  r.free_focal_max_px = 0.25;
  return output;
}

// Compared byte for byte, so key order (sorted, capitals first), two-space indentation, the `.0`
// on whole doubles and the final newline are all part of the check.
constexpr const char* kSolvedDocument = R"({
  "cameras": [
    {
      "D": [
        [
          -0.125,
          0.0625,
          0.0,
          0.0,
          0.0
        ]
      ],
      "K": [
        [
          500.0,
          0.0,
          320.0
        ],
        [
          0.0,
          500.0,
          180.0
        ],
        [
          0.0,
          0.0,
          1.0
        ]
      ],
      "candidates": 3,
      "center": [
        1.5,
        -2.5,
        2.0
      ],
      "focal_ratio": 1.0625,
      "id_path": "usb-cam-a",
      "image": "cam0.png",
      "max_px": 0.5
    },
    {
      "D": [],
      "K": [
        [
          512.0,
          0.0,
          319.5
        ],
        [
          0.0,
          512.0,
          179.5
        ],
        [
          0.0,
          0.0,
          1.0
        ]
      ],
      "candidates": 4,
      "center": [
        -1.0,
        -3.0,
        2.25
      ],
      "focal_ratio": 0.96875,
      "id_path": "usb-cam-b",
      "image": "cam1.png",
      "max_px": 0.375
    }
  ],
  "format_version": "quorvel-floor-sheets/1",
  "options": {
    "max_reprojection_px": 4.0,
    "max_single_sheet_error_px": 4.0
  },
  "outcome": {
    "distortion_suspect": -1,
    "distortion_suspect_max_px": 0.0,
    "focal_suspects": [
      0
    ],
    "free_focal_max_px": 0.25,
    "message": "corner error 0.25 px mean, 0.5 px max",
    "ok": true,
    "reprojection_max_px": 0.5,
    "reprojection_mean_px": 0.25,
    "single_sheet_rotation_deg": 0.75,
    "single_sheet_translation_m": 0.015625
  },
  "sheets": 3
}
)";

// Without poses and fits the entries lack `center`, `focal_ratio` and `max_px`, but ids,
// intrinsics and image names remain for both cameras.
constexpr const char* kEarlyFailureDocument = R"({
  "cameras": [
    {
      "D": [
        [
          -0.125,
          0.0625,
          0.0,
          0.0,
          0.0
        ]
      ],
      "K": [
        [
          500.0,
          0.0,
          320.0
        ],
        [
          0.0,
          500.0,
          180.0
        ],
        [
          0.0,
          0.0,
          1.0
        ]
      ],
      "candidates": 3,
      "id_path": "usb-cam-a",
      "image": "cam0.png"
    },
    {
      "D": [],
      "K": [
        [
          512.0,
          0.0,
          319.5
        ],
        [
          0.0,
          512.0,
          179.5
        ],
        [
          0.0,
          0.0,
          1.0
        ]
      ],
      "candidates": 0,
      "id_path": "usb-cam-b",
      "image": "cam1.png"
    }
  ],
  "format_version": "quorvel-floor-sheets/1",
  "options": {
    "max_reprojection_px": 4.0,
    "max_single_sheet_error_px": 4.0
  },
  "outcome": {
    "distortion_suspect": 0,
    "distortion_suspect_max_px": 1.5,
    "focal_suspects": [],
    "free_focal_max_px": 0.0,
    "message": "camera 1 sees 0 of 3 sheets",
    "ok": false,
    "reprojection_max_px": 0.0,
    "reprojection_mean_px": 0.0,
    "single_sheet_rotation_deg": 0.0,
    "single_sheet_translation_m": 0.0
  },
  "sheets": 3
}
)";

TEST(FloorSheetAttemptTest, ASolvedAttemptWritesTheDocumentAndTheImagesOfCamerasWithFrames) {
  const TempDir dir;
  // Several levels of this path do not exist yet, so the writer has to create the parents too.
  const std::filesystem::path folder = dir / "calibration/floor/20260314_093012";
  const FloorSheetInputs inputs = TwoCameraInputs();
  ASSERT_TRUE(WriteFloorSheetAttempt(folder, inputs, SolvedOutput()));
  EXPECT_EQ(ReadFile(folder / "attempt.json"), kSolvedDocument);
  // IMREAD_UNCHANGED keeps the single grey channel; the default mode would expand it to three and
  // fail the type check. PNG is lossless, so the largest pixel difference must be exactly zero.
  const cv::Mat read = cv::imread((folder / "cam0.png").string(), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(read.type(), CV_8UC1);
  EXPECT_EQ(cv::norm(read, inputs.medians[0], cv::NORM_INF), 0.0);
  // The document still names cam1.png, although no such picture is written for a camera without
  // frames.
  EXPECT_FALSE(std::filesystem::exists(folder / "cam1.png"));
}

TEST(FloorSheetAttemptTest, AnEarlyFailureListsEveryCameraWithoutResults) {
  const TempDir dir;
  FloorSheetSolveOutput output;
  // The list is shorter than the camera list, so the writer must not index it by camera unchecked;
  // the missing entry counts as 0 candidates.
  output.sheets = {std::vector<floor_sheets::Quad>(3)};  // no list for camera 1
  output.options.max_single_sheet_error_px = 4.0;
  output.options.max_reprojection_px = 4.0;
  output.result.message = "camera 1 sees 0 of 3 sheets";
  output.distortion_suspect = 0;
  output.distortion_suspect_max_px = 1.5;
  ASSERT_TRUE(WriteFloorSheetAttempt(dir.path(), TwoCameraInputs(), output));
  EXPECT_EQ(ReadFile(dir / "attempt.json"), kEarlyFailureDocument);
}

TEST(FloorSheetAttemptTest, AFolderThatCannotBeMadeWritesNothing) {
  const TempDir dir;
  // A regular file in the parent's place makes creating the folder fail whatever permissions the
  // test runs with.
  testing::WriteFile(dir / "file", "x");
  EXPECT_FALSE(WriteFloorSheetAttempt(dir / "file" / "attempt", TwoCameraInputs(), SolvedOutput()));
  EXPECT_FALSE(std::filesystem::exists(dir / "file" / "attempt"));
  EXPECT_EQ(ReadFile(dir / "file"), "x");
}

TEST(FloorSheetAttemptTest, AnImageThatCannotBeWrittenStillLeavesTheDocument) {
  const TempDir dir;
  // An image cannot replace a folder of the same name, so this one write fails. The call reports
  // false, yet the document must be complete.
  std::filesystem::create_directories(dir / "cam0.png");  // a folder where the image belongs
  EXPECT_FALSE(WriteFloorSheetAttempt(dir.path(), TwoCameraInputs(), SolvedOutput()));
  EXPECT_EQ(ReadFile(dir / "attempt.json"), kSolvedDocument);
}

}  // namespace
}  // namespace quorvel
