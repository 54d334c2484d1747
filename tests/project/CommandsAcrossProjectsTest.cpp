// Commands made for one project and reaching the controller after another one opened, through
// the controller's own thread: the thread is held inside a tick while the open and a command
// are posted, as a long open keeps it busy, so that it finds the open first. The other project
// holds a take, a camera and a composition by the same names as the first one's: a command
// acting on the project open when it is handled would change them. Also the line "(the earlier
// save failed)": only for the composition whose save failed, in the project where it did.
#include "ProjectTesting.h"
#include "compose/document/CompositionFile.h"
#include "core/Paths.h"
#include "project/ProjectController.h"
#include "support/CaseLabel.h"
#include "support/FileBytes.h"
#include "support/HeldTicks.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"
#include "support/WriteFault.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::FileBytes;
using testing::LogCapture;
using testing::TempDir;

std::shared_ptr<const CompositionDocument> Composition(const std::string& id,
                                                       const std::string& name) {
  auto document = std::make_shared<CompositionDocument>();
  document->id = id;
  document->name = name;
  return document;
}

// A project saved before: a camera usb-1, a complete take T001 with a note, and a composition
// c1, each naming `owner`; with `actor`, also an actor "<owner>-actor" that live capture
// captures.
void WriteOwnedProject(const fs::path& folder, const std::string& owner, bool actor = false) {
  CameraData camera = testing::CalibratedCamera("usb-1", 600.0);
  camera.name = owner + "'s camera";
  AppConfig config;
  config.ui_config.last_composition = "c1";
  std::vector<std::shared_ptr<const ActorProfile>> profiles;
  if (actor) {
    profiles.push_back(testing::Profile(owner + "-actor", owner));
    config.ui_config.capture_actors = {testing::Captured(owner + "-actor", "", std::nullopt)};
  }
  testing::WriteProject(folder, config, {camera}, profiles);
  testing::WriteFile(folder / "takes" / "T001" / "take.json",
                     R"({"complete": true, "note": ")" + owner + R"("})");
  SaveComposition(folder / "compositions" / "c1.json", *Composition("c1", owner + "'s scene"));
}

struct ScopedCommandCase {
  std::string label;
  std::function<ProjectCommand()> command;
};

void PrintTo(const ScopedCommandCase& c, std::ostream* os) { *os << c.label; }

// Two projects saved before, the controller's thread running on the first, and the log.
class CommandForAnotherProjectTest : public ::testing::TestWithParam<ScopedCommandCase> {
 protected:
  void SetUp() override {
    WriteOwnedProject(first_, "First");
    WriteOwnedProject(second_, "Second");
    controller_ = testing::MakeController(first_, "/nonexistent-builtin", ticks_.Clock());
    controller_->Start();
    first_before_ = FileBytes(first_);
    second_before_ = FileBytes(second_);
  }

  // Once every command posted came through: the second project is open, the command was
  // dropped with its line, and neither project changed. `said`: the drop is said where the user
  // is too (a command the user posted), not only logged.
  void ExpectDropped(bool said = true) {
    // Not the project's own: it acts whichever project is open, and tells when all came through.
    controller_->Post(ProjectSetUiThemeCommand{"after the open"});
    ticks_.Release();
    ASSERT_TRUE(
        testing::WaitFor([&] { return controller_->user_settings()->theme == "after the open"; }));
    controller_->Stop();

    EXPECT_EQ(controller_->ProjectPath(), second_);
    EXPECT_EQ(FileBytes(second_), second_before_);
    EXPECT_EQ(FileBytes(first_), first_before_);
    EXPECT_EQ(log_.Count("warning|[ProjectController] command for " + first_.string() +
                         " dropped: " + second_.string() + " is open now"),
              1)
        << log_.Text();
    const auto dropped = controller_->command_failure(CommandArea::kDropped);
    if (said) {
      // Said where the user is, not only in the log.
      ASSERT_NE(dropped, nullptr);
      EXPECT_EQ(dropped->subject, first_.string());
      EXPECT_EQ(
          dropped->message,
          "A change for " + first_.string() + " was dropped: " + second_.string() + " is open now");
    } else {
      EXPECT_EQ(dropped, nullptr) << dropped->message;
    }
    ASSERT_EQ(controller_->takes()->size(), 1u);
    EXPECT_EQ(controller_->takes()->front().note, "Second");
    ASSERT_EQ(controller_->cameras()->cameras.size(), 1u);
    EXPECT_EQ(controller_->cameras()->cameras.front().name, "Second's camera");
  }

