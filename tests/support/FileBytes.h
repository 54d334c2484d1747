// What a folder holds, for tests that check that files kept their bytes.
#pragma once

#include "support/TempDir.h"

#include <filesystem>
#include <map>
#include <string>

namespace quorvel::testing {

// Whether FileBytes lists the folders below its root too.
enum class Folders {
  kLeftOut,
  // Each as its path and a "/", with no bytes: for tests that see that no folder was made or
  // removed, where an empty folder and an empty file must differ.
  kListed,
};

// Every regular file below `root` with its bytes, by path; with Folders::kListed, every folder
// below it too.
inline std::map<std::string, std::string> FileBytes(const std::filesystem::path& root,
                                                    Folders folders = Folders::kLeftOut) {
  std::map<std::string, std::string> files;
  for (const std::filesystem::directory_entry& entry :
       std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      files[entry.path().string()] = ReadFile(entry.path());
    } else if (folders == Folders::kListed && entry.is_directory()) {
      files[entry.path().string() + "/"] = "";
    }
  }
  return files;
}

}  // namespace quorvel::testing
