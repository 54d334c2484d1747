// The name a folder is shown by: its last path component, also when the path ends in a
// separator.
//
// Thread safety: a pure function.
#pragma once

#include <filesystem>
#include <string>

namespace quorvel {

std::string FolderName(const std::filesystem::path& folder);

}  // namespace quorvel