  TempDir root_;
  const fs::path first_ = fs::absolute(root_ / "first");
  const fs::path second_ = fs::absolute(root_ / "second");
  testing::HeldTicks ticks_;
  std::unique_ptr<ProjectController> controller_;
  std::map<std::string, std::string> first_before_;
  std::map<std::string, std::string> second_before_;
  LogCapture log_;
};

TEST_P(CommandForAnotherProjectTest, IsDroppedWithALineNamingBothProjects) {
  ASSERT_TRUE(ticks_.Hold());
  controller_->Post(ProjectOpenCommand{second_.string()});
  controller_->Post(GetParam().command());
  ExpectDropped();
}

// The windows of a frame drawn for the first project post after the second one was published:
// what they post is made for the project they showed.
TEST_P(CommandForAnotherProjectTest, PostedInAFrameDrawnForTheFirstIsDropped) {
  controller_->ShowPublishedProject();
  controller_->Post(ProjectOpenCommand{second_.string()});
  ASSERT_TRUE(testing::WaitFor([&] { return controller_->ProjectPath() == second_; }));
  controller_->Post(GetParam().command());
  ExpectDropped();
}

// The same command posted by the program itself, on no doing of the user's (the last
// composition opened again with its project): dropped and logged as well, but no change of the
// user's was lost, so none is said. Who posted it decides, not what it is.
TEST_P(CommandForAnotherProjectTest, PostedByTheProgramIsDroppedAndOnlyLogged) {
  const std::shared_ptr<const std::string> first = controller_->project_path();
  ASSERT_TRUE(ticks_.Hold());
  controller_->Post(ProjectOpenCommand{second_.string()});
  controller_->Post(GetParam().command(), first, CommandPoster::kProgram);
  ExpectDropped(/*said=*/false);
}

INSTANTIATE_TEST_SUITE_P(
    Commands,
    CommandForAnotherProjectTest,
    ::testing::Values(
        ScopedCommandCase{"TakeRating",
                          [] {
                            return ProjectCommand(ProjectSetTakeRatingCommand{"T001", 2});
                          }},
        ScopedCommandCase{"TakeNote",
                          [] {
                            return ProjectCommand(ProjectSetTakeNoteCommand{"T001", "First's"});
                          }},
        ScopedCommandCase{"TakeRename",
                          [] {
                            return ProjectCommand(ProjectRenameTakeCommand{"T001", "T007"});
                          }},
        ScopedCommandCase{"TakeDelete",
                          [] { return ProjectCommand(ProjectDeleteTakeCommand{"T001"}); }},
        ScopedCommandCase{"CameraName",
                          [] {
                            return ProjectCommand(ProjectSetCameraNameCommand{"usb-1", "Door"});
                          }},
        ScopedCommandCase{"CameraRemove",
                          [] { return ProjectCommand(ProjectRemoveCameraCommand{"usb-1"}); }},
        ScopedCommandCase{"CompositionSave",
                          [] {
                            return ProjectCommand(ProjectSaveCompositionCommand{
                                Composition("c1", "First's scene, edited")});
                          }},
        ScopedCommandCase{"CompositionDelete",
                          [] { return ProjectCommand(ProjectDeleteCompositionCommand{"c1"}); }},
        ScopedCommandCase{"LastComposition",
                          [] { return ProjectCommand(ProjectSetLastCompositionCommand{"c2"}); }}),
    testing::CaseLabel());

