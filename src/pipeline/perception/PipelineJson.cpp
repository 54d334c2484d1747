/*
 * Loads a JSON document and reads checked values out of it. LoadPipelineJson yields the document
 * together with its path, and the other functions take that pair so that their errors can name the
 * file. FindTransform and PostprocessParams walk the same task list and return copies, which the
 * Read functions then take as their object. Each number read goes through CheckedNumber, and
 * failures tied to a key end in Fail, which gives those messages one form.
 */
#include "pipeline/perception/PipelineJson.h"

#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quorvel {
namespace {

using nlohmann::json;

constexpr int kMaxInputSide = 4096;

// The classic locale keeps the decimal point a "." and adds no digit grouping, whatever the global
// locale is. The stream's default precision shows six significant digits, so 0.1234567 reads
// 0.123457.
std::string NumberText(double value) {
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << value;
  return text.str();
}

// For 0 and 255 this gives "from 0 to 255", or "above 0 and at most 255" with an exclusive
// minimum.
std::string RangeText(double min, double max, bool min_exclusive) {
  return (min_exclusive ? "above " : "from ") + NumberText(min) +
         (min_exclusive ? " and at most " : " to ") + NumberText(max);
}

[[noreturn]] void Fail(const PipelineJson& pipeline,
                       std::string_view owner,
                       std::string_view key,
                       std::string_view problem) {
  // `key` arrives quoted: "std", or "std"[1] for a list element.
  std::string text =
      pipeline.file.string() + ": \"" + std::string(owner) + "\" " + std::string(key) + " ";
  text += problem;
  throw std::runtime_error(text);
}

std::string Quoted(std::string_view key) { return "\"" + std::string(key) + "\""; }

std::string ElementKey(std::string_view key, size_t index) {
  return Quoted(key) + "[" + std::to_string(index) + "]";
}

double CheckedNumber(const PipelineJson& pipeline,
                     const json& value,
                     std::string_view owner,
                     std::string_view key_text,
                     double min,
                     double max,
                     bool min_exclusive) {
  if (!value.is_number()) Fail(pipeline, owner, key_text, "must be a number");
  const double number = value.get<double>();
  // Both bounds are tested in negated form so that a NaN fails them instead of slipping through.
  const bool below = min_exclusive ? !(number > min) : !(number >= min);
  if (!std::isfinite(number) || below || !(number <= max)) {
    Fail(pipeline,
         owner,
         key_text,
         "is " + NumberText(number) + "; it must be " + RangeText(min, max, min_exclusive));
  }
  return number;
}

// The result refers into pipeline.doc, so it is valid only while that document lives unchanged.
// Each level is checked with contains() before it is indexed, because operator[] on a const json
// object must not be given a missing key.
const json& Tasks(const PipelineJson& pipeline) {
  const json& doc = pipeline.doc;
  if (!doc.is_object() || !doc.contains("pipeline") || !doc["pipeline"].is_object() ||
      !doc["pipeline"].contains("tasks") || !doc["pipeline"]["tasks"].is_array()) {
    throw std::runtime_error(pipeline.file.string() +
                             ": no \"pipeline\" object with a \"tasks\" list");
  }
  return doc["pipeline"]["tasks"];
}

// A missing or non-string value gives an empty string instead of an exception, so callers can
// compare the result directly.
std::string TextOf(const json& object, const char* key) {
  if (!object.contains(key) || !object[key].is_string()) return {};
  return object[key].get<std::string>();
}

}  // namespace

PipelineJson LoadPipelineJson(const std::filesystem::path& folder) {
  PipelineJson pipeline;
  pipeline.file = folder / "pipeline.json";
  std::ifstream in(pipeline.file, std::ios::binary);
  if (!in) throw std::runtime_error("no pipeline.json in " + folder.string());
  try {
    // The last two arguments turn parse exceptions on and leave comments unsupported, so a file
    // with // comments is reported as unparsable.
    pipeline.doc = json::parse(in, nullptr, true, false);
  } catch (const json::exception& error) {
    throw std::runtime_error("cannot parse " + pipeline.file.string() + ": " + error.what());
  }
  return pipeline;
}

