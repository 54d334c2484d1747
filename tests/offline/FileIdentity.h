// Whether two paths are the same file: the results carried into new results are hard links, so
// their inode numbers equal those of the files they came from.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace quorvel::testing {

inline ino_t Inode(const std::filesystem::path& path) {
  struct stat s {};
  EXPECT_EQ(::stat(path.c_str(), &s), 0) << path;
  return s.st_ino;
}

}  // namespace quorvel::testing
