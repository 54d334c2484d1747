#include "ProjectTesting.h"
#include "core/Paths.h"
#include "project/CaptureActors.h"
#include "project/ProjectController.h"
#include "support/CaseLabel.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/UnansweredFolder.h"
#include "support/WaitFor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::AgeFile;
using testing::AsideWorkOn;
using testing::Captured;
using ::testing::HasSubstr;
using testing::LogCapture;
using testing::MakeController;
using testing::RecordFile;
using testing::TempDir;

std::vector<std::string> CaptureActorIds(const ProjectController& controller) {
  std::vector<std::string> ids;
  for (const CaptureActor& a : controller.app_config()->ui_config.capture_actors) {
    ids.push_back(a.actor_id);
  }
  return ids;
}

TEST(ProjectControllerRingTest, HoldsTwoHundredFiftyFiveCommandsHandledInOrderByOneTick) {
  TempDir project;
  auto controller = MakeController(project.path());
  LogCapture log;
  std::vector<std::string> expected;
  for (int i = 0; i < 255; ++i) {
    std::string id = "actor" + std::to_string(1000 + i);
    controller->Post(ProjectAddCaptureActorCommand{id});
    expected.push_back(id);
  }
  EXPECT_EQ(log.Count("warning|[ActiveObject] command queue full; dropping command."), 0);
  controller->Post(ProjectAddCaptureActorCommand{"dropped"});
  EXPECT_EQ(log.Count("warning|[ActiveObject] command queue full; dropping command."), 1);
  EXPECT_TRUE(controller->app_config()->ui_config.capture_actors.empty());

  controller->Tick();

  EXPECT_EQ(CaptureActorIds(*controller), expected);
  // Saved once more with every command: the file holds all of them.
  EXPECT_EQ(LoadAppConfig()->ui_config.capture_actors.size(), 255u);
  // The ring is empty and takes commands again.
  controller->Post(ProjectAddCaptureActorCommand{"later"});
  controller->Tick();
  EXPECT_EQ(CaptureActorIds(*controller).back(), "later");
}

TEST(ProjectControllerRingTest, AThrowingCommandIsConsumedAndReportedAndTheRestRunNextTick) {
  TempDir project;
  auto controller = MakeController(project.path());
  std::string expected_error;
  try {
    (void)fs::absolute(fs::path());
  } catch (const std::exception& e) {
    expected_error = e.what();
  }
  ASSERT_FALSE(expected_error.empty());

  // Handled directly: the tick stops at the failing command, the next tick goes on behind it.
  controller->Post(ProjectSetLastCompositionCommand{"before"});
  controller->Post(ProjectOpenCommand{""});
  controller->Post(ProjectSetLastCompositionCommand{"after"});
  EXPECT_THROW(controller->Tick(), fs::filesystem_error);
  EXPECT_EQ(controller->app_config()->ui_config.last_composition, "before");
  controller->Tick();
  EXPECT_EQ(controller->app_config()->ui_config.last_composition, "after");

  // On the controller thread the guard reports the failure as the last error.
  LogCapture log;
  controller->Start();
  controller->Post(ProjectOpenCommand{""});
  controller->Post(ProjectSetLastCompositionCommand{"behind"});
  ASSERT_TRUE(testing::WaitFor(
      [&] { return controller->app_config()->ui_config.last_composition == "behind"; }));
  controller->Stop();
  ASSERT_NE(controller->LastError(), nullptr);
  EXPECT_EQ(*controller->LastError(), expected_error);
  EXPECT_EQ(log.Count("warning|[ActiveObject] " + expected_error), 1);
  EXPECT_EQ(controller->ProjectPath(), project.path());
}

