#include "takes/TakeLayout.h"

#include "core/FileUtil.h"
#include "takes/TakeNames.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>

namespace quorvel {

namespace fs = std::filesystem;

namespace {

// Removes a file or folder tree; a missing path is no error.
void RemoveTree(const fs::path& path) {
  std::error_code ec;
  if (fs::remove(path, ec)) return;
  if (!ec || ec == std::errc::no_such_file_or_directory) return;
  fs::remove_all(path);  // a folder that is not empty; throws "remove_all" with the path
}

void RemoveFile(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    throw fs::filesystem_error("remove", path, ec);
  }
}

}  // namespace

fs::path TakeOfflineDir(const fs::path& dir) { return dir / "offline"; }

fs::path TakeActorResultsDir(const fs::path& dir) { return TakeOfflineDir(dir) / "actor"; }

fs::path TakeCharacterResultsDir(const fs::path& dir, const std::string& character_id) {
  if (character_id.empty()) return TakeOfflineDir(dir) / "characters" / "default";
  if (!IsPlainFileName(character_id)) {
    throw std::invalid_argument("character id is not a plain file name: " + character_id);
  }
  return TakeOfflineDir(dir) / "characters" / fs::path(character_id);
}

std::vector<std::string> ListTakeCharacterResults(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(TakeOfflineDir(dir) / "characters", ec);
  if (ec) return names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code exists_ec;
    if (fs::exists(it->path() / "animation.json", exists_ec)) {
      names.push_back(it->path().filename().string());
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool HasOfflineAnimation(const fs::path& dir) {
  std::error_code ec;
  return fs::exists(TakeOfflineDir(dir) / "animation.json", ec);
}

void DeleteTakeCharacterResults(const fs::path& dir,
                                const std::string& character_id,
                                bool also_older_layout) {
  RemoveTree(TakeCharacterResultsDir(dir, character_id));
  if (!also_older_layout) return;
  RemoveFile(TakeOfflineDir(dir) / "animation.json");
  RemoveFile(TakeOfflineDir(dir) / "animation.jsonl");
}

void DeleteTakeResults(const fs::path& dir) { RemoveTree(TakeOfflineDir(dir)); }

std::string NextTakeNameInFolder(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (!ec) {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      // status() throws "directory_entry::status" except for a missing entry or an unknown kind.
      if (it->is_directory()) names.push_back(it->path().filename().string());
    }
  }
  return NextTakeName(names);
}

std::string TakeCalibrationFileName(std::size_t actor_index) {
  if (actor_index == 0) return "calibration.json";
  return "calibration_" + std::to_string(actor_index + 1) + ".json";
}

}  // namespace quorvel
