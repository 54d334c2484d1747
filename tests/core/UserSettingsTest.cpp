/*
 * Checks how user settings are loaded from and saved to a JSON file, using real files below a
 * temporary folder. Loading falls back to defaults when the file is absent or is not valid JSON,
 * and it filters the recent projects by what exists on disk; the plain read leaves that list as
 * written. Saving reports a failure through the log instead of throwing, which the tests see by
 * capturing the log lines. The last table feeds whole file contents to the loader and checks that
 * the file stays as it was.
 */
#include "ConfigTesting.h"
#include "core/UserSettings.h"
#include "support/CaseLabel.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using testing::ReadFile;
using testing::Thrown;
using testing::WriteFile;

class UserSettingsTest : public ::testing::Test {
 protected:
  // Only names the path. The quorvel folder is not created here, so a first save has to create it.
  std::filesystem::path File() const { return dir_ / "quorvel/settings.json"; }
  // Makes the folder exist, since loading drops recent projects that do not, and returns its path
  // as the string to be listed and compared.
  std::string Folder(const std::string& name) const {
    std::filesystem::create_directories(dir_ / name);
    return (dir_ / name).string();
  }
  testing::TempDir dir_;
};

TEST_F(UserSettingsTest, NoFileGivesTheDefaults) {
  const UserSettings settings = LoadUserSettings(File());
  EXPECT_EQ(settings.language, "en");
  EXPECT_EQ(settings.theme, "dark");
  EXPECT_EQ(settings.last_project, "");
  EXPECT_TRUE(settings.recent_projects.empty());
  EXPECT_TRUE(settings.pause_tasks_while_recording);
}

TEST_F(UserSettingsTest, SaveWritesTheKeysInOrderAndCreatesTheFolder) {
  UserSettings settings;
  settings.language = "de";
  settings.last_project = "/home/me/Proj\xc3\xa9";
  settings.recent_projects = {"/a", "/b"};
  settings.pause_tasks_while_recording = false;
  SaveUserSettings(settings, File());
  // Compares the exact bytes: keys in alphabetical order, two spaces of indentation, UTF-8 left
  // unescaped and a newline at the end.
  EXPECT_EQ(ReadFile(File()),
            "{\n"
            "  \"language\": \"de\",\n"
            "  \"last_project\": \"/home/me/Proj\xc3\xa9\",\n"
            "  \"pause_tasks_while_recording\": false,\n"
            "  \"recent_projects\": [\n"
            "    \"/a\",\n"
            "    \"/b\"\n"
            "  ],\n"
            "  \"theme\": \"dark\"\n"
            "}\n");
}

TEST_F(UserSettingsTest, SavedSettingsLoadBackEqual) {
  UserSettings settings;
  settings.language = "ja";
  settings.theme = "light";
  // This path need not exist: last_project is not checked against the disk, unlike the recent
  // projects, which need real folders here to survive the load.
  settings.last_project = "/gone/but/kept";
  settings.recent_projects = {Folder("p1"), Folder("p2")};
  settings.pause_tasks_while_recording = false;
  SaveUserSettings(settings, File());
  EXPECT_EQ(LoadUserSettings(File()), settings);
}

// The file lists p0, plain-file, p1, p2, missing, p3, p4, an empty entry and p5 to p9. Filtering
// comes first, so p0 to p7 remain and p8 and p9 are cut. Cutting to eight entries before filtering
// would leave only p0 to p4.
TEST_F(UserSettingsTest, RecentProjectsKeepTheFirstEightExistingFolders) {
  std::vector<std::string> listed;
  for (int i = 0; i < 10; ++i) {
    listed.push_back(Folder("p" + std::to_string(i)));
    if (i == 2) listed.push_back((dir_ / "missing").string());
    if (i == 4) listed.push_back("");
  }
  WriteFile(dir_ / "plain-file", "x");
  // An existing path that is not a folder must be dropped as well.
  listed.insert(listed.begin() + 1, (dir_ / "plain-file").string());
  WriteFile(File(), nlohmann::json({{"recent_projects", listed}}).dump());
  std::vector<std::string> expected;
  for (int i = 0; i < 8; ++i) expected.push_back((dir_ / ("p" + std::to_string(i))).string());
  EXPECT_EQ(LoadUserSettings(File()).recent_projects, expected);
}

// The start-up looks at the recent folders itself, within a bound: reading must not look at
// them, nor cut the list before the gone ones have left it.
TEST_F(UserSettingsTest, ReadingKeepsTheRecentProjectsAsWritten) {
  std::vector<std::string> listed = {(dir_ / "missing").string(), ""};
  for (int i = 0; i < 9; ++i) listed.push_back(Folder("p" + std::to_string(i)));
  WriteFile(File(), nlohmann::json({{"recent_projects", listed}}).dump());
  // All eleven entries come back, the missing and the empty one included.
  EXPECT_EQ(ReadUserSettings(File()).recent_projects, listed);
}

// The answers of a look made beforehand decide: the gone entries leave before the list is cut,
// and each entry is asked about once, in list order.
TEST(KeepRecentProjectsTest, DropsTheRefusedAndTheEmptyThenKeepsTheFirstEight) {
  std::vector<std::string> recent = {"/gone", ""};
  std::vector<std::string> existing;
  for (int i = 0; i < 9; ++i) existing.push_back("/p" + std::to_string(i));
  recent.insert(recent.end(), existing.begin(), existing.end());
  std::vector<std::string> asked;
  // Records each question, so the test sees the calls as well as the result. The list is changed
  // in place.
  KeepRecentProjects(recent, [&](const std::string& folder) {
    asked.push_back(folder);
    return folder != "/gone";
  });
  std::vector<std::string> expected_asked = {"/gone"};
  // All nine existing folders are asked about although eight are kept, so the look does not stop
  // once the list is full. The empty entry is dropped without a question.
  expected_asked.insert(expected_asked.end(), existing.begin(), existing.end());
  EXPECT_EQ(asked, expected_asked);
  EXPECT_EQ(recent, std::vector<std::string>(existing.begin(), existing.begin() + 8));
}

