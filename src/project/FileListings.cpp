#include "project/FileListings.h"

#include "core/FileUtil.h"

#include <stdexcept>

namespace quorvel {

std::filesystem::path ClipResultsDir(const std::filesystem::path& project,
                                     const std::string& name) {
  if (!IsPlainFileName(name)) {
    throw std::invalid_argument("animation name is not a plain file name: " + name);
  }
  return project / "derived" / name;
}

}  // namespace quorvel
