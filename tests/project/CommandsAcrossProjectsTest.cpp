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

class CommandForAnotherProjectTest : public ::testing::TestWithParam<ScopedCommandCase> {};

TEST_P(CommandForAnotherProjectTest, IsDroppedWithALineNamingBothProjects) {
  TempDir root;
  const fs::path first = fs::absolute(root / "first");
  const fs::path second = fs::absolute(root / "second");
  WriteOwnedProject(first, "First");
  WriteOwnedProject(second, "Second");
  testing::HeldTicks ticks;
  auto controller = testing::MakeController(first, "/nonexistent-builtin", ticks.Clock());
  controller->Start();
  const auto first_before = FileBytes(first);
  const auto second_before = FileBytes(second);
  LogCapture log;

  ASSERT_TRUE(ticks.Hold());
  controller->Post(ProjectOpenCommand{second.string()});
  controller->Post(GetParam().command());
  // Not the project's own: it acts whichever project is open, and tells when all came through.
  controller->Post(ProjectSetUiThemeCommand{"after the open"});
  ticks.Release();
  ASSERT_TRUE(
      testing::WaitFor([&] { return controller->user_settings()->theme == "after the open"; }));
  controller->Stop();

  EXPECT_EQ(controller->ProjectPath(), second);
  EXPECT_EQ(FileBytes(second), second_before);
  EXPECT_EQ(FileBytes(first), first_before);
  EXPECT_EQ(log.Count("warning|[ProjectController] command for " + first.string() +
                      " dropped: " + second.string() + " is open now"),
            1)
      << log.Text();
  ASSERT_EQ(controller->takes()->size(), 1u);
  EXPECT_EQ(controller->takes()->front().note, "Second");
  ASSERT_EQ(controller->cameras()->cameras.size(), 1u);
  EXPECT_EQ(controller->cameras()->cameras.front().name, "Second's camera");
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