json FindTransform(const PipelineJson& pipeline, std::string_view type) {
  for (const json& task : Tasks(pipeline)) {
    // Tasks without transforms are skipped, but a "transforms" that is not a list is an error. The
    // search stops at the first match, so a malformed task after it goes unnoticed.
    if (!task.is_object() || !task.contains("transforms")) continue;
    const json& transforms = task["transforms"];
    if (!transforms.is_array()) {
      throw std::runtime_error(pipeline.file.string() + ": \"transforms\" must be a list");
    }
    for (const json& transform : transforms) {
      if (transform.is_object() && TextOf(transform, "type") == type) return transform;
    }
  }
  throw std::runtime_error("pipeline.json has no " + std::string(type) + " transform");
}

NormalizeParams ReadNormalize(const PipelineJson& pipeline) {
  const json transform = FindTransform(pipeline, "Normalize");
  const std::array<double, 3> mean =
      ReadTriple(pipeline, transform, "Normalize", "mean", 0.0, 255.0);
  const std::array<double, 3> std =
      ReadTriple(pipeline, transform, "Normalize", "std", 0.0, 255.0, true);
  NormalizeParams params;
  for (int c = 0; c < 3; ++c) {
    // Ranges were checked as doubles; the narrowing to float happens only here, which is why std
    // is tested again below.
    params.mean[c] = static_cast<float>(mean[c]);
    params.std[c] = static_cast<float>(std[c]);
    // A float std can round to zero only from a denormal double; the division must stay finite.
    if (!(params.std[c] > 0.0f)) Fail(pipeline, "Normalize", ElementKey("std", c), "is too small");
  }
  if (transform.contains("to_rgb")) {
    // A present value has to be a JSON boolean: 1 or "true" is an error, not a conversion.
    if (!transform["to_rgb"].is_boolean())
      Fail(pipeline, "Normalize", Quoted("to_rgb"), "must be true or false");
    params.to_rgb = transform["to_rgb"].get<bool>();
  }
  return params;
}

json PostprocessParams(const PipelineJson& pipeline) {
  for (const json& task : Tasks(pipeline)) {
    // The first task with this name decides the result, even if it has no "params" and a later one
    // of the same name does.
    if (!task.is_object() || TextOf(task, "name") != "postprocess") continue;
    if (!task.contains("params")) return json::object();
    if (!task["params"].is_object()) {
      throw std::runtime_error(pipeline.file.string() +
                               ": \"postprocess\" \"params\" must be an object");
    }
    return task["params"];
  }
  return json::object();
}

double ReadNumber(const PipelineJson& pipeline,
                  const json& object,
                  std::string_view owner,
                  std::string_view key,
                  double fallback,
                  double min,
                  double max,
                  bool min_exclusive) {
  const std::string name(key);
  // The fallback is returned as it is, without a range check. A key that is present but null does
  // not count as absent and fails as not being a number.
  if (!object.is_object() || !object.contains(name)) return fallback;
  return CheckedNumber(pipeline, object[name], owner, Quoted(key), min, max, min_exclusive);
}

std::array<int, 2> ReadInputSize(const PipelineJson& pipeline,
                                 const json& transform,
                                 std::string_view owner,
                                 std::string_view key) {
  const std::string name(key);
  // Elements after the second are ignored, so [192, 256, 3] reads as 192 by 256.
  if (!transform.contains(name) || !transform[name].is_array() || transform[name].size() < 2) {
    Fail(pipeline, owner, Quoted(key), "must be a list of 2 numbers (width, height)");
  }
  std::array<int, 2> size{};
  for (size_t i = 0; i < 2; ++i) {
    const std::string element = ElementKey(key, i);
    const double value =
        CheckedNumber(pipeline, transform[name][i], owner, element, 1, kMaxInputSide, false);
    // The element is read as a double, so 640.0 is accepted and 640.5 is not. The range check has
    // already run, so the cast to int cannot overflow.
    if (value != std::floor(value)) Fail(pipeline, owner, element, "must be a whole number");
    size[i] = static_cast<int>(value);
  }
  return size;
}

std::array<double, 3> ReadTriple(const PipelineJson& pipeline,
                                 const json& object,
                                 std::string_view owner,
                                 std::string_view key,
                                 double min,
                                 double max,
                                 bool min_exclusive) {
  const std::string name(key);
  // As with the input size, a longer list passes and only its first three elements are read and
  // checked.
  if (!object.contains(name) || !object[name].is_array() || object[name].size() < 3) {
    Fail(pipeline, owner, Quoted(key), "must be a list of 3 numbers");
  }
  std::array<double, 3> values{};
  for (size_t i = 0; i < 3; ++i) {
    values[i] = CheckedNumber(
        pipeline, object[name][i], owner, ElementKey(key, i), min, max, min_exclusive);
  }
  return values;
}

}  // namespace quorvel
