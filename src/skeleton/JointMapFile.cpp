/*
 * Derives the joint-map path from a rig path, reads and writes that file as JSON, and overlays its
 * entries on the name-based guess. Loading starts from the guess, then lets saved entries replace,
 * add or remove keys. JSON library errors are rethrown as std::runtime_error with the path in the
 * text.
 */
#include "skeleton/JointMapFile.h"

#include "core/FileUtil.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace quorvel {

std::string JointMapPath(const std::string& rig_path) {
  std::filesystem::path path(rig_path);
  const std::string name = path.filename().string();
  // Only the last dot splits the name: "hero.v2.fbx" gives "hero.v2.bones.json", while ".hero"
  // keeps its leading dot and gives ".hero.bones.json".
  const std::size_t dot = name.rfind('.');
  const std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
  path.replace_filename(stem + ".bones.json");
  return path.string();
}

std::optional<JointMap> ReadJointMap(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  try {
    const nlohmann::json doc = nlohmann::json::parse(in);
    const nlohmann::json& format = doc.at("format");
    if (!format.is_string() || format.get_ref<const std::string&>() != kJointMapFormat) {
      throw std::runtime_error("not a joint map: " + path);
    }
    const nlohmann::json& joints = doc.at("joints");
    JointMap map;
    // A null "joints" gives an empty map rather than no value; in LoadJointMap both leave the
    // guess unchanged.
    if (joints.is_null()) return map;
    // Anything but an object (an array, a string, a number) is the JSON layer's type error.
    for (const auto& [key, value] : joints.get<std::map<std::string, nlohmann::json>>()) {
      if (value.is_null()) {
        map.emplace(key, std::nullopt);
      } else {
        map.emplace(key, value.get<std::string>());
      }
    }
    return map;
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error("cannot read " + path + ": " + e.what());
  }
}

void WriteJointMap(const std::string& path, const JointMap& map) {
  nlohmann::json joints = nlohmann::json::object();
  for (const auto& [key, value] : map) {
    joints[key] = value ? nlohmann::json(*value) : nlohmann::json(nullptr);
  }
  nlohmann::json doc = nlohmann::json::object();
  doc["format"] = kJointMapFormat;
  doc["joints"] = std::move(joints);
  std::string text;
  try {
    // The whole text is built before the file is touched, so a failed dump leaves the old file as
    // it was.
    text = doc.dump(2) + "\n";
  } catch (const nlohmann::json::exception& e) {  // a name that is not valid UTF-8
    throw std::runtime_error("cannot write " + path + ": " + e.what());
  }
  WriteFileAtomic(path, text);
}

ResolvedJointMap LoadJointMap(const std::string& rig_path, const Skeleton& rig) {
  ResolvedJointMap result = GuessJointMap(rig);
  const std::optional<JointMap> saved = ReadJointMap(JointMapPath(rig_path));
  if (!saved) return result;
  for (const auto& [key, value] : *saved) {
    if (value) {
      // The name is copied without a lookup in the rig, and a key the guess lacks is added.
      result[key] = *value;
    } else {
      result.erase(key);
    }
  }
  return result;
}

}  // namespace quorvel
