// What a folder holds, for tests that check that files kept their bytes.
#pragma once

#include "support/TempDir.h"

#include <filesystem>
#include <map>
#include <string>

namespace quorvel::testing {

// Every regular file below `root` with its bytes, by path.
inline std::map<std::string, std::string> FileBytes(const std::filesystem::path& root) {
  std::map<std::string, std::string> files;
  for (const std::filesystem::directory_entry& entry :
       std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files[entry.path().string()] = ReadFile(entry.path());
  }
  return files;
}

}  // namespace quorvel::testing