// A command of the project itself that reaches the controller in time is not said dropped, and
// the next open withdraws a drop said before.
TEST(CommandForAnotherProject, ADropIsSaidUntilTheNextOpen) {
  TempDir root;
  const fs::path first = fs::absolute(root / "first");
  const fs::path second = fs::absolute(root / "second");
  WriteOwnedProject(first, "First");
  WriteOwnedProject(second, "Second");
  auto controller = testing::MakeController(first);
  controller->Post(ProjectSetTakeNoteCommand{"T001", "First's"});
  controller->DrainCommands();
  EXPECT_EQ(controller->command_failure(CommandArea::kDropped), nullptr);

  controller->Post(ProjectOpenCommand{second.string()});
  controller->Post(ProjectSetTakeNoteCommand{"T001", "First's again"});
  controller->DrainCommands();
  ASSERT_NE(controller->command_failure(CommandArea::kDropped), nullptr);
  controller->OpenProject(first);
  EXPECT_EQ(controller->command_failure(CommandArea::kDropped), nullptr);
}

// ---------------------------------------------------------------------------------------------
// New project, asked for while another project opens: the cameras and actors come from the
// project the user saw when asking (the command names it), not from the one open when the
// controller comes to the creation.

TEST(NewProjectWhileAnotherOpens, CopiesFromTheProjectTheUserSaw) {
  TempDir root;
  const fs::path first = fs::absolute(root / "first");
  const fs::path second = fs::absolute(root / "second");
  const fs::path made = fs::absolute(root / "made");
  WriteOwnedProject(first, "First", true);
  WriteOwnedProject(second, "Second", true);
  testing::HeldTicks ticks;
  auto controller = testing::MakeController(first, "/nonexistent-builtin", ticks.Clock());
  controller->Start();

  ASSERT_TRUE(ticks.Hold());
  controller->Post(ProjectOpenCommand{second.string()});
  ProjectCreateCommand create;
  create.path = made.string();
  create.copy_cameras = true;
  create.copy_actors = true;
  create.copy_from = first.string();
  const std::uint64_t request = controller->RequestOpen(create);
  ticks.Release();
  ASSERT_TRUE(testing::WaitFor([&] { return controller->OpenOutcome(request).has_value(); }));
  controller->Stop();

  EXPECT_EQ(controller->OpenOutcome(request), std::optional<bool>(true));
  EXPECT_EQ(controller->ProjectPath(), made);
  ASSERT_EQ(controller->cameras()->cameras.size(), 1u);
  EXPECT_EQ(controller->cameras()->cameras.front().name, "First's camera");
  EXPECT_TRUE(fs::exists(made / "actors" / "First-actor.json"));
  EXPECT_FALSE(fs::exists(made / "actors" / "Second-actor.json"));
  const auto& captured = controller->app_config()->ui_config.capture_actors;
  ASSERT_EQ(captured.size(), 1u);
  EXPECT_EQ(captured.front().actor_id, "First-actor");
}

// ---------------------------------------------------------------------------------------------
// The answer to an open or creation the user asked for: under way until answered, then opened
// or refused with the failure that names its own folder, also when the creation throws.

enum class OpenEnd { kOpened, kFolderCannotBeMade, kCreationThrows, kGoneRecentFolder };

struct OpenAnswerCase {
  std::string label;
  OpenEnd end;
};

void PrintTo(const OpenAnswerCase& c, std::ostream* os) { *os << c.label; }

class OpenAnswerTest : public ::testing::TestWithParam<OpenAnswerCase> {};

