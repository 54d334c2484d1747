#include "app/QuorvelApp.h"
#include "support/TempDir.h"
#include "support/ThreadCount.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::ThreadCount;
using testing::WaitForThreadCount;
using testing::WriteFile;

// An installation: the executable's folder with the built-in rig and a sample take.
class QuorvelAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(exe_ / "template");
    fs::copy_file(QUORVEL_TEMPLATE_RIG, exe_ / "template" / "Quor.fbx");
    WriteFile(exe_ / "sample" / "takes" / "T001" / "take.json", "{}");
    WriteFile(exe_ / "sample" / "actors" / "a1.json", "{}");
  }

  TempDir install_;
  fs::path exe_ = install_ / "bin";
  fs::path data_ = install_ / "data";
  // The user's data in this test's folder, not in the tester's own.
  ScopedEnv data_home_{"XDG_DATA_HOME", data_.string()};
};

TEST_F(QuorvelAppTest, ConstructionStartsOnlyTheProjectThreadAndTheTaskWorker) {
  const std::size_t before = ThreadCount();
  {
    QuorvelApp app(exe_);
    // The project thread's rescans run aside from its first ticks on, and a thread of work run
    // aside counts until it has named itself: the count is awaited, not read once.
    EXPECT_EQ(WaitForThreadCount(before + 2), before + 2);
    // The default project in the per-user data folder, seeded from the sample; nothing of the
    // user's beside the executable.
    const fs::path project = data_ / "quorvel" / "project";
    EXPECT_TRUE(fs::is_regular_file(project / "takes" / "T001" / "take.json"));
    EXPECT_TRUE(fs::is_regular_file(project / "actors" / "a1.json"));
    EXPECT_FALSE(fs::exists(exe_ / "project"));
  }
  EXPECT_EQ(WaitForThreadCount(before), before);
}

TEST_F(QuorvelAppTest, AWindowThatCannotOpenThrowsAndEveryThreadIsStillJoined) {
  // Mesa then refuses the context the window asks for.
  ScopedEnv gl("MESA_GL_VERSION_OVERRIDE", "2.1");
  const std::size_t before = ThreadCount();
  {
    auto app = std::make_unique<QuorvelApp>(exe_);
    // Awaited, as above: a rescan's thread may not have named itself yet.
    EXPECT_EQ(WaitForThreadCount(before + 2), before + 2);
    try {
      app->Run();
      ADD_FAILURE() << "Run returned";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(),
                   "the window could not be opened: the graphics driver needs OpenGL 3.3 or newer");
    }
  }
  EXPECT_EQ(WaitForThreadCount(before), before);
}

}  // namespace
}  // namespace quorvel
