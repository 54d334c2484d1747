#include "app/FolderName.h"

namespace quorvel {

std::string FolderName(const std::filesystem::path& folder) {
  // A path written with a trailing separator has an empty last component; its name is the one
  // before.
  if (folder.filename().empty()) return folder.parent_path().filename().string();
  return folder.filename().string();
}

}  // namespace quorvel
