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

// Marks the take of a results folder changed when the scope ends, also by a throw: a delete
// that failed part-way changed the folders too.
class MarkedOnLeaving {
 public:
  explicit MarkedOnLeaving(const fs::path& dir) : dir_(dir) {}
  ~MarkedOnLeaving() { MarkTakeChanged(dir_); }
  MarkedOnLeaving(const MarkedOnLeaving&) = delete;
  MarkedOnLeaving& operator=(const MarkedOnLeaving&) = delete;

 private:
  const fs::path& dir_;
};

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

void MarkTakeChanged(const fs::path& path) {
  // The results folder: the parent of the nearest "offline" among the path and the two folders
  // above it (dir/offline/characters/<id> is the deepest a writer names).
  fs::path results = path;
  fs::path look = path;
  for (int level = 0; level < 3 && look.has_relative_path(); ++level) {
    if (look.filename() == "offline") {
      results = look.parent_path();
      break;
    }
    look = look.parent_path();
  }
  std::error_code ignored;
  fs::last_write_time(OwnerOfResults(results), fs::file_time_type::clock::now(), ignored);
}

void DeleteTakeCharacterResults(const fs::path& dir,
                                const std::string& character_id,
                                bool also_older_layout) {
  const MarkedOnLeaving mark(dir);
  RemoveTree(TakeCharacterResultsDir(dir, character_id));
  if (!also_older_layout) return;
  RemoveFile(TakeOfflineDir(dir) / "animation.json");
  RemoveFile(TakeOfflineDir(dir) / "animation.jsonl");
}

void DeleteTakeResults(const fs::path& dir) {
  const MarkedOnLeaving mark(dir);
  RemoveTree(TakeOfflineDir(dir));
}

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
