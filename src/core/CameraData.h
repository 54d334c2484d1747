// The cameras of a project (cameras.json in the config folder): per camera its device identity,
// display name, lens (intrinsics), pose in the world (extrinsics), capture resolution and
// picture rotation. The same JSON form of one camera is stored in take.json and in the keypoint
// caches. Matrices are one-channel CV_64F. Copies of intrinsics and extrinsics own their
// matrices (cv::Mat alone would share them), so that changing a copy never changes a published
// configuration.
//
// Thread safety: cameras.json is read and written on the project controller's thread; a loaded
// CameraConfig is immutable and shared as shared_ptr<const CameraConfig>.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvel {

struct CameraIntrinsics {
  // K identity, D zeros (1x5).
  CameraIntrinsics();
  CameraIntrinsics(const CameraIntrinsics& other);
  CameraIntrinsics& operator=(const CameraIntrinsics& other);
  CameraIntrinsics(CameraIntrinsics&&) noexcept = default;
  CameraIntrinsics& operator=(CameraIntrinsics&&) noexcept = default;

  // Camera matrix [[fx, 0, cx], [0, fy, cy], [0, 0, 1]], 3x3.
  cv::Mat K;
  // Distortion coefficients in OpenCV order (k1, k2, p1, p2, k3, ...), one row or one column
  // of 4, 5, 8, 12 or 14 values; 1x5 by default.
  cv::Mat D;
};

// A world point X projects through K * R^T * (X - t).
struct CameraExtrinsics {
  // R identity, t zeros (3x1).
  CameraExtrinsics();
  CameraExtrinsics(const CameraExtrinsics& other);
  CameraExtrinsics& operator=(const CameraExtrinsics& other);
  CameraExtrinsics(CameraExtrinsics&&) noexcept = default;
  CameraExtrinsics& operator=(CameraExtrinsics&&) noexcept = default;

  // The camera's orientation in the world, 3x3.
  cv::Mat R;
  // The camera's position in the world in metres, 3x1.
  cv::Mat t;
};

enum class CameraResolution : std::int32_t {
  Res1280x720 = 0,
  Res640x360 = 1,
  Res320x180 = 2,
};

// Rotation of the camera's picture in steps of 90 degrees.
enum class CameraRotation : std::int32_t {
  Deg0 = 0,
  Deg90 = 1,
  Deg180 = 2,
  Deg270 = 3,
};

struct CameraData {
  // Identity of the physical camera as the capture device enumeration gives it.
  std::string id_path;
  // Name shown to the user.
  std::string name;
  CameraIntrinsics intrinsics;
  CameraExtrinsics extrinsics;
  CameraResolution resolution = CameraResolution::Res640x360;
  CameraRotation rotation = CameraRotation::Deg0;
};

struct CameraConfig {
  // In file order; empty means no cameras.
  std::vector<CameraData> cameras;
};

// K identity (3x3), D zeros (1x5).
CameraIntrinsics DefaultIntrinsics();
// R identity (3x3), t zeros (3x1).
CameraExtrinsics DefaultExtrinsics();
// Leaves the camera as a camera never calibrated: K zeros (3x3; a focal length of 0 is no lens),
// D zeros (5x1), R identity (3x3) and t zeros (3x1; a camera at the origin has no position).
void ClearCalibration(CameraData& camera);

// A JSON array of rows, each an array of numbers, into a rows x cols CV_64F matrix. Throws
// "JSON must be a non-empty 2D array for cv::Mat" when the value is not an array, is empty or
// its first element is not an array; "JSON matrix rows differ in length: row <i> holds <k>
// numbers, row 0 holds <n>" for a ragged matrix; the JSON library's type error for an entry
// that is not a number or a row that is not an array.
void MatFromJson(const nlohmann::json& value, cv::Mat& out);
// Rows of floating-point numbers; an empty matrix gives [].
nlohmann::json MatToJson(const cv::Mat& m);

// "1280x720", "640x360", "320x180"; any other value reads as Res1280x720, and a value outside
// the table is written as "1280x720".
CameraResolution ResolutionFromJson(const nlohmann::json& value);
nlohmann::json ResolutionToJson(CameraResolution resolution);
// The number of resolution presets, 0 to 2 as CameraResolution numbers them.
inline constexpr std::int32_t kResolutionPresetCount = 3;
// The preset's name as the files write it ("1280x720", ...); "1280x720" for a value outside the
// presets.
const char* ResolutionName(CameraResolution resolution);
// "0", "90", "180", "270"; any other value reads as Deg0, and is written as "0".
CameraRotation RotationFromJson(const nlohmann::json& value);
nlohmann::json RotationToJson(CameraRotation rotation);

// Why `m` cannot be the camera matrix named `key` ("K", "D", "R" or "t"), or empty when its
// shape fits: "K must be 3x3, found 2x2". K and R are 3x3, t three values as a row or a
// column, D one row or one column of 4, 5, 8, 12 or 14 values. The reader of cameras.json
// refuses what this refuses, and so must everything that puts a matrix into a camera that will
// be saved. Throws std::invalid_argument for another key.
std::string CameraMatrixShapeProblem(const std::string& key, const cv::Mat& m);

// Applies one camera object to `data`: null changes nothing; present keys replace their
// members. "instrinsics_variables" (spelled so) needs both "K" and "D", "extrinsics_variables"
// both "R" and "t". The matrices must have their shapes (K and R 3x3, t three values as a row
// or a column, stored as a column; D one row or one column of 4, 5, 8, 12 or 14 values): a
// wrong shape, and the matrix errors of MatFromJson, throw std::runtime_error naming `where`
// (the file and the camera's position there, when the caller knows them), the camera's name
// and the matrix: "<where> ("<name>"): K must be 3x3, found 2x2". The JSON library's errors
// (a missing key, a value of the wrong type) pass unchanged.
void CameraDataFromJson(const nlohmann::json& value,
                        CameraData& data,
                        const std::string& where = std::string());
// All six keys.
nlohmann::json CameraDataToJson(const CameraData& data);
// The JSON array of the cameras' objects, in order.
nlohmann::json CameraConfigsToJson(const std::vector<CameraData>& cameras);
// A JSON array of camera objects, each read onto a default CameraData; `where` names the
// source for shape errors ("<where>, camera <index>").
std::vector<CameraData> CameraConfigsFromJson(const nlohmann::json& cameras,
                                              const std::string& where = std::string());

// Reads cameras.json of the config folder. Throws on every failure (the config-folder error,
// "cannot find config file: <path>", the JSON library's errors, the matrix errors above).
std::shared_ptr<const CameraConfig> LoadCameraConfigs();
// Writes cameras.json of the config folder atomically. Throws on failure.
void SaveCameraConfigs(const CameraConfig& config);

}  // namespace quorvel
