// The listed files that the user brings into a project or builds there: imported animations
// (FBX clips in animations/), props (FBX meshes in props/) and compositions (JSON documents in
// compositions/). The project controller publishes each list as one shared constant value.
#pragma once

#include "compose/document/CompositionDocument.h"
#include "project/ResultStates.h"

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// The size of a file whose size cannot be read.
inline constexpr std::uint64_t kUnknownFileSize = std::numeric_limits<std::uint64_t>::max();

// One imported animation.
struct AnimationFileInfo {
  // The file name without its extension (UTF-8), and the FBX file.
  std::string name;
  std::filesystem::path path;
  std::uint64_t size_bytes = kUnknownFileSize;
  // <project>/derived/<name>.
  std::filesystem::path results_dir;
  // Ids of the characters that have an animation of this clip.
  std::vector<std::string> result_characters;
  // Those of the animations that are out of date.
  std::vector<OutdatedResult> outdated;
};

// One prop.
struct PropFileInfo {
  std::string name;
  std::filesystem::path path;
  std::uint64_t size_bytes = kUnknownFileSize;

  bool operator==(const PropFileInfo&) const = default;
};

// <project>/derived/<name>: the results of the imported clip `name`. Throws
// std::invalid_argument for a name that is not a plain file name ("...fbx" has the stem "..",
// which would name the project folder itself).
std::filesystem::path ClipResultsDir(const std::filesystem::path& project, const std::string& name);

// Whether a name can name one entry of a folder once an extension is appended: not empty and
// without a directory part (no '/', '\\' or NUL, no drive prefix). Looser than a plain file
// name: "." and ".." pass, since "..json" stays an entry of its folder. Deleting a composition or
// a prop asks only this.
bool IsEntryName(std::string_view name);

// <project>/compositions/<id>.json and <project>/props/<name>.fbx. Throw std::invalid_argument
// for a name that fails IsEntryName.
std::filesystem::path CompositionFilePath(const std::filesystem::path& project,
                                          const std::string& id);
std::filesystem::path PropFilePath(const std::filesystem::path& project, const std::string& name);

// <project>/rigs/<rig>.fbx. Throws std::invalid_argument for a rig name that is not a plain
// file name.
std::filesystem::path ProjectRigFile(const std::filesystem::path& project, const std::string& rig);

// The compositions of the project.
struct CompositionFiles {
  std::vector<std::shared_ptr<const CompositionDocument>> documents;
  // One line per composition file that failed to load.
  std::vector<std::string> problems;
  // The ids (file names without ".json") of the files that failed to load: a new composition
  // takes none of them, so that its save never replaces a file kept for mending.
  std::vector<std::string> unread_ids;
};

// Sorts compositions into their listed order: by name, then by id (UTF-8 bytes).
void SortCompositions(std::vector<std::shared_ptr<const CompositionDocument>>& documents);

}  // namespace quorvel
