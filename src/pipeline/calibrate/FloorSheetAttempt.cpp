/*
 * Turns the inputs and results of one solve into a JSON document and saves it beside the median
 * images. The document is built in memory by one function, and the other writes the images first
 * and then that document. In both, the number of medians sets the number of cameras and ImageName
 * supplies the file names, so the document and the folder agree.
 */
#include "pipeline/calibrate/FloorSheetAttempt.h"

#include "core/FileUtil.h"

#include <opencv2/imgcodecs.hpp>

#include <fstream>
#include <system_error>

namespace quorvel {
namespace {

std::string ImageName(std::size_t camera) { return "cam" + std::to_string(camera) + ".png"; }

nlohmann::json MatrixRows(const cv::Mat& matrix) {
  nlohmann::json rows = nlohmann::json::array();
  if (matrix.empty()) return rows;
  cv::Mat values;
  // Channels become columns and values become doubles, so the typed reads below fit whatever the
  // element type was. A 1 x 5 matrix gives one row of five numbers; an empty one gives an empty
  // array.
  matrix.reshape(1).convertTo(values, CV_64F);
  for (int r = 0; r < values.rows; ++r) {
    nlohmann::json row = nlohmann::json::array();
    for (int c = 0; c < values.cols; ++c) row.push_back(values.at<double>(r, c));
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

nlohmann::json FloorSheetAttemptJson(const FloorSheetInputs& inputs,
                                     const FloorSheetSolveOutput& output) {
  const floor_sheets::Result& result = output.result;
  nlohmann::json cameras = nlohmann::json::array();
  // The other lists may be shorter than the medians, so each is checked before it is indexed.
  // Missing matrices become empty arrays and missing candidates 0, while a missing pose or fit
  // leaves its keys out.
  for (std::size_t i = 0; i < inputs.medians.size(); ++i) {
    nlohmann::json camera = nlohmann::json::object();
    camera["D"] =
        i < inputs.distortions.size() ? MatrixRows(inputs.distortions[i]) : nlohmann::json::array();
    camera["K"] = i < inputs.intrinsics.size() ? MatrixRows(cv::Mat(inputs.intrinsics[i]))
                                               : nlohmann::json::array();
    camera["candidates"] = i < output.sheets.size() ? output.sheets[i].size() : std::size_t{0};
    if (i < result.poses.size()) {
      const cv::Vec3d& c = result.poses[i].center;
      camera["center"] = {c[0], c[1], c[2]};
    }
    if (i < result.camera_fits.size()) {
      camera["focal_ratio"] = result.camera_fits[i].focal_ratio;
      camera["max_px"] = result.camera_fits[i].max_px;
    }
    camera["id_path"] = i < inputs.id_paths.size() ? inputs.id_paths[i] : std::string();
    camera["image"] = ImageName(i);
    cameras.push_back(std::move(camera));
  }

  nlohmann::json document = nlohmann::json::object();
  document["cameras"] = std::move(cameras);
  document["format_version"] = "quorvel-floor-sheets/1";
  document["options"] = {
      {"max_reprojection_px", output.options.max_reprojection_px},
      {"max_single_sheet_error_px", output.options.max_single_sheet_error_px},
  };
  document["outcome"] = {
      {"distortion_suspect", output.distortion_suspect},
      {"distortion_suspect_max_px", output.distortion_suspect_max_px},
      {"focal_suspects", FocalSuspects(result, output.options)},
      {"free_focal_max_px", result.free_focal_max_px},
      {"message", result.message},
      {"ok", result.ok},
      {"reprojection_max_px", result.reprojection_max_px},
      {"reprojection_mean_px", result.reprojection_mean_px},
      {"single_sheet_rotation_deg", result.single_sheet_rotation_deg},
      {"single_sheet_translation_m", result.single_sheet_translation_m},
  };
  document["sheets"] = inputs.sheets;
  return document;
}

bool WriteFloorSheetAttempt(const std::filesystem::path& folder,
                            const FloorSheetInputs& inputs,
                            const FloorSheetSolveOutput& output) {
  std::error_code error;
  // The return value is ignored because it is also false when the folder already exists; the error
  // code tells a failure apart.
  std::filesystem::create_directories(folder, error);
  if (error || !std::filesystem::is_directory(folder)) return false;

  bool all_written = true;
  for (std::size_t i = 0; i < inputs.medians.size(); ++i) {
    // imwrite throws on an empty image, so a camera without frames is skipped and does not count
    // as a failed write.
    if (inputs.medians[i].empty()) continue;
    if (!cv::imwrite((folder / ImageName(i)).string(), inputs.medians[i])) all_written = false;
  }
  // The text is complete before the file is opened, so an exception from the JSON library leaves
  // an earlier attempt.json untouched.
  const std::string text = JsonDocumentText(FloorSheetAttemptJson(inputs, output));
  std::ofstream out(folder / "attempt.json", std::ios::binary | std::ios::trunc);
  out << text;
  // Closing flushes the buffer, so the check that follows covers opening, writing and the final
  // flush.
  out.close();
  return all_written && !out.fail();
}

}  // namespace quorvel
