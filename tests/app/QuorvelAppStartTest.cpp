// The start-up over settings.json whose folders misbehave: the window's application object must
// come, on the last project or the default one, whatever the recent and last projects do.
#include "app/ProjectFolder.h"
#include "app/QuorvelApp.h"
#include "app/QuorvelAppTesting.h"
#include "core/Paths.h"
#include "core/UserSettings.h"
#include "project/ProjectController.h"
#include "support/CaseLabel.h"
#include "support/HeldFileSystem.h"
#include "support/LogCapture.h"
#include "support/ProjectControllerTesting.h"
#include "support/SetUpNeeds.h"
#include "support/TempDir.h"
#include "support/UnansweredFolder.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::TempDir;
using testing::WriteFile;

std::string Quoted(const fs::path& path) {
  std::ostringstream quoted;
  quoted << path;
  return quoted.str();
}

// An installation (the executable's folder with the built-in rig) and the user's folders.
class QuorvelAppStart : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(exe_ / "template");
    fs::copy_file(QUORVEL_TEMPLATE_RIG, exe_ / "template" / "Quor.fbx");
  }

  // A folder of the test's (made when `make` is set), as settings.json names it.
  std::string Folder(const std::string& name, bool make = true) const {
    const fs::path folder = (dir_ / name).lexically_normal();
    if (make) fs::create_directories(folder);
    return folder.string();
  }

  static void WriteSettings(const std::string& last, const std::vector<std::string>& recent) {
    WriteFile(testing::SettingsFile(),
              nlohmann::json({{"last_project", last}, {"recent_projects", recent}}).dump());
  }

  static std::string DefaultProject() {
    return (ComputeUserDataDir() / "project").lexically_normal().string();
  }

  TempDir dir_;
  fs::path exe_ = dir_ / "bin";
};

// Folders that do not answer: only a look handed to the start-up holds them, so that the wait
// for the application is the test's own (the start-up's bound, else WaitFor's deadline).
enum class Held { kRecent, kLast };

struct UnansweredCase {
  std::string label;
  Held held = Held::kRecent;
  // Expected.
  bool opens_last = false;
  std::string warning;  // with <held> for the quoted folder
  // The failure of kProjects the status bar shows, with <held> for the folder; empty for none.
  std::string failure;
};

void PrintTo(const UnansweredCase& c, std::ostream* os) { *os << c.label; }

const UnansweredCase kUnansweredCases[] = {
    {.label = "ARecentProjectStaysInTheListAndTheLastOneOpens",
     .held = Held::kRecent,
     .opens_last = true,
     .warning = "warning|[QuorvelApp] the recent project <held> did not answer; it stays in the "
                "list",
     .failure = ""},
    {.label = "ALastProjectGivesWayToTheDefaultAndStaysInTheList",
     .held = Held::kLast,
     .opens_last = false,
     .warning = "warning|[QuorvelApp] the last project <held> did not answer; the default "
                "project opens",
     .failure = "Cannot open project <held>: the folder did not answer"},
};

class QuorvelAppUnansweredStartTest : public QuorvelAppStart,
                                      public ::testing::WithParamInterface<UnansweredCase> {};

TEST_P(QuorvelAppUnansweredStartTest, TheApplicationComesWithinTheBound) {
  const UnansweredCase& c = GetParam();
  const std::string last = Folder("last");
  const std::string other = Folder("share/other");
  const std::string gone = Folder("gone", /*make=*/false);
  const std::string held_folder = c.held == Held::kLast ? last : other;
  WriteSettings(last, {last, other, gone});
  testing::UnansweredFolder held(held_folder);

  LogCapture log;
  // Built on a thread of its own: a start-up held for ever fails here instead of hanging.
  auto building = std::async(std::launch::async, [&] {
    return std::make_unique<QuorvelApp>(
        exe_, held.Holding<ProjectFolderState>(LookAtStartFolder), std::chrono::seconds(2));
  });
  if (building.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the start-up waits for a folder that does not answer";
    held.Release();
  }
  std::unique_ptr<QuorvelApp> app = building.get();
  ProjectController& project = QuorvelAppTesting::Project(*app);

  const std::string opened = c.opens_last ? last : DefaultProject();
  EXPECT_EQ(project.ProjectPath(), fs::path(opened));
  // The open puts its folder first; the one that did not answer stays, the gone one leaves.
  std::vector<std::string> recent = {opened, last, other};
  if (c.opens_last) recent.erase(recent.begin());
  EXPECT_EQ(project.user_settings()->recent_projects, recent);

  std::string warning = c.warning;
  warning.replace(warning.find("<held>"), 6, Quoted(held_folder));
  EXPECT_EQ(log.Count(warning), 1) << log.Text();
  // One line for the folder that held the start-up, none for those that answered.
  int warnings = 0;
  for (const std::string& line : log.Lines()) {
    warnings += line.rfind("warning|[QuorvelApp]", 0) == 0;
  }
  EXPECT_EQ(warnings, 1) << log.Text();

  // Said in the window as a failed last project is: the status bar shows the failure of
  // kProjects. The log has its warning alone, no error besides.
  const auto failure = project.command_failure(CommandArea::kProjects);
  if (c.failure.empty()) {
    EXPECT_EQ(failure, nullptr) << failure->message;
  } else {
    ASSERT_NE(failure, nullptr) << "the window does not say that the last project did not answer";
    std::string message = c.failure;
    message.replace(message.find("<held>"), 6, held_folder);
    EXPECT_EQ(failure->message, message);
    EXPECT_EQ(failure->subject, held_folder);
  }
  for (const std::string& line : log.Lines()) {
    EXPECT_NE(line.rfind("error|", 0), 0u) << line;
  }

  // The default project only opened in its place: the last project stays the one that did not
  // answer, and the next start, with the folder answering, opens it.
  EXPECT_EQ(ReadUserSettings(testing::SettingsFile()).last_project, last);
  // The look still held is work the exit would wait for: the folder answers first.
  held.Release();
  app.reset();
  app = std::make_unique<QuorvelApp>(exe_, LookAtStartFolder, std::chrono::seconds(2));
  EXPECT_EQ(QuorvelAppTesting::Project(*app).ProjectPath(), fs::path(last));
}

