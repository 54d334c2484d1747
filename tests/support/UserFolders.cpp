#include "support/UserFolders.h"

#include "core/Paths.h"
#include "support/TempDir.h"

#include <memory>
#include <unistd.h>

namespace quorvel::testing {
namespace {

// A fresh folder named as the per-user folders for as long as it lives; the names return to
// what they were when it goes (the listener then fixes the process's per-user folder anew).
class ScopedUserFolders {
 public:
  ScopedUserFolders()
      : config_("APPDATA", (folder_ / "config").string()),
        data_("XDG_DATA_HOME", (folder_ / "data").string()) {
    RecomputeAppDataDir();
  }
  ~ScopedUserFolders() = default;
  ScopedUserFolders(const ScopedUserFolders&) = delete;
  ScopedUserFolders& operator=(const ScopedUserFolders&) = delete;

 private:
  TempDir folder_;  // declared first: removed after the names are restored
  ScopedEnv config_;
  ScopedEnv data_;
};

class UserFolderListener : public ::testing::EmptyTestEventListener {
 public:
  UserFolderListener() : owner_(getpid()) {}
  ~UserFolderListener() override {
    // A death test's forked child that ends with std::exit destroys the listeners too: the
    // folders are its parent's, still in use, and stay.
    if (getpid() != owner_) {
      static_cast<void>(program_.release());
      static_cast<void>(test_.release());
    }
  }
  UserFolderListener(const UserFolderListener&) = delete;
  UserFolderListener& operator=(const UserFolderListener&) = delete;

  void OnTestProgramStart(const ::testing::UnitTest&) override {
    program_ = std::make_unique<ScopedUserFolders>();
  }
  void OnTestStart(const ::testing::TestInfo&) override {
    test_ = std::make_unique<ScopedUserFolders>();
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    test_.reset();
    RecomputeAppDataDir();  // the program's again, for suites' set-up and tear-down
  }
  void OnTestProgramEnd(const ::testing::UnitTest&) override {
    program_.reset();
    RecomputeAppDataDir();
  }

 private:
  const pid_t owner_;
  std::unique_ptr<ScopedUserFolders> program_;
  std::unique_ptr<ScopedUserFolders> test_;
};

}  // namespace

void InstallUserFolders() {
  ::testing::UnitTest::GetInstance()->listeners().Append(new UserFolderListener);
}

}  // namespace quorvel::testing
