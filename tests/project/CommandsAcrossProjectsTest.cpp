// Commands made for one project and reaching the controller after another one opened, through
// the controller's own thread: the thread is held inside a tick while the open and a command
// are posted, as a long open keeps it busy, so that it finds the open first. The other project
// holds a take, a camera and a composition by the same names as the first one's: a command
// acting on the project open when it is handled would change them. Also the line "(the earlier
// save failed)": only for the composition whose save failed, in the project where it did.
#include "ProjectTesting.h"
#include "compose/document/CompositionFile.h"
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
// c1, each naming `owner`.
void WriteOwnedProject(const fs::path& folder, const std::string& owner) {
  CameraData camera = testing::CalibratedCamera("usb-1", 600.0);
  camera.name = owner + "'s camera";
  AppConfig config;
  config.ui_config.last_composition = "c1";
  testing::WriteProject(folder, config, {camera}, {});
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
  // dropped with its line, and neither project changed.
  void ExpectDropped() {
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

INSTANTIATE_TEST_SUITE_P(
    Saves,
    EarlierSaveFailedTest,
    ::testing::Values(EarlierFailureCase{"SameCompositionOnceWritable", false, "c1", true},
                      EarlierFailureCase{"NewCompositionOfTheSameProject", false, "c2", false},
                      EarlierFailureCase{"SameIdInTheNextProject", true, "c1", false}),
    testing::CaseLabel());

}  // namespace
}  // namespace quorvel
