// Every reader and writer of a file in the config folder refuses to run before the folder is
// set, and writes nothing (a relative path would land in the working directory).
#include "core/ActorProfile.h"
#include "core/AppConfig.h"
#include "core/CameraData.h"
#include "core/Paths.h"
#include "support/CaseLabel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>

namespace quorvel {
namespace {

struct FolderCase {
  const char* label;
  std::function<void()> use;
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.label; }

// Exit code 0 when the call threw exactly the config-folder error and the working directory
// stayed empty.
int RunWithoutConfigFolder(const std::function<void()>& use) {
  const std::filesystem::path work =
      std::filesystem::temp_directory_path() / ("quorvel-no-config-" + std::to_string(::getpid()));
  std::filesystem::create_directories(work);
  std::filesystem::current_path(work);
  int code = 1;
  try {
    use();
  } catch (const std::exception& e) {
    if (std::string(e.what()) == "config dir not set; call SetConfigDir() before loading configs") {
      code = 0;
    }
  }
  if (!ConfigDir().empty() || !std::filesystem::is_empty(work)) code = 2;
  std::filesystem::current_path("/");
  std::filesystem::remove_all(work);
  return code;
}

class ConfigFolderNotSetTest : public ::testing::TestWithParam<FolderCase> {};

TEST_P(ConfigFolderNotSetTest, ThrowsAndWritesNothing) {
  // A fresh process: the config folder is process-wide and cannot be unset once set.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(RunWithoutConfigFolder(GetParam().use)), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(
    Operations,
    ConfigFolderNotSetTest,
    ::testing::Values(FolderCase{"LoadAppConfig", [] { LoadAppConfig(); }},
                      FolderCase{"SaveAppConfig", [] { SaveAppConfig(AppConfig{}); }},
                      FolderCase{"LoadCameraConfigs", [] { LoadCameraConfigs(); }},
                      FolderCase{"SaveCameraConfigs", [] { SaveCameraConfigs(CameraConfig{}); }},
                      FolderCase{"LoadActorProfiles", [] { LoadActorProfiles(nullptr); }},
                      FolderCase{"SaveActorProfile",
                                 [] {
                                   ActorProfile p;
                                   p.id = "a";
                                   SaveActorProfile(p);
                                 }},
                      FolderCase{"ActorProfilePath", [] { ActorProfilePath("a"); }},
                      FolderCase{"DeleteActorProfileFile", [] { DeleteActorProfileFile("a"); }}),
    testing::CaseLabel());

}  // namespace
}  // namespace quorvel
