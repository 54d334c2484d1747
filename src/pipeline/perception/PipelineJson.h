// Reading a model folder's pipeline.json: the file is loaded once, transforms are found by
// their "type", the normalisation comes from the "Normalize" transform and the postprocessing
// parameters from the task named "postprocess". Numbers are read with their ranges checked, so
// a bad value is an error naming the file and the key rather than a wrong result later.
//
// Thread safety: no state; every function may run on any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

namespace quorvel {

// A parsed pipeline.json and the file it came from (for messages).
struct PipelineJson {
  std::filesystem::path file;
  nlohmann::json doc;
};

// How an 8-bit image becomes network input: per input channel (x - mean) / std, in 0..255
// units; with to_rgb the first plane takes the image's red bytes.
struct NormalizeParams {
  std::array<float, 3> mean{};
  std::array<float, 3> std{};
  bool to_rgb = false;
};

// Loads "<folder>/pipeline.json". Throws std::runtime_error "no pipeline.json in <folder>"
// when it cannot be opened, and "cannot parse <file>: <reason>" when it is not JSON.
PipelineJson LoadPipelineJson(const std::filesystem::path& folder);

// A copy of the first transform, in task order then transform order, whose "type" is `type`.
// Throws std::runtime_error "pipeline.json has no <type> transform", or one naming the file
// when the document has no "pipeline" object with a "tasks" list.
nlohmann::json FindTransform(const PipelineJson& pipeline, std::string_view type);

// The "Normalize" transform's mean, std (each 3 numbers: mean in 0..255, std above 0 and at
// most 255) and to_rgb (false when absent).
NormalizeParams ReadNormalize(const PipelineJson& pipeline);

// The "params" object of the first task named "postprocess"; an empty object when there is
// no such task or it has no "params".
nlohmann::json PostprocessParams(const PipelineJson& pipeline);

// The number under `key` of `object` (a transform or the postprocessing parameters, called
// `owner` in messages), `fallback` when absent; must lie in [min, max], and above min too when
// `min_exclusive`. Throws std::runtime_error naming the file and key otherwise.
double ReadNumber(const PipelineJson& pipeline,
                  const nlohmann::json& object,
                  std::string_view owner,
                  std::string_view key,
                  double fallback,
                  double min,
                  double max,
                  bool min_exclusive = false);

// A network input size: the list of two whole numbers (width, height) under `key` of a
// transform, each from 1 to 4096. Throws std::runtime_error naming the file and key otherwise.
std::array<int, 2> ReadInputSize(const PipelineJson& pipeline,
                                 const nlohmann::json& transform,
                                 std::string_view owner,
                                 std::string_view key);

// A list of three numbers under `key` of `object`, each in [min, max] (above min too when
// `min_exclusive`). Throws std::runtime_error naming the file and key otherwise.
std::array<double, 3> ReadTriple(const PipelineJson& pipeline,
                                 const nlohmann::json& object,
                                 std::string_view owner,
                                 std::string_view key,
                                 double min,
                                 double max,
                                 bool min_exclusive = false);

}  // namespace quorvel
