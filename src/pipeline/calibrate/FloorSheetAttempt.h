// The record of one floor-sheet attempt, for the user and for diagnosing a failed calibration:
// a folder with each camera's median image as "cam<i>.png" and "attempt.json"
// ("quorvel-floor-sheets/1") holding the inputs, the thresholds used, the per-camera results
// and the outcome. Nothing in the system reads it back.
//
// Thread safety: runs on the floor solve's task thread; it reads only the records it is given
// and touches only its own attempt folder.
#pragma once

#include "pipeline/calibrate/FloorSheetSolve.h"

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvel {

// What the panel gathers for one attempt: one entry per camera in every list, camera order.
struct FloorSheetInputs {
  std::vector<std::string> id_paths;    // the cameras' id paths
  std::vector<cv::Mat> medians;         // median grey image per camera; empty without frames
  std::vector<cv::Matx33d> intrinsics;  // camera matrices used for the solve
  std::vector<cv::Mat> distortions;     // distortion coefficients (normally 1 x 5)
  std::int32_t sheets = 3;              // the number of sheets the user set
};

// The attempt.json document of an attempt.
nlohmann::json FloorSheetAttemptJson(const FloorSheetInputs& inputs,
                                     const FloorSheetSolveOutput& output);

// Writes the attempt into `folder` (made with its parents): the non-empty median images, then
// attempt.json (not atomically: the record is a log, not a document the system reads).
// Returns true when every image and the document were written; false, with nothing written,
// when the folder cannot be made. A failed image write does not stop the others or the
// document. OpenCV's and the JSON library's exceptions pass through.
bool WriteFloorSheetAttempt(const std::filesystem::path& folder,
                            const FloorSheetInputs& inputs,
                            const FloorSheetSolveOutput& output);

}  // namespace quorvel
