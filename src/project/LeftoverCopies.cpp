#include "project/LeftoverCopies.h"

#include "core/Log.h"

#include <array>
#include <string>
#include <string_view>
#include <system_error>

namespace quorvel {

namespace fs = std::filesystem;

namespace {

// A folder of the project and the endings of the temporaries our writers make in it: the
// temporary of a file "<name><ending without .tmp>".
struct TemporaryPlace {
  const char* folder;
  std::array<std::string_view, 2> endings;
};

constexpr std::array<TemporaryPlace, 6> kPlaces = {{
    {"actors", {".json.tmp", ""}},
    {"characters", {".json.tmp", ""}},
    {"compositions", {".json.tmp", ""}},
    {"animations", {".fbx.tmp", ""}},
    {"props", {".fbx.tmp", ""}},
    {"rigs", {".fbx.tmp", ".bones.json.tmp"}},
}};

constexpr std::array<std::string_view, 2> kProjectFiles = {"config.json.tmp", "cameras.json.tmp"};

// Whether `name` is "<something><ending>" for one of the endings.
bool EndsInOneOf(std::string_view name, const std::array<std::string_view, 2>& endings) {
  for (const std::string_view ending : endings) {
    if (!ending.empty() && name.size() > ending.size() && name.ends_with(ending)) return true;
  }
  return false;
}

bool IsRegularFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(fs::symlink_status(path, error));
}

// Whether `path` is a folder itself, not a link to one: a folder of the project linked to a
// folder elsewhere (another project's actors/, say) holds temporaries of saves this project
// does not own, some of them maybe running, so it is not walked into.
bool IsFolderNotLink(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(fs::symlink_status(path, error));
}

void Remove(const fs::path& file,
            const std::function<bool(const std::string& file)>& under_way,
            std::vector<fs::path>& removed) {
  // "<file>.tmp" of a write that runs: the file it is to become.
  if (under_way && under_way(fs::path(file).replace_extension().string())) return;
  std::error_code error;
  if (fs::remove(file, error)) {
    LogLine(kLogInfo) << "[ProjectController] removed the leftover temporary file "
                      << file.string();
    removed.push_back(file);
  } else if (error) {
    LogLine(kLogWarning) << "[ProjectController] cannot remove the leftover temporary file "
                         << file.string() << ": " << error.message();
  }
}

}  // namespace

std::vector<fs::path> RemoveLeftoverCopies(
    const fs::path& project, const std::function<bool(const std::string& file)>& under_way) {
  std::vector<fs::path> removed;
  for (const std::string_view name : kProjectFiles) {
    const fs::path file = project / name;
    if (IsRegularFile(file)) Remove(file, under_way, removed);
  }
  for (const TemporaryPlace& place : kPlaces) {
    const fs::path folder = project / place.folder;
    if (!IsFolderNotLink(folder)) continue;
    std::error_code error;
    fs::directory_iterator entry(folder, error);
    // Gathered first: removing while the folder is read could skip an entry.
    std::vector<fs::path> found;
    for (const fs::directory_iterator end; !error && entry != end; entry.increment(error)) {
      const fs::path& path = entry->path();
      if (EndsInOneOf(path.filename().string(), place.endings) && IsRegularFile(path)) {
        found.push_back(path);
      }
    }
    for (const fs::path& file : found) Remove(file, under_way, removed);
  }
  return removed;
}

}  // namespace quorvel