TEST_P(OpenAnswerTest, EndsTheWaitWithItsOwnOutcome) {
  const OpenAnswerCase& c = GetParam();
  TempDir root;
  const fs::path first = fs::absolute(root / "first");
  WriteOwnedProject(first, "First");
  fs::path target = fs::absolute(root / "second");
  ProjectCommand command = ProjectOpenCommand{target.string()};
  switch (c.end) {
    case OpenEnd::kOpened:
      break;
    case OpenEnd::kFolderCannotBeMade:
      testing::WriteFile(root / "notes.txt", "a file, not a folder");
      target = fs::absolute(root / "notes.txt" / "second");
      command = ProjectOpenCommand{target.string()};
      break;
    case OpenEnd::kCreationThrows: {
      testing::MakeOpenFailPartWay(target);
      ProjectCreateCommand create;
      create.path = target.string();
      command = create;
      break;
    }
    case OpenEnd::kGoneRecentFolder:
      command = ProjectOpenCommand{target.string(), true};
      break;
  }
  testing::HeldTicks ticks;
  auto controller = testing::MakeController(first, "/nonexistent-builtin", ticks.Clock());
  controller->Start();
  // An error of the controller's before, and a refusal of another folder: neither is this
  // request's.
  controller->ReportError("an earlier error");
  controller->Post(ProjectOpenCommand{(root / "gone").string(), true});
  ASSERT_TRUE(ticks.Hold());
  const std::uint64_t request = controller->RequestOpen(command);
  ASSERT_NE(request, 0u);
  ASSERT_NE(controller->open_under_way(), nullptr);
  EXPECT_EQ(controller->open_under_way()->folder, target.string());
  EXPECT_FALSE(controller->OpenOutcome(request).has_value());
  LogCapture log;
  ticks.Release();
  ASSERT_TRUE(testing::WaitFor([&] { return controller->open_under_way() == nullptr; }));
  ASSERT_TRUE(testing::WaitFor([&] { return controller->open_answer() != nullptr; }));
  controller->Stop();

  const auto answer = controller->open_answer();
  EXPECT_EQ(answer->request, request);
  EXPECT_EQ(answer->folder, target.string());
  const bool opened = c.end == OpenEnd::kOpened;
  EXPECT_EQ(answer->opened, opened);
  EXPECT_EQ(controller->OpenOutcome(request), std::optional<bool>(opened));
  EXPECT_EQ(controller->ProjectPath(), opened ? target : first);
  if (opened) {
    EXPECT_TRUE(answer->failure.empty());
    return;
  }
  const std::string prefix = "Cannot open project " + target.string() + ": ";
  ASSERT_EQ(answer->failure.rfind(prefix, 0), 0u) << answer->failure;
  EXPECT_GT(answer->failure.size(), prefix.size());
  const auto failure = controller->command_failure(CommandArea::kProjects);
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->subject, target.string());
  EXPECT_EQ(failure->message, answer->failure);
  EXPECT_EQ(log.Count("error|" + answer->failure), 1) << log.Text();
  if (c.end == OpenEnd::kGoneRecentFolder) {
    EXPECT_EQ(answer->failure, prefix + "the folder is gone");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ends,
    OpenAnswerTest,
    ::testing::Values(OpenAnswerCase{"Opened", OpenEnd::kOpened},
                      OpenAnswerCase{"FolderCannotBeMade", OpenEnd::kFolderCannotBeMade},
                      OpenAnswerCase{"CreationThrows", OpenEnd::kCreationThrows},
                      OpenAnswerCase{"GoneRecentFolder", OpenEnd::kGoneRecentFolder}),
    testing::CaseLabel());

// A request the full ring drops is not waited for: nothing is under way, and it went nowhere.
TEST(OpenRequest, DroppedByAFullRingIsNotUnderWay) {
  TempDir root;
  const fs::path first = fs::absolute(root / "first");
  WriteOwnedProject(first, "First");
  auto controller = testing::MakeController(first);
  for (int i = 0; i < 255; ++i) controller->Post(ProjectSetTakeNoteCommand{"T001", "busy"});
  LogCapture log;
  const std::uint64_t request =
      controller->RequestOpen(ProjectOpenCommand{(root / "second").string()});
  EXPECT_EQ(request, 0u);
  EXPECT_EQ(log.Count("warning|[ActiveObject] command queue full; dropping command."), 1);
  EXPECT_EQ(controller->open_under_way(), nullptr);
  EXPECT_EQ(controller->OpenOutcome(request), std::optional<bool>(false));
}

// ---------------------------------------------------------------------------------------------
// An open or a creation that fails part-way, once the other folder's settings were read. The
// refusal keeps the first project exactly as it was: what is made for it afterwards reaches its
// own files, and the other folder holds what it held before (a new project's folder gets no
// copies or default files that would make the next creation there find a project).

