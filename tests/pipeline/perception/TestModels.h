// Model folders for the perception tests: copies of the small test networks with a
// pipeline.json changed for one case.
#pragma once

#include "support/SyntheticPeople.h"
#include "support/TempDir.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

namespace quorvel::testing {

// Copies test network `name` into `dir`/`name`, lets `edit` change its pipeline.json, and
// returns the new folder.
inline std::string EditedModelFolder(const TempDir& dir,
                                     const std::string& name,
                                     const std::function<void(nlohmann::json&)>& edit) {
  const std::filesystem::path from = TestModelsDir() / name;
  const std::filesystem::path to = dir.path() / name;
  std::filesystem::create_directories(to);
  std::filesystem::copy_file(from / "end2end.onnx", to / "end2end.onnx");
  nlohmann::json pipeline = nlohmann::json::parse(std::ifstream(from / "pipeline.json"));
  edit(pipeline);
  std::ofstream(to / "pipeline.json") << pipeline.dump(2);
  return to.string();
}

// The first transform of `type` in a pipeline.json document, for editing.
inline nlohmann::json& TransformOf(nlohmann::json& pipeline, const std::string& type) {
  for (nlohmann::json& task : pipeline["pipeline"]["tasks"]) {
    if (!task.contains("transforms")) continue;
    for (nlohmann::json& transform : task["transforms"]) {
      if (transform.value("type", "") == type) return transform;
    }
  }
  throw std::runtime_error("test pipeline.json has no " + type);
}

// The "params" of the "postprocess" task, for editing.
inline nlohmann::json& PostprocessOf(nlohmann::json& pipeline) {
  for (nlohmann::json& task : pipeline["pipeline"]["tasks"]) {
    if (task.value("name", "") == "postprocess") return task["params"];
  }
  throw std::runtime_error("test pipeline.json has no postprocess task");
}

}  // namespace quorvel::testing