TEST(ProjectControllerTickTest, RescansTakesAnimationsAndPropsAtMostOnceASecond) {
  TempDir project;
  testing::ManualClock clock;
  auto controller = MakeController(project.path(), "/nonexistent-builtin", clock.Function());
  const auto opened_at = clock.Now_ns();
  const auto takes = controller->takes();
  const auto animations = controller->animations();
  const auto compositions = controller->compositions();

  // Opening scanned at opened_at; ticks within the second do not scan again.
  clock.Set_ns(opened_at + 5'000'000);
  controller->Tick();
  clock.Set_ns(opened_at + 999'999'999);
  controller->Tick();
  EXPECT_EQ(controller->takes(), takes);
  EXPECT_EQ(controller->animations(), animations);

  clock.Set_ns(opened_at + 1'000'000'000);
  controller->Tick();
  const auto rescanned = controller->takes();
  EXPECT_NE(rescanned, takes);
  EXPECT_NE(controller->animations(), animations);
  EXPECT_EQ(controller->compositions(), compositions);

  // The next second counts from the scan just made.
  clock.Set_ns(opened_at + 1'999'999'999);
  controller->Tick();
  EXPECT_EQ(controller->takes(), rescanned);
  clock.Set_ns(opened_at + 2'000'000'000);
  controller->Tick();
  EXPECT_NE(controller->takes(), rescanned);
}

// AddCaptureActor on a project with the given capture actors.
struct AddCase {
  const char* label;
  std::vector<CaptureActor> before;
  std::string actor_id;
  // The colour of the added actor; none when nothing may be added (and no file written).
  std::optional<ActorColor> color;
};

void PrintTo(const AddCase& c, std::ostream* os) { *os << c.label; }

class AddCaptureActorTest : public ::testing::TestWithParam<AddCase> {};

TEST_P(AddCaptureActorTest, AddsWithTheCurrentCharacterAndAFreeColour) {
  const AddCase& c = GetParam();
  TempDir project;
  AppConfig config;
  config.ui_config.character = "hero";
  config.ui_config.capture_actors = c.before;
  config.pipeline_config.posture_correction = false;
  config.pipeline_config.hand_pose.left = "fist";
  config.pipeline_config.hand_pose.transition_s = 0.5;
  testing::WriteProject(project.path(), config, {}, {});
  auto controller = MakeController(project.path());
  AgeFile(project / "config.json");
  const testing::FileRecord file = RecordFile(project / "config.json");

  controller->AddCaptureActor(c.actor_id);

  AppConfig expected = config;
  if (c.color) {
    CaptureActor added;
    added.actor_id = c.actor_id;
    added.character = "hero";
    added.color = *c.color;
    added.posture_correction = false;
    added.hand_pose = config.pipeline_config.hand_pose;
    expected.ui_config.capture_actors.push_back(added);
    EXPECT_NE(RecordFile(project / "config.json"), file);
  } else {
    EXPECT_EQ(RecordFile(project / "config.json"), file);
  }
  EXPECT_EQ(*controller->app_config(), expected);
  EXPECT_EQ(*LoadAppConfig(), expected);
}

const AddCase kAddCases[] = {
    {"First", {}, "anna", kActorPalette[0]},
    {"AfterTwoColours",
     {Captured("a", "", kActorPalette[0]), Captured("b", "", kActorPalette[1])},
     "c",
     kActorPalette[2]},
    {"ActorWithoutColourBlocksNothing", {Captured("a", "", std::nullopt)}, "c", kActorPalette[0]},
    {"EmptyId", {Captured("a", "", kActorPalette[0])}, "", std::nullopt},
    {"AlreadyCaptured", {Captured("a", "", kActorPalette[0])}, "a", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Actors,
                         AddCaptureActorTest,
                         ::testing::ValuesIn(kAddCases),
                         testing::CaseLabel());

// A save that fails leaves the edit published, and says so in the log.
struct FailedSaveCase {
  const char* label;
  const char* file;
  CommandArea area;
  ProjectCommand command;
  std::string error;
  std::function<bool(const ProjectController&)> edited;
  // The line logged when a later try writes the file, up to the file's path.
  std::string saved;
  // What the file holds once the edit is written.
  const char* holds;
};

void PrintTo(const FailedSaveCase& c, std::ostream* os) { *os << c.label; }

class FailedSaveTest : public ::testing::TestWithParam<FailedSaveCase> {};

TEST_P(FailedSaveTest, KeepsTheEditPublishedAndTheFailureUntilALaterSave) {
  const FailedSaveCase& c = GetParam();
  TempDir project;
  auto controller = MakeController(project.path());
  // A folder in the file's place cannot be replaced by a file.
  fs::remove(project / c.file);
  fs::create_directories(project / c.file / "inside");
  LogCapture log;
  ProjectCommand command = c.command;
  controller->HandleCommand(command);
  EXPECT_TRUE(c.edited(*controller));
  EXPECT_THAT(log.Text(), HasSubstr("error|" + c.error + "cannot replace "));
  const std::shared_ptr<const CommandFailure> failure = controller->command_failure(c.area);
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->subject, (project / c.file).string());
  EXPECT_EQ(failure->message.rfind(c.error + "cannot replace " + (project / c.file).string(), 0),
            0u)
      << failure->message;

  // The file can be written again: the next save withdraws the failure.
  fs::remove_all(project / c.file);
  if (c.area == CommandArea::kCameras) {
    controller->UpdateCameras([](CameraConfig&) {});
  } else {
    controller->UpdateAppConfig([](AppConfig&) {});
  }
  EXPECT_EQ(controller->command_failure(c.area), nullptr);
  EXPECT_TRUE(fs::is_regular_file(project / c.file));
}

const FailedSaveCase kFailedSaveCases[] = {
    {"AppConfig",
     "config.json",
     CommandArea::kProjectConfig,
     ProjectSetLastCompositionCommand{"c7"},
     "Error saving app config: ",
     [](const ProjectController& p) { return p.app_config()->ui_config.last_composition == "c7"; },
     "App config saved: ",
     "\"c7\""},
    {"Cameras",
     "cameras.json",
     CommandArea::kCameras,
     ProjectAddCameraCommand{testing::CalibratedCamera("usb-1", 600)},
     "Error saving camera config: ",
     [](const ProjectController& p) { return p.cameras()->cameras.size() == 1; },
     "Camera config saved: ",
     "\"usb-1\""},
};

// Log lines that begin with `prefix`.
int CountStarting(const LogCapture& log, const std::string& prefix) {
  int count = 0;
  for (const std::string& line : log.Lines()) count += line.starts_with(prefix) ? 1 : 0;
  return count;
}

// The controller's thread with a clock that each reading moves on by a quarter of a second, so
// that however fast its ticks come, every few of them a failed save is due to be tried again.
struct RetryingController {
  explicit RetryingController(const fs::path& folder)
      : controller(MakeController(folder, "/nonexistent-builtin", [this] {
          return readings.fetch_add(1) * std::int64_t{250'000'000};
        })) {}
  // Waits until the clock has been read `count` more times: several retries' worth.
  bool LetTimePass(std::int64_t count = 40) {
    const std::int64_t until = readings.load() + count;
    return testing::WaitFor([&] { return readings.load() >= until; });
  }

  std::atomic<std::int64_t> readings{0};
  std::unique_ptr<ProjectController> controller;
};

// The file cannot be written when the edit is saved; once it can, the controller's thread
// writes the edit on its own, with no further edit: the failure is withdrawn, and the log has
// one line for the failure, however many tries failed, and one for the save.
TEST_P(FailedSaveTest, IsWrittenByTheThreadOnceTheFileCanBe) {
  const FailedSaveCase& c = GetParam();
  TempDir project;
  const fs::path file = project / c.file;
  RetryingController retrying(project.path());
  ProjectController& controller = *retrying.controller;
  fs::remove(file);
  fs::create_directories(file / "inside");
  LogCapture log;
  controller.Start();
  controller.Post(c.command);
  ASSERT_TRUE(testing::WaitFor([&] { return controller.command_failure(c.area) != nullptr; }));
  ASSERT_TRUE(retrying.LetTimePass());
  EXPECT_EQ(CountStarting(log, "error|" + c.error), 1) << log.Text();
  EXPECT_NE(controller.command_failure(c.area), nullptr);
  EXPECT_FALSE(fs::is_regular_file(file));

  fs::remove_all(file);
  ASSERT_TRUE(testing::WaitFor(
      [&] { return controller.command_failure(c.area) == nullptr && fs::is_regular_file(file); }));
  controller.Stop();
  EXPECT_THAT(testing::ReadFile(file), HasSubstr(c.holds));
  EXPECT_EQ(log.Count("info|" + c.saved + file.string() + " (the earlier save failed)"), 1)
      << log.Text();
  EXPECT_EQ(CountStarting(log, "error|" + c.error), 1) << log.Text();
}

// Another project opens while the file cannot be written: what failed belonged to the project
// left behind, so nothing more is tried, in either project, once the file could be written.
TEST_P(FailedSaveTest, IsNotTriedAgainOnceAnotherProjectIsOpen) {
  const FailedSaveCase& c = GetParam();
  TempDir root;
  const fs::path file = root / "a" / c.file;
  const fs::path other = root / "b" / c.file;
  RetryingController retrying(root / "b");
  ProjectController& controller = *retrying.controller;
  controller.OpenProject(root / "a");
  fs::remove(file);
  fs::create_directories(file / "inside");
  const std::string other_bytes = testing::ReadFile(other);
  LogCapture log;
  controller.Start();
  controller.Post(c.command);
  ASSERT_TRUE(testing::WaitFor([&] { return controller.command_failure(c.area) != nullptr; }));
  controller.Post(ProjectOpenCommand{(root / "b").string()});
  ASSERT_TRUE(testing::WaitFor([&] { return controller.ProjectPath() == root / "b"; }));
  // A retry posted before the open may not have run yet in the file's lane, and would write the
  // file once it can be: the file is mended only after that lane has emptied, so that a write
  // of it now can only be a retry made after the open.
  ASSERT_TRUE(testing::WaitFor([&] { return !AsideWorkOn(file); }))
      << "the left project's save never ended";

  fs::remove_all(file);
  ASSERT_TRUE(retrying.LetTimePass());
  controller.Stop();
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(testing::ReadFile(other), other_bytes);
  EXPECT_EQ(controller.command_failure(c.area), nullptr);
  EXPECT_EQ(CountStarting(log, "info|" + c.saved), 0) << log.Text();
}

INSTANTIATE_TEST_SUITE_P(Files,
                         FailedSaveTest,
                         ::testing::ValuesIn(kFailedSaveCases),
                         testing::CaseLabel());

// A save posted just before the program ends reaches the disk although the controller thread
// was busy when it came: the thread is held inside a tick (its clock waits) while the command is
// posted and the stop asked for, and then the controller is destroyed at once.
struct ShutdownSaveCase {
  const char* label;
  std::function<ProjectCommand()> command;
  const char* file;  // below the project folder; "<settings>" for the user's settings.json
  const char* holds;
};

void PrintTo(const ShutdownSaveCase& c, std::ostream* os) { *os << c.label; }

class ShutdownSaveTest : public ::testing::TestWithParam<ShutdownSaveCase> {};

TEST_P(ShutdownSaveTest, APostedSaveReachesTheDiskBeforeTheThreadEnds) {
  const ShutdownSaveCase& c = GetParam();
  TempDir project;
  testing::WriteFile(project / "takes" / "T001" / "take.json", R"({"complete": true})");
  std::atomic<bool> hold{false};
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  // Returns 0, so that no rescan runs; while `hold` is set, the first call waits for `release`.
  auto clock = [&]() -> std::int64_t {
    if (hold.exchange(false)) {
      held.store(true);
      while (!release.load()) std::this_thread::yield();
    }
    return 0;
  };
  auto controller = MakeController(project.path(), "/nonexistent-builtin", clock);
  const fs::path file =
      std::string(c.file) == "<settings>" ? testing::SettingsFile() : project / c.file;
  hold.store(true);
  controller->Start();
  ASSERT_TRUE(testing::WaitFor([&] { return held.load(); }));
  controller->Post(c.command());
  controller->RequestStop();
  release.store(true);
  controller.reset();
  ASSERT_TRUE(fs::exists(file)) << file;
  EXPECT_THAT(testing::ReadFile(file), HasSubstr(c.holds));
}

const ShutdownSaveCase kShutdownSaveCases[] = {
    {"Composition",
     [] {
       auto document = std::make_shared<CompositionDocument>();
       document->id = "c9";
       document->name = "Saved at exit";
       return ProjectCommand(ProjectSaveCompositionCommand{document});
     },
     "compositions/c9.json",
     "Saved at exit"},
    {"TakeNote",
     [] {
       return ProjectCommand(ProjectSetTakeNoteCommand{"T001", "noted at exit"});
     },
     "takes/T001/take.json",
     "noted at exit"},
    {"AppConfig",
     [] { return ProjectCommand(ProjectSetLastCompositionCommand{"c-at-exit"}); },
     "config.json",
     "c-at-exit"},
    {"Cameras",
     [] {
       return ProjectCommand(
           ProjectAddCameraCommand{testing::CalibratedCamera("usb-at-exit", 640)});
     },
     "cameras.json",
     "usb-at-exit"},
    {"Settings",
     [] { return ProjectCommand(ProjectSetUiThemeCommand{"theme-at-exit"}); },
     "<settings>",
     "theme-at-exit"},
};

// The same save posted while a folder that does not answer holds the thread (an open of it
// waits for its look far longer than the exit does): the stop gives up after its wait, says
// so, and names the file the save would have written, and the open that holds the thread, as
// not saved.
TEST_P(ShutdownSaveTest, IsNamedAsNotSavedWhenTheThreadIsHeldAtExit) {
  const ShutdownSaveCase& c = GetParam();
  TempDir project;
  testing::WriteFile(project / "takes" / "T001" / "take.json", R"({"complete": true})");
  TempDir share;
  const fs::path hung = share / "shoot";
  auto controller = MakeController(project.path());
  const fs::path file =
      std::string(c.file) == "<settings>" ? testing::SettingsFile() : project / c.file;
  // After the controller: the look is let go before the controller's thread is joined.
  testing::UnansweredFolder folder(hung);
  ProjectControllerTesting::SetFolderLook(*controller, folder.Look(), std::chrono::hours(1));
  controller->Start();
  controller->Post(ProjectOpenCommand{hung.string(), true});
  ASSERT_TRUE(folder.WaitUntilHeld());
  controller->Post(c.command());
  LogCapture log;
  EXPECT_FALSE(controller->StopWithin(std::chrono::milliseconds(20)));
  EXPECT_THAT(log.Lines(),
              ::testing::ElementsAre(
                  "error|[ProjectController] the project thread did not end within 0.02 s",
                  "error|[ProjectController] not saved: the open of project " + hung.string(),
                  "error|[ProjectController] not saved: " + file.string()));
}

INSTANTIATE_TEST_SUITE_P(Saves,
                         ShutdownSaveTest,
                         ::testing::ValuesIn(kShutdownSaveCases),
                         testing::CaseLabel());

struct RigCase {
  const char* label;
  std::string rig_name;
  // "builtin" for the built-in rig file, else "project/<file>" or "template/<file>".
  std::string expected;
};

void PrintTo(const RigCase& c, std::ostream* os) { *os << c.label; }

class RigFilePathTest : public ::testing::TestWithParam<RigCase> {};

TEST_P(RigFilePathTest, ProjectRigsThenBuiltInFolderThenBuiltInRig) {
  const RigCase& c = GetParam();
  TempDir root;
  const fs::path builtin_folder = root / "template";
  testing::WriteFile(builtin_folder / "Quor.fbx", "rig");
  testing::WriteFile(builtin_folder / "Quorl.fbx", "rig");
  testing::WriteFile(builtin_folder / "both.fbx", "rig");
  testing::WriteFile(root / "project" / "rigs" / "both.fbx", "rig");
  testing::WriteFile(root / "project" / "rigs" / "mine.fbx", "rig");
  testing::WriteFile(root / "project" / "rigs" / "sub" / "deep.fbx", "rig");
  auto controller = MakeController(root / "project", builtin_folder);
  const fs::path expected =
      c.expected == "builtin"
          ? builtin_folder / "Quor.fbx"
          : (c.expected.starts_with("project/") ? root / "project" / "rigs" : builtin_folder) /
                c.expected.substr(c.expected.find('/') + 1);
  EXPECT_EQ(controller->RigFilePath(c.rig_name), expected);
}

const RigCase kRigCases[] = {
    {"EmptyName", "", "builtin"},
    {"ProjectRig", "mine", "project/mine.fbx"},
    {"BuiltInFolder", "Quorl", "template/Quorl.fbx"},
    {"ProjectFirst", "both", "project/both.fbx"},
    {"NoFile", "gone", "builtin"},
    {"CaseMatters", "MINE", "builtin"},
    {"NotAPlainName", "sub/deep", "builtin"},
    {"OutsideTheFolders", "../rigs/mine", "builtin"},
};

INSTANTIATE_TEST_SUITE_P(Rigs,
                         RigFilePathTest,
                         ::testing::ValuesIn(kRigCases),
                         testing::CaseLabel());

TEST(RigFilePathTest, FollowsTheOpenProject) {
  TempDir root;
  testing::WriteFile(root / "a" / "rigs" / "hero.fbx", "rig");
  auto controller = MakeController(root / "a", root / "template");
  EXPECT_EQ(controller->RigFilePath("hero"), root / "a" / "rigs" / "hero.fbx");
  controller->OpenProject(root / "b");
  EXPECT_EQ(controller->RigFilePath("hero"), root / "template" / "Quor.fbx");
}

// The GUI thread posts while the controller ticks and two readers load every snapshot; the
// posts include opening and creating projects. Run under ThreadSanitizer in CI.
TEST(ProjectControllerThreadsTest, PostsAndReadersDuringOpenAndCreate) {
  TempDir root;
  const fs::path a = root / "a";
  const fs::path b = root / "b";
  const fs::path c = root / "c";
  auto controller = MakeController(a, root / "template");
  controller->Start();

  std::atomic<bool> reading{true};
  std::atomic<int> readers_reading{0};
  std::atomic<std::size_t> checksum{0};
  auto reader = [&] {
    bool counted = false;
    while (reading.load()) {
      std::size_t seen =
          controller->project_path()->size() + controller->user_settings()->theme.size() +
          controller->app_config()->ui_config.capture_actors.size() +
          controller->cameras()->cameras.size() + controller->actor_profiles()->size() +
          controller->takes()->size() + controller->animations()->size() +
          controller->compositions()->documents.size() + controller->props()->size() +
          controller->characters()->characters.size() + controller->character_views()->size() +
          controller->open_problems()->size();
      seen += controller->RigFilePath("hero").native().size() +
              controller->ProjectPath().native().size();
      if (auto error = controller->LastError()) seen += error->size();
      checksum.fetch_add(seen);
      if (!counted) {
        counted = true;
        readers_reading.fetch_add(1);
      }
    }
  };
  std::thread first(reader);
  std::thread second(reader);
  // Both readers have read once before the first post, however late they were first run, so
  // that they read while the commands are handled.
  const bool both_reading = testing::WaitFor([&] { return readers_reading.load() == 2; });

  // Well below the ring's 255 slots, so that nothing is dropped.
  for (int i = 0; i < 4; ++i) {
    controller->Post(
        ProjectAddCameraCommand{testing::CalibratedCamera("cam" + std::to_string(i), 500 + i)});
    controller->Post(ProjectSetCameraNameCommand{"cam" + std::to_string(i), "renamed"});
    controller->Post(ProjectAddActorProfileCommand{testing::Profile("p" + std::to_string(i), "P")});
    controller->Post(ProjectAddCaptureActorCommand{"p" + std::to_string(i)});
    controller->Post(ProjectSetUiThemeCommand{i % 2 == 0 ? "light" : "dark"});
  }
  // Each command made for the project the opens before it leave open.
  const auto made_for = [](const fs::path& project) {
    return std::make_shared<const std::string>(project.string());
  };
  controller->Post(ProjectOpenCommand{b.string()});
  controller->Post(ProjectAddCameraCommand{testing::CalibratedCamera("in-b", 700)}, made_for(b));
  controller->Post(ProjectOpenCommand{a.string()});
  controller->Post(ProjectCreateCommand{
      .path = c.string(), .copy_cameras = true, .copy_actors = true, .copy_from = {}});
  controller->Post(ProjectSetLastCompositionCommand{"done"}, made_for(c));

  const bool finished = testing::WaitFor([&] {
    return controller->ProjectPath() == c &&
           controller->app_config()->ui_config.last_composition == "done";
  });
  reading.store(false);
  first.join();
  second.join();
  controller->Stop();
  ASSERT_TRUE(both_reading);
  ASSERT_TRUE(finished);
  EXPECT_EQ(controller->LastError(), nullptr);
  // c was created from a with its four cameras, profiles and capture actors.
  EXPECT_EQ(controller->cameras()->cameras.size(), 4u);
  EXPECT_EQ(controller->actor_profiles()->size(), 4u);
  EXPECT_EQ(CaptureActorIds(*controller), (std::vector<std::string>{"p0", "p1", "p2", "p3"}));
  EXPECT_EQ(controller->user_settings()->recent_projects,
            (std::vector<std::string>{c.string(), a.string(), b.string()}));
}

}  // namespace
}  // namespace quorvel