enum class PartWayRequest { kOpen, kCreateOverAProject, kCreateNew };

struct PartWayCase {
  std::string label;
  PartWayRequest request;
};

void PrintTo(const PartWayCase& c, std::ostream* os) { *os << c.label; }

class PartWayFailedOpenTest : public ::testing::TestWithParam<PartWayCase> {};

TEST_P(PartWayFailedOpenTest, KeepsTheOpenProjectWhole) {
  const PartWayCase& c = GetParam();
  TempDir root;
  const fs::path first = fs::absolute(root / "first");
  const fs::path other = fs::absolute(root / "other");
  WriteOwnedProject(first, "First", true);
  if (c.request != PartWayRequest::kCreateNew) WriteOwnedProject(other, "Other", true);
  testing::MakeOpenFailPartWay(other);
  const std::map<std::string, std::string> other_before = FileBytes(other);
  ProjectCommand command = ProjectOpenCommand{other.string()};
  if (c.request != PartWayRequest::kOpen) {
    ProjectCreateCommand create;
    create.path = other.string();
    create.copy_cameras = true;
    create.copy_actors = true;
    command = create;
  }
  auto controller = testing::MakeController(first);
  controller->Start();
  const std::uint64_t request = controller->RequestOpen(command);
  ASSERT_TRUE(testing::WaitFor([&] { return controller->OpenOutcome(request).has_value(); }));
  ASSERT_EQ(controller->OpenOutcome(request), std::optional<bool>(false));
  EXPECT_EQ(FileBytes(other), other_before);

  CameraData camera = testing::CalibratedCamera("usb-9", 700.0);
  camera.name = "Added after";
  controller->Post(ProjectAddCameraCommand{camera});
  controller->Post(ProjectSetDefaultInputRecordPathCommand{"recorded after"});
  controller->Post(ProjectAddActorProfileCommand{testing::Profile("after", "After")});
  // Not the project's own: it tells when all came through.
  controller->Post(ProjectSetUiThemeCommand{"after the refusal"});
  ASSERT_TRUE(
      testing::WaitFor([&] { return controller->user_settings()->theme == "after the refusal"; }));
  controller->Stop();

  EXPECT_EQ(controller->ProjectPath(), first);
  EXPECT_EQ(ConfigDir(), first);
  std::vector<std::string> cameras;
  for (const CameraData& shown : controller->cameras()->cameras) cameras.push_back(shown.name);
  EXPECT_EQ(cameras, (std::vector<std::string>{"First's camera", "Added after"}));
  std::vector<std::string> profiles;
  for (const auto& profile : *controller->actor_profiles()) profiles.push_back(profile->id);
  EXPECT_EQ(profiles, (std::vector<std::string>{"First-actor", "after"}));
  const auto& captured = controller->app_config()->ui_config.capture_actors;
  ASSERT_EQ(captured.size(), 1u);
  EXPECT_EQ(captured.front().actor_id, "First-actor");
  EXPECT_EQ(controller->app_config()->ui_config.default_input_record_path, "recorded after");

  EXPECT_EQ(FileBytes(other), other_before);
  SetConfigDir(first);
  EXPECT_EQ(testing::CamerasText(LoadCameraConfigs()->cameras),
            testing::CamerasText(controller->cameras()->cameras));
  EXPECT_EQ(*LoadAppConfig(), *controller->app_config());
  EXPECT_TRUE(fs::exists(first / "actors" / "after.json"));
}

INSTANTIATE_TEST_SUITE_P(Requests,
                         PartWayFailedOpenTest,
                         ::testing::Values(PartWayCase{"Open", PartWayRequest::kOpen},
                                           PartWayCase{"CreateOverAProject",
                                                       PartWayRequest::kCreateOverAProject},
                                           PartWayCase{"CreateNew", PartWayRequest::kCreateNew}),
                         testing::CaseLabel());

// ---------------------------------------------------------------------------------------------
// "(the earlier save failed)"

