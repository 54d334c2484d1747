// Whether something of that name exists, for the project's looks at its own files.
#pragma once

#include <filesystem>
#include <system_error>

namespace quorvel {

// A status that cannot be read counts as missing.
inline bool PathExists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec) && !ec;
}

}  // namespace quorvel
