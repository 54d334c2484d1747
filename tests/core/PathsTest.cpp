/*
 * Checks how the per-user folders, resource paths and the config folder are worked out. The two
 * folder tables set environment variables for one case, call the Compute function and compare it
 * with the expected path, with the working directory filled in where the case asks for it. The
 * config folder is process-wide state, so its test runs in a child process and reports through the
 * exit code. The last test also uses a child, to see what exit-time clean-up does to the parent's
 * folder.
 */
#include "core/Paths.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

namespace quorvel {
namespace {

using Env = std::optional<std::string>;

struct AppDataCase {
  const char* label;
  // Unset and empty are separate inputs: an empty HOME gives a relative path, a missing one the
  // working directory.
  Env appdata;
  Env xdg;
  Env home;
  std::string expected;  // "<cwd>" stands for the working directory
};

// GoogleTest finds this by argument-dependent lookup and prints the label instead of the raw
// struct.
void PrintTo(const AppDataCase& c, std::ostream* os) { *os << c.label; }

class AppDataDirTest : public ::testing::TestWithParam<AppDataCase> {};

TEST_P(AppDataDirTest, FollowsTheEnvironmentInOrder) {
  const AppDataCase& c = GetParam();
  // All three variables are set in every case, so values from the machine running the tests cannot
  // decide the result. The objects are named so that they live until after ComputeAppDataDir() is
  // called.
  testing::ScopedEnv appdata("APPDATA", c.appdata);
  testing::ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
  testing::ScopedEnv home("HOME", c.home);
  std::string expected = c.expected;
  // rfind with position 0 tests for a prefix, and 5 is the length of "<cwd>". In /w,
  // "<cwd>/.config/quorvel" becomes "/w/.config/quorvel".
  if (expected.rfind("<cwd>", 0) == 0) {
    expected = std::filesystem::current_path().string() + expected.substr(5);
  }
  EXPECT_EQ(ComputeAppDataDir(), std::filesystem::path(expected));
}

// The order is APPDATA, XDG_CONFIG_HOME, HOME. An empty value is passed over for the first two but
// counts for HOME, and .config is added only on the HOME and working directory routes.
INSTANTIATE_TEST_SUITE_P(
    Environment,
    AppDataDirTest,
    ::testing::Values(
        AppDataCase{"AppDataFirst", "/a", "/x", "/h", "/a/quorvel"},
        AppDataCase{"EmptyAppDataSkipped", "", "/x", "/h", "/x/quorvel"},
        AppDataCase{"XdgWithoutDotConfig", std::nullopt, "/x", "/h", "/x/quorvel"},
        AppDataCase{"HomeWithDotConfig", std::nullopt, "", "/h", "/h/.config/quorvel"},
        AppDataCase{"EmptyHomeIsRelative", std::nullopt, std::nullopt, "", ".config/quorvel"},
        AppDataCase{
            "NoHomeUsesWorkingDir", "", std::nullopt, std::nullopt, "<cwd>/.config/quorvel"}),
    [](const auto& info) { return std::string(info.param.label); });

struct UserDataCase {
  const char* label;
  Env xdg_data;
  Env home;
  std::string expected;  // "<cwd>" stands for the working directory
};

void PrintTo(const UserDataCase& c, std::ostream* os) { *os << c.label; }

class UserDataDirTest : public ::testing::TestWithParam<UserDataCase> {};

// The default project's home: the per-user data folder, never the executable's.
TEST_P(UserDataDirTest, FollowsTheEnvironmentInOrder) {
  const UserDataCase& c = GetParam();
  testing::ScopedEnv xdg("XDG_DATA_HOME", c.xdg_data);
  testing::ScopedEnv home("HOME", c.home);
  std::string expected = c.expected;
  if (expected.rfind("<cwd>", 0) == 0) {
    expected = std::filesystem::current_path().string() + expected.substr(5);
  }
  EXPECT_EQ(ComputeUserDataDir(), std::filesystem::path(expected));
}

// XDG_DATA_HOME takes the application folder directly, while the HOME and working directory routes
// add .local/share first.
INSTANTIATE_TEST_SUITE_P(
    Environment,
    UserDataDirTest,
    ::testing::Values(
        UserDataCase{"XdgDataHomeFirst", "/d", "/h", "/d/quorvel"},
        UserDataCase{"EmptyXdgSkipped", "", "/h", "/h/.local/share/quorvel"},
        UserDataCase{"HomeWithLocalShare", std::nullopt, "/h", "/h/.local/share/quorvel"},
        UserDataCase{"EmptyHomeIsRelative", std::nullopt, "", ".local/share/quorvel"},
        UserDataCase{
            "NoHomeUsesWorkingDir", std::nullopt, std::nullopt, "<cwd>/.local/share/quorvel"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ResolveResourcePathTest, RelativeGoesUnderTheExecutableAndAbsoluteStays) {
  // Paths compare element by element without resolving dots, so these hold only if the result has
  // been normalized.
  EXPECT_EQ(ResolveResourcePath("models/./x"), ExecutableDir() / "models" / "x");
  EXPECT_EQ(ResolveResourcePath("/opt/a/../b"), std::filesystem::path("/opt/b"));
}

// The config folder is process-wide, so these run in a child process.
TEST(ConfigDirTest, UnsetFolderThrowsThenRelativeFolderIsMadeAbsolute) {
  // This style runs the test binary again for the child, so a config folder set earlier in the
  // parent process is not carried over.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        try {
          RequireConfigDir();
          // The codes 2, 3 and 4 tell apart no exception, a wrong message and a wrong folder.
          std::_Exit(2);
        } catch (const std::runtime_error& e) {
          if (std::string(e.what()) !=
              "config dir not set; call SetConfigDir() before loading configs") {
            std::_Exit(3);
          }
        }
        SetConfigDir("a/b/../c");
        std::_Exit(RequireConfigDir() == std::filesystem::current_path() / "a" / "c" ? 0 : 4);
      },
      ::testing::ExitedWithCode(0),
      "");
}

// Each test's own per-user folder outlives a forked child that ends with std::exit: the child
// runs the process's exit-time clean-up, which must leave its parent's folders alone.
TEST(UserFoldersTest, AChildThatExitsLeavesTheTestsFolderInPlace) {
  GTEST_FLAG_SET(death_test_style, "fast");
  // Two levels up from a path such as /h/.config/quorvel is /h.
  const std::filesystem::path folder = AppDataDir().parent_path().parent_path();
  ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
  // std::exit runs static destructors and atexit handlers, which std::_Exit would skip, leaving
  // nothing to test.
  EXPECT_EXIT(std::exit(0), ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
}

}  // namespace
}  // namespace quorvel