struct EarlierFailureCase {
  std::string label;
  // The save after the failed one: in the other project, or in the same one.
  bool other_project;
  std::string id;
  // Whether that save is the failed composition's, in its project, once it can be written.
  bool same_composition;
};

void PrintTo(const EarlierFailureCase& c, std::ostream* os) { *os << c.label; }

class EarlierSaveFailedTest : public ::testing::TestWithParam<EarlierFailureCase> {};

TEST_P(EarlierSaveFailedTest, IsSaidOnlyOfTheCompositionThatFailedInItsProject) {
  const EarlierFailureCase& c = GetParam();
  TempDir root;
  const fs::path first = fs::absolute(root / "first");
  const fs::path second = fs::absolute(root / "second");
  WriteOwnedProject(first, "First");
  WriteOwnedProject(second, "Second");
  auto controller = testing::MakeController(first);
  LogCapture log;
  {
    testing::RefusedWrites refused(first / "compositions" / "c1.json");
    controller->Post(ProjectSaveCompositionCommand{Composition("c1", "First's scene, edited")});
    controller->DrainCommands();
  }
  ASSERT_NE(log.Text().find("error|Error saving composition: "), std::string::npos) << log.Text();

  if (c.other_project) controller->OpenProject(second);
  const fs::path project = c.other_project ? second : first;
  controller->Post(ProjectSaveCompositionCommand{Composition(c.id, "Saved after")});
  controller->DrainCommands();

  const fs::path file = project / "compositions" / (c.id + ".json");
  ASSERT_EQ(LoadComposition(file).name, "Saved after");
  const std::string said =
      "info|Composition saved: " + file.string() + " (the earlier save failed)";
  EXPECT_EQ(log.Count(said), c.same_composition ? 1 : 0) << log.Text();
  if (!c.same_composition) {
    EXPECT_EQ(log.Text().find("(the earlier save failed)"), std::string::npos) << log.Text();
  }
}

// The user gave up the composition's changes that could not be saved: the project forgets the
// failure, so that a later failure is logged again and a later save says nothing of it.
TEST(EarlierSaveFailed, IsForgottenWhenTheChangesWereGivenUp) {
  TempDir root;
  const fs::path first = fs::absolute(root / "first");
  WriteOwnedProject(first, "First");
  auto controller = testing::MakeController(first);
  const fs::path file = first / "compositions" / "c1.json";
  LogCapture log;
  {
    testing::RefusedWrites refused(file);
    controller->Post(ProjectSaveCompositionCommand{Composition("c1", "Given up")});
    controller->DrainCommands();
    controller->Post(ProjectForgetCompositionFailureCommand{"c1"});
    controller->Post(ProjectSaveCompositionCommand{Composition("c1", "Edited again")});
    controller->DrainCommands();
  }
  // The failure after the changes were given up is logged again: without that, the same
  // failure goes unlogged while the first is tried again.
  const std::string text = log.Text();
  std::size_t failures = 0;
  for (std::size_t at = text.find("Error saving composition: "); at != std::string::npos;
       at = text.find("Error saving composition: ", at + 1)) {
    ++failures;
  }
  EXPECT_EQ(failures, 2u) << text;
  controller->Post(ProjectForgetCompositionFailureCommand{"c1"});
  controller->Post(ProjectSaveCompositionCommand{Composition("c1", "Saved")});
  controller->DrainCommands();
  EXPECT_EQ(LoadComposition(file).name, "Saved");
  EXPECT_EQ(log.Text().find("(the earlier save failed)"), std::string::npos) << log.Text();
}

INSTANTIATE_TEST_SUITE_P(
    Saves,
    EarlierSaveFailedTest,
    ::testing::Values(EarlierFailureCase{"SameCompositionOnceWritable", false, "c1", true},
                      EarlierFailureCase{"NewCompositionOfTheSameProject", false, "c2", false},
                      EarlierFailureCase{"SameIdInTheNextProject", true, "c1", false}),
    testing::CaseLabel());

}  // namespace
}  // namespace quorvel