INSTANTIATE_TEST_SUITE_P(Folders,
                         QuorvelAppUnansweredStartTest,
                         ::testing::ValuesIn(kUnansweredCases),
                         testing::CaseLabel());

// A last project whose folder answers its look but whose open has not ended within the start-up's
// bound (a share that answers slowly, or one that stopped after the look): the window comes on the
// default project while the open goes on behind it, as an open the user asked for goes on, and a
// project the user chooses meanwhile takes its place.
enum class Meanwhile {
  kNothing,         // the share answers again: the last project lands
  kAnotherOpened,   // the user opens another project while the share holds
  kAnotherCreated,  // the user makes a new project while the share holds
};

struct SlowLastCase {
  std::string label;
  Meanwhile meanwhile = Meanwhile::kNothing;
};

void PrintTo(const SlowLastCase& c, std::ostream* os) { *os << c.label; }

const SlowLastCase kSlowLastCases[] = {
    {.label = "TheLastProjectLandsOnceItsFolderAnswers", .meanwhile = Meanwhile::kNothing},
    {.label = "AProjectOpenedMeanwhileTakesItsPlace", .meanwhile = Meanwhile::kAnotherOpened},
    {.label = "AProjectMadeMeanwhileTakesItsPlace", .meanwhile = Meanwhile::kAnotherCreated},
};

class QuorvelAppSlowLastProjectTest : public QuorvelAppStart,
                                      public ::testing::WithParamInterface<SlowLastCase> {};

