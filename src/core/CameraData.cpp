/*
 * Turns cameras into JSON and back, and loads and saves the whole list. Reading descends from
 * LoadCameraConfigs through CameraConfigsFromJson and CameraDataFromJson to CameraMatrix, which
 * parses a matrix and then checks its shape; the text naming the source grows on the way down, so
 * a shape error tells file, index, camera and matrix. Writing mirrors that descent but checks no
 * shape, so a matrix has to fit before it is stored in a camera.
 */
#include "core/CameraData.h"

#include "core/FileUtil.h"
#include "core/JsonFields.h"
#include "core/Paths.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace quorvel {

// The order matters: ResolutionName falls back to the first entry for a value outside the table.
template <>
struct JsonEnumNames<CameraResolution> {
  static constexpr std::array<std::pair<CameraResolution, const char*>, 3> kNames{{
      {CameraResolution::Res1280x720, "1280x720"},
      {CameraResolution::Res640x360, "640x360"},
      {CameraResolution::Res320x180, "320x180"},
  }};
};

template <>
struct JsonEnumNames<CameraRotation> {
  static constexpr std::array<std::pair<CameraRotation, const char*>, 4> kNames{{
      {CameraRotation::Deg0, "0"},
      {CameraRotation::Deg90, "90"},
      {CameraRotation::Deg180, "180"},
      {CameraRotation::Deg270, "270"},
  }};
};

namespace {

constexpr const char* kCamerasFile = "cameras.json";
constexpr const char* kIntrinsicsKey = "instrinsics_variables";  // spelled so in every file
constexpr const char* kExtrinsicsKey = "extrinsics_variables";

std::string ShapeText(const cv::Mat& m) {
  return std::to_string(m.rows) + "x" + std::to_string(m.cols);
}

// Names the camera for an error: "<where> (<name>)", "camera <name>", or what is known.
std::string CameraLabel(const std::string& where, const CameraData& data) {
  const std::string& name = !data.name.empty() ? data.name : data.id_path;
  if (where.empty()) return name.empty() ? "camera" : "camera \"" + name + "\"";
  return name.empty() ? where : where + " (\"" + name + "\")";
}

// Rows and columns count alike: 1x5 and 5x1 both have length 5. A 2x4 matrix fails the first test
// although its longer side is 4.
bool IsVectorOf(const cv::Mat& m, std::initializer_list<int> lengths) {
  if (m.rows != 1 && m.cols != 1) return false;
  const int length = std::max(m.rows, m.cols);
  return std::find(lengths.begin(), lengths.end(), length) != lengths.end();
}

// Reads one matrix of a camera and checks its shape, so that no later stage indexes outside a
// matrix read from a file.
cv::Mat CameraMatrix(const nlohmann::json& group, const char* key, const std::string& label) {
  cv::Mat m;
  // A missing key throws here, outside the try block. The JSON library's exceptions derive from
  // std::exception, not std::runtime_error, so those of MatFromJson pass the catch as well,
  // without the label.
  const nlohmann::json& value = group.at(key);
  try {
    MatFromJson(value, m);
  } catch (const std::runtime_error& e) {  // the matrix errors; the JSON library's pass as they are
    throw std::runtime_error(label + ": " + key + ": " + e.what());
  }
  if (const std::string problem = CameraMatrixShapeProblem(key, m); !problem.empty()) {
    throw std::runtime_error(label + ": " + problem);
  }
  return m;
}

}  // namespace

CameraIntrinsics::CameraIntrinsics()
    : K(cv::Mat::eye(3, 3, CV_64F)), D(cv::Mat::zeros(1, 5, CV_64F)) {}
CameraIntrinsics::CameraIntrinsics(const CameraIntrinsics& other)
    : K(other.K.clone()), D(other.D.clone()) {}
CameraIntrinsics& CameraIntrinsics::operator=(const CameraIntrinsics& other) {
  K = other.K.clone();
  D = other.D.clone();
  return *this;
}

CameraExtrinsics::CameraExtrinsics()
    : R(cv::Mat::eye(3, 3, CV_64F)), t(cv::Mat::zeros(3, 1, CV_64F)) {}
CameraExtrinsics::CameraExtrinsics(const CameraExtrinsics& other)
    : R(other.R.clone()), t(other.t.clone()) {}
