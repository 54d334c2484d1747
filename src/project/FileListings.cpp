/*
 * Turns names into paths below a project folder and puts compositions in a fixed order; each path
 * function checks its name before joining it, so a refused name throws and yields no path.
 */
#include "project/FileListings.h"

#include "core/FileUtil.h"

#include <algorithm>
#include <stdexcept>

namespace quorvel {

std::filesystem::path ClipResultsDir(const std::filesystem::path& project,
                                     const std::string& name) {
  // The name becomes a whole path component with nothing appended, so IsEntryName would be too
  // loose here: it lets ".." through.
  if (!IsPlainFileName(name)) {
    throw std::invalid_argument("animation name is not a plain file name: " + name);
  }
  return project / "derived" / name;
}

bool IsEntryName(std::string_view name) {
  return name == "." || name == ".." || IsPlainFileName(name);
}

std::filesystem::path CompositionFilePath(const std::filesystem::path& project,
                                          const std::string& id) {
  // The extension is appended before the join, so even ".." only gives the entry "...json" inside
  // compositions/.
  if (!IsEntryName(id)) throw std::invalid_argument("composition id has a directory part: " + id);
  return project / "compositions" / (id + ".json");
}

std::filesystem::path PropFilePath(const std::filesystem::path& project, const std::string& name) {
  if (!IsEntryName(name)) throw std::invalid_argument("prop name has a directory part: " + name);
  return project / "props" / (name + ".fbx");
}

std::filesystem::path ProjectRigFile(const std::filesystem::path& project, const std::string& rig) {
  if (!IsPlainFileName(rig))
    throw std::invalid_argument("rig name is not a plain file name: " + rig);
  return project / "rigs" / (rig + ".fbx");
}

void SortCompositions(std::vector<std::shared_ptr<const CompositionDocument>>& documents) {
  std::stable_sort(documents.begin(),
                   documents.end(),
                   [](const std::shared_ptr<const CompositionDocument>& a,
                      const std::shared_ptr<const CompositionDocument>& b) {
                     // Every pointer must be non-null. Names compare by bytes, so "Zoo" comes
                     // before "apple"; the id decides only between equal names.
                     if (a->name != b->name) return a->name < b->name;
                     return a->id < b->id;
                   });
}

}  // namespace quorvel
