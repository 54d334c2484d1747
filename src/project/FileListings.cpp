#include "project/FileListings.h"

#include "core/FileUtil.h"

#include <algorithm>
#include <stdexcept>

namespace quorvel {

std::filesystem::path ClipResultsDir(const std::filesystem::path& project,
                                     const std::string& name) {
  if (!IsPlainFileName(name)) {
    throw std::invalid_argument("animation name is not a plain file name: " + name);
  }
  return project / "derived" / name;
}

void SortCompositions(std::vector<std::shared_ptr<const CompositionDocument>>& documents) {
  std::stable_sort(documents.begin(),
                   documents.end(),
                   [](const std::shared_ptr<const CompositionDocument>& a,
                      const std::shared_ptr<const CompositionDocument>& b) {
                     if (a->name != b->name) return a->name < b->name;
                     return a->id < b->id;
                   });
}

}  // namespace quorvel