TEST_P(QuorvelAppSlowLastProjectTest, TheWindowComesWhileTheLastProjectOpens) {
  const SlowLastCase& c = GetParam();
  testing::HeldFileSystem share(dir_ / "backing");
  QUORVEL_NEED(share.Mounted(), "needs a FUSE mount: " << share.Problem());
  fs::create_directories(share.Backing() / "last" / "takes");
  const std::string last = (share.Root() / "last").lexically_normal().string();
  const std::string other = Folder(c.meanwhile == Meanwhile::kAnotherCreated ? "new" : "other",
                                   c.meanwhile != Meanwhile::kAnotherCreated);
  WriteSettings(last, {last});
  // The last project answers the start-up's look; everything its open does there waits for the
  // share, for longer than the start-up's bound.
  const FolderLook look = [last](const fs::path& folder) {
    return folder == fs::path(last) ? ProjectFolderState::kProject : LookAtStartFolder(folder);
  };
  share.HoldCalls({.path = "last", .threads = {}});

  LogCapture log;
  // Built on a thread of its own: a start-up that waits for the open fails here instead of
  // hanging.
  auto building = std::async(std::launch::async, [&] {
    return std::make_unique<QuorvelApp>(exe_, look, std::chrono::seconds(1));
  });
  if (building.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the start-up waits for the last project's open";
    share.Release();
  }
  std::unique_ptr<QuorvelApp> app = building.get();
  ProjectController& project = QuorvelAppTesting::Project(*app);

  // The default project is shown, the last one is opening as a chosen project opens, and nothing
  // says it failed.
  EXPECT_EQ(project.ProjectPath(), fs::path(DefaultProject()));
  const std::shared_ptr<const ProjectOpenRequest> opening = project.open_under_way();
  ASSERT_NE(opening, nullptr) << "the last project's open does not go on behind the window";
  EXPECT_EQ(opening->folder, last);
  EXPECT_TRUE(opening->replaceable);
  EXPECT_EQ(project.command_failure(CommandArea::kProjects), nullptr);
  EXPECT_EQ(log.Count("info|[QuorvelApp] the last project " + Quoted(last) +
                      " is still opening; the default project is shown meanwhile"),
            1)
      << log.Text();
  // Shown only in its place: the next start tries the last project first.
  EXPECT_EQ(ReadUserSettings(testing::SettingsFile()).last_project, last);

  std::string expected = last;
  std::uint64_t chosen = 0;
  switch (c.meanwhile) {
    case Meanwhile::kNothing:
      share.Release();
      break;
    case Meanwhile::kAnotherOpened:
      chosen = project.RequestOpen(ProjectOpenCommand{.path = other});
      expected = other;
      break;
    case Meanwhile::kAnotherCreated: {
      ProjectCreateCommand create;
      create.path = other;
      chosen = project.RequestOpen(create);
      expected = other;
      break;
    }
  }
  if (chosen != 0) {
    // The chosen project does not wait behind the held one: it opens while the share still holds.
    ASSERT_TRUE(testing::WaitFor([&] { return project.OpenOutcome(chosen).has_value(); }));
    EXPECT_EQ(project.OpenOutcome(chosen), std::optional<bool>(true));
    EXPECT_EQ(share.HeldNow() > 0, true) << "the share let go before the chosen project opened";
    EXPECT_EQ(log.Count("info|[ProjectController] the open of " + Quoted(last) +
                        " was given up for " + Quoted(other)),
              1)
        << log.Text();
    share.Release();
  }
  ASSERT_TRUE(testing::WaitFor([&] {
    return project.ProjectPath() == fs::path(expected) && project.open_under_way() == nullptr;
  })) << project.ProjectPath();
  EXPECT_EQ(project.command_failure(CommandArea::kProjects), nullptr);
  // The exit waits for the looks and steps the share held: nothing of the open given up lands.
  app.reset();
  const UserSettings saved = ReadUserSettings(testing::SettingsFile());
  EXPECT_EQ(saved.last_project, expected);
  ASSERT_FALSE(saved.recent_projects.empty());
  EXPECT_EQ(saved.recent_projects.front(), expected);
  for (const std::string& line : log.Lines()) {
    EXPECT_NE(line.rfind("error|", 0), 0u) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(Shares,
                         QuorvelAppSlowLastProjectTest,
                         ::testing::ValuesIn(kSlowLastCases),
                         testing::CaseLabel());

// A last project whose open fails: the start-up must not end (every later start would end the
// same way, the folder staying in settings.json); the default project opens and the failure is
// said where a failed open is said.
enum class Fault {
  kThrownPartWay,  // a rig no character claims, and a file where characters/ goes
  kRefused,        // a file where takes/ goes
};

struct FailedOpenCase {
  std::string label;
  Fault fault = Fault::kThrownPartWay;
  // Expected in the message after "Cannot open project <folder>: ".
  std::string reason_start;
};

void PrintTo(const FailedOpenCase& c, std::ostream* os) { *os << c.label; }

const FailedOpenCase kFailedOpenCases[] = {
    {.label = "ThrownPartWay",
     .fault = Fault::kThrownPartWay,
     .reason_start = "filesystem error: cannot create directories: Not a directory"},
    {.label = "Refused", .fault = Fault::kRefused, .reason_start = ""},
};

class QuorvelAppFailedLastProjectTest : public QuorvelAppStart,
                                        public ::testing::WithParamInterface<FailedOpenCase> {};

TEST_P(QuorvelAppFailedLastProjectTest, TheDefaultProjectOpensAndTheFailureIsSaidOnce) {
  const FailedOpenCase& c = GetParam();
  const std::string last = Folder("last");
  switch (c.fault) {
    case Fault::kThrownPartWay:
      WriteFile(fs::path(last) / "rigs" / "hero.fbx", "a rig");
      WriteFile(fs::path(last) / "characters", "a file where the characters go");
      break;
    case Fault::kRefused:
      WriteFile(fs::path(last) / "takes", "a file where the takes go");
      break;
  }
  WriteSettings(last, {last});

  LogCapture log;
  std::unique_ptr<QuorvelApp> app;
  ASSERT_NO_THROW(app = std::make_unique<QuorvelApp>(exe_));
  ProjectController& project = QuorvelAppTesting::Project(*app);

  EXPECT_EQ(project.ProjectPath(), fs::path(DefaultProject()));
  const auto failure = project.command_failure(CommandArea::kProjects);
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->subject, last);
  const std::string prefix = "Cannot open project " + last + ": ";
  ASSERT_EQ(failure->message.rfind(prefix, 0), 0u) << failure->message;
  EXPECT_EQ(failure->message.substr(prefix.size()).rfind(c.reason_start, 0), 0u)
      << failure->message;
  EXPECT_EQ(log.Count("error|" + failure->message), 1) << log.Text();
  int errors = 0;
  for (const std::string& line : log.Lines()) errors += line.rfind("error|", 0) == 0;
  EXPECT_EQ(errors, 1) << log.Text();

  // The next start opens the default project; the failed one stays among the recent ones.
  const std::vector<std::string> recent = {DefaultProject(), last};
  EXPECT_EQ(project.user_settings()->recent_projects, recent);
  const UserSettings saved = ReadUserSettings(testing::SettingsFile());
  EXPECT_EQ(saved.last_project, DefaultProject());
  EXPECT_EQ(saved.recent_projects, recent);
}

INSTANTIATE_TEST_SUITE_P(Faults,
                         QuorvelAppFailedLastProjectTest,
                         ::testing::ValuesIn(kFailedOpenCases),
                         testing::CaseLabel());

}  // namespace
}  // namespace quorvel
