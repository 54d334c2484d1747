// Points the per-user folder of the test process at a temporary folder before any test runs, so
// that a project controller's settings.json never lands in the real one. The folder is fixed at
// its first use, so this must happen before the first controller. Including this header in any
// file of a test program registers it once for the whole program.
#pragma once

#include "core/Paths.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace quorvel::testing {

class UserFolderEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    folder_ = std::make_unique<TempDir>();
    ::setenv("APPDATA", folder_->path().string().c_str(), 1);
    ASSERT_EQ(AppDataDir(), folder_->path() / "quorvel");
  }
  void TearDown() override { folder_.reset(); }

 private:
  std::unique_ptr<TempDir> folder_;
};

// One registration per program, however many files include this header.
[[maybe_unused]] inline ::testing::Environment* const kUserFolderEnvironment =
    ::testing::AddGlobalTestEnvironment(new UserFolderEnvironment);

}  // namespace quorvel::testing