// Loading keeps known keys only, and saving writes the file from the loaded settings alone, so
// window has no way back.
TEST_F(UserSettingsTest, ExtraKeyIsGoneAfterTheNextSave) {
  WriteFile(File(), R"({"theme": "light", "window": {"w": 3}})");
  const UserSettings settings = LoadUserSettings(File());
  EXPECT_EQ(settings.theme, "light");
  SaveUserSettings(settings, File());
  EXPECT_FALSE(nlohmann::json::parse(ReadFile(File())).contains("window"));
}

TEST_F(UserSettingsTest, FailedSaveIsLoggedAndKeepsTheOldFile) {
  // Has to exist before the save, or the line would not be captured.
  testing::LogCapture log;
  // The settings folder is a regular file, so nothing can be written below it.
  WriteFile(dir_ / "quorvel", "not a folder");
  SaveUserSettings(UserSettings{}, File());
  // Comparing the whole list also shows that the failure is logged just once. The text after the
  // path is the system's message for a path that runs through a regular file.
  EXPECT_EQ(log.Lines(),
            std::vector<std::string>{"error|Error saving user settings: cannot write " +
                                     File().string() + ": Not a directory"});
  EXPECT_EQ(ReadFile(dir_ / "quorvel"), "not a folder");
}

TEST_F(UserSettingsTest, InvalidUtf8IsLoggedNotThrown) {
  testing::LogCapture log;
  // A good save first, so that there is old content which the failed one could damage.
  SaveUserSettings(UserSettings{}, File());
  const std::string before = ReadFile(File());
  UserSettings settings;
  // The first byte of a two-byte UTF-8 sequence without its second; the JSON library refuses to
  // write it.
  settings.theme = "\xc3";
  SaveUserSettings(settings, File());
  // Stops the test here when the count is wrong, because the next line indexes the first entry. A
  // count of one also shows that the good save logged nothing.
  ASSERT_EQ(log.Lines().size(), 1u);
  // A prefix test: rfind from position 0 can match only at the start. The rest is left open
  // because its wording comes from the library.
  EXPECT_EQ(log.Lines()[0].rfind("error|Error saving user settings: ", 0), 0u);
  EXPECT_EQ(ReadFile(File()), before);
}

// Each row is one settings.json content.
class UserSettingsLoadTest : public UserSettingsTest,
                             public ::testing::WithParamInterface<ReadCase<UserSettings>> {};

TEST_P(UserSettingsLoadTest, ReadsOrFallsBackAsTheFileDeserves) {
  WriteFile(File(), GetParam().json);
  ExpectRead<UserSettings>(GetParam(), [this] { return LoadUserSettings(File()); });
  EXPECT_EQ(ReadFile(File()), GetParam().json);  // loading never writes
}

// Text that does not parse gives the defaults as a whole: the file cut off in the middle has a
// complete language entry, yet fr is not taken over. Text that parses but holds a wrong type
// carries an expected error instead. One bad entry is enough, as in the recent list of "/a" and 2.
// Null counts as an empty object, while an array or a number at the top level is an error.
INSTANTIATE_TEST_SUITE_P(
    Files,
    UserSettingsLoadTest,
    ::testing::Values(
        ReadCase<UserSettings>{"Empty", "", "", nullptr},
        ReadCase<UserSettings>{"CutOffInTheMiddle", R"({"language": "fr", "theme": )", "", nullptr},
        ReadCase<UserSettings>{"NotJson", "language = fr", "", nullptr},
        ReadCase<UserSettings>{
            "CommentsAreNotAllowed", "// mine\n{\"language\": \"fr\"}", "", nullptr},
        ReadCase<UserSettings>{"Null", "null", "", nullptr},
        ReadCase<UserSettings>{"EmptyObject", "{}", "", nullptr},
        ReadCase<UserSettings>{"SomeKeys",
                               R"({"language": "fr", "pause_tasks_while_recording": false})",
                               "",
                               [](UserSettings& s) {
                                 // Keys absent from the file keep their defaults, so theme is
                                 // still dark.
                                 s.language = "fr";
                                 s.pause_tasks_while_recording = false;
                               }},
        ReadCase<UserSettings>{"LastProjectKeptEvenIfMissing",
                               R"({"last_project": "/no/such/folder"})",
                               "",
                               [](UserSettings& s) { s.last_project = "/no/such/folder"; }},
        ReadCase<UserSettings>{
            "ThemeAsNumber", R"({"theme": 3})", "type must be string, but is number", nullptr},
        ReadCase<UserSettings>{"PauseAsString",
                               R"({"pause_tasks_while_recording": "yes"})",
                               "type must be boolean, but is string",
                               nullptr},
        ReadCase<UserSettings>{"RecentAsString",
                               R"({"recent_projects": "/a"})",
                               "type must be array, but is string",
                               nullptr},
        ReadCase<UserSettings>{"RecentEntryAsNumber",
                               R"({"recent_projects": ["/a", 2]})",
                               "type must be string, but is number",
                               nullptr},
        ReadCase<UserSettings>{
            "TopLevelArray", R"(["en"])", "cannot use value() with array", nullptr},
        ReadCase<UserSettings>{"TopLevelNumber", "42", "cannot use value() with number", nullptr}),
    testing::CaseLabel());

}  // namespace
}  // namespace quorvel