CameraExtrinsics& CameraExtrinsics::operator=(const CameraExtrinsics& other) {
  R = other.R.clone();
  t = other.t.clone();
  return *this;
}

CameraIntrinsics DefaultIntrinsics() { return CameraIntrinsics(); }
CameraExtrinsics DefaultExtrinsics() { return CameraExtrinsics(); }

void ClearCalibration(CameraData& camera) {
  camera.intrinsics.K = cv::Mat::zeros(3, 3, CV_64F);
  camera.intrinsics.D = cv::Mat::zeros(5, 1, CV_64F);
  camera.extrinsics.R = cv::Mat::eye(3, 3, CV_64F);
  camera.extrinsics.t = cv::Mat::zeros(3, 1, CV_64F);
}

void MatFromJson(const nlohmann::json& value, cv::Mat& out) {
  // The order of the tests matters: value[0] is read only once value is known to be a non-empty
  // array. [[]] passes and gives a 1x0 matrix, which the shape check in CameraMatrix then refuses.
  if (!value.is_array() || value.empty() || !value[0].is_array()) {
    throw std::runtime_error("JSON must be a non-empty 2D array for cv::Mat");
  }
  const int rows = static_cast<int>(value.size());
  const int cols = static_cast<int>(value[0].size());
  cv::Mat m(rows, cols, CV_64F);
  for (int i = 0; i < rows; ++i) {
    const nlohmann::json& row = value[static_cast<std::size_t>(i)];
    // Tested before the length, because size() of a JSON number is 1: in [[1, 2], 3] the second
    // row would otherwise be reported as too short instead of as the wrong type.
    if (!row.is_array()) {
      ThrowJsonTypeError(
          305,
          std::string("cannot use operator[] with a numeric argument with ") + row.type_name(),
          row);
    }
    // Indexing a const JSON array past its end is undefined, and a longer row would lose its tail
    // unnoticed, so the length must match row 0 before the row is read.
    if (row.size() != static_cast<std::size_t>(cols)) {
      throw std::runtime_error("JSON matrix rows differ in length: row " + std::to_string(i) +
                               " holds " + std::to_string(row.size()) + " numbers, row 0 holds " +
                               std::to_string(cols));
    }
    for (int j = 0; j < cols; ++j)
      m.at<double>(i, j) = row[static_cast<std::size_t>(j)].get<double>();
  }
  // Assigned last, so a throw above leaves out as it was.
  out = m;
}

nlohmann::json MatToJson(const cv::Mat& m) {
  cv::Mat values;
  // at<double> reads the elements as doubles, so a float matrix must be converted first. convertTo
  // keeps the channel count, hence m must have one channel.
  m.convertTo(values, CV_64F);
  nlohmann::json out = nlohmann::json::array();
  for (int i = 0; i < values.rows; ++i) {
    nlohmann::json row = nlohmann::json::array();
    for (int j = 0; j < values.cols; ++j) row.push_back(values.at<double>(i, j));
    out.push_back(std::move(row));
  }
  return out;
}

CameraResolution ResolutionFromJson(const nlohmann::json& value) {
  CameraResolution resolution{};
  ReadJsonMember(value, resolution);
  return resolution;
}
nlohmann::json ResolutionToJson(CameraResolution resolution) { return JsonMember(resolution); }

static_assert(JsonEnumNames<CameraResolution>::kNames.size() == kResolutionPresetCount);

const char* ResolutionName(CameraResolution resolution) {
  const auto& names = JsonEnumNames<CameraResolution>::kNames;
  for (const auto& [entry, name] : names) {
    if (entry == resolution) return name;
  }
  return names.front().second;
}

CameraRotation RotationFromJson(const nlohmann::json& value) {
  CameraRotation rotation{};
  ReadJsonMember(value, rotation);
  return rotation;
}
nlohmann::json RotationToJson(CameraRotation rotation) { return JsonMember(rotation); }

// Judges rows and columns only, not the element type or whether R is a rotation. A 2x1 t gives "t
// must be 3 values, found 2x1".
std::string CameraMatrixShapeProblem(const std::string& key, const cv::Mat& m) {
  bool ok = false;
  const char* expected = "";
  if (key == "K" || key == "R") {
    ok = m.rows == 3 && m.cols == 3;
    expected = "3x3";
  } else if (key == "t") {
    ok = IsVectorOf(m, {3});
    expected = "3 values";
  } else if (key == "D") {
    ok = IsVectorOf(m, {4, 5, 8, 12, 14});
    expected = "one row or one column of 4, 5, 8, 12 or 14 values";
  } else {
    throw std::invalid_argument("not a camera matrix: " + key);
  }
  if (ok) return std::string();
  return key + " must be " + expected + ", found " + ShapeText(m);
}

void CameraDataFromJson(const nlohmann::json& value, CameraData& data, const std::string& where) {
  if (value.is_null()) return;
  // The current member is the default, so an absent key keeps it. value() also throws the
  // library's type error when the camera is not an object, which find() below would pass over.
  data.id_path = value.value("id_path", data.id_path);
  data.name = value.value("name", data.name);
  // Built after id_path and name are read, so that the label can carry them.
  const std::string label = CameraLabel(where, data);
  if (const auto it = value.find(kIntrinsicsKey); it != value.end()) {
    // Members are replaced one at a time: if D throws, data already has the new K. After an
    // exception the caller should discard data, as CameraConfigsFromJson does with its local
    // camera.
    data.intrinsics.K = CameraMatrix(*it, "K", label);
    data.intrinsics.D = CameraMatrix(*it, "D", label);
  }
  if (const auto it = value.find(kExtrinsicsKey); it != value.end()) {
    // CameraMatrix lets only three values through for t, so the reshape to three rows fits: [[1,
    // 2, 3]] becomes [[1], [2], [3]].
    data.extrinsics.R = CameraMatrix(*it, "R", label);
    // Stored as a column whether the file holds a row or a column.
    data.extrinsics.t = CameraMatrix(*it, "t", label).reshape(1, 3);
  }
  // Without the key a default camera stays at Res640x360, whereas an unknown text under the key
  // gives Res1280x720.
  if (const auto it = value.find("resolution"); it != value.end()) {
    data.resolution = ResolutionFromJson(*it);
  }
  if (const auto it = value.find("rotation"); it != value.end()) {
    data.rotation = RotationFromJson(*it);
  }
}

nlohmann::json CameraDataToJson(const CameraData& data) {
  return {
      {"id_path", data.id_path},
      {"name", data.name},
      {kIntrinsicsKey, {{"K", MatToJson(data.intrinsics.K)}, {"D", MatToJson(data.intrinsics.D)}}},
      {kExtrinsicsKey, {{"R", MatToJson(data.extrinsics.R)}, {"t", MatToJson(data.extrinsics.t)}}},
      {"resolution", ResolutionToJson(data.resolution)},
      {"rotation", RotationToJson(data.rotation)},
  };
}

nlohmann::json CameraConfigsToJson(const std::vector<CameraData>& cameras) {
  nlohmann::json out = nlohmann::json::array();
  for (const CameraData& camera : cameras) out.push_back(CameraDataToJson(camera));
  return out;
}

std::vector<CameraData> CameraConfigsFromJson(const nlohmann::json& cameras,
                                              const std::string& where) {
  RequireJsonArray(cameras);
  std::vector<CameraData> out;
  out.reserve(cameras.size());
  for (std::size_t i = 0; i < cameras.size(); ++i) {
    const std::string position = "camera " + std::to_string(i);
    CameraData camera;
    // Positions count from 0, so the second camera is "<where>, camera 1". A null entry still adds
    // a default camera, which keeps indices equal to those in the file; one bad camera fails the
    // whole list.
    CameraDataFromJson(cameras[i], camera, where.empty() ? position : where + ", " + position);
    out.push_back(std::move(camera));
  }
  return out;
}

std::shared_ptr<const CameraConfig> LoadCameraConfigs() {
  const std::string path = (RequireConfigDir() / kCamerasFile).string();
  const nlohmann::json document = ReadJsonFile(path);
  auto config = std::make_shared<CameraConfig>();
  config->cameras = CameraConfigsFromJson(document.at("cameras"), path);
  return config;
}

void SaveCameraConfigs(const CameraConfig& config) {
  const nlohmann::json document = {{"cameras", CameraConfigsToJson(config.cameras)}};
  // The text is complete before the file is touched, so a name that is not valid UTF-8 throws
  // while the old cameras.json is still in place.
  const std::string text = JsonDocumentText(document);
  WriteFileAtomic(RequireConfigDir() / kCamerasFile, text);
}

}  // namespace quorvel
