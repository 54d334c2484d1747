// Project files that cannot be written (cameras.json, config.json): an edit made through its
// window stays shown, and the window says that it is not on disk, with the file and the
// system's reason, until a later save of that file goes through. The file keeps its bytes
// meanwhile. A write fails as in a read-only folder, also for root: a folder holding an entry
// has the name of the file the atomic write prepares beside its target.
#include "app/toolkit/Icons.h"
#include "core/CameraData.h"
#include "project/ProjectTesting.h"
#include "support/CaseLabel.h"
#include "support/LogCapture.h"
#include "support/UiHarness.h"
#include "support/WriteFault.h"
#include "ui/capture/CamerasWindowTesting.h"
#include "ui/capture/CaptureActorsWindow.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::CamerasHost;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ProjectCamera;
using testing::UiHarness;

// What the failed save shows: the error the log got, naming the file and the reason.
std::string CameraSaveError(const fs::path& file) {
  return "Error saving camera config: cannot write " + file.string() + ": Is a directory";
}

// The drawn text with the pointer on the Cameras window's error line, the one line under its
// add list, whose tooltip holds a message too long for the window.
std::string TextWithErrorHovered(UiHarness& ui, CamerasHost& host) {
  const testing::UiItem* add = ui.FindItem("##add_camera");
  if (add == nullptr) return {};
  const ImVec2 on_error(
      add->rect.Min.x + 6.0f * ImGui::GetFontSize(),
      add->rect.Max.y + ImGui::GetStyle().ItemSpacing.y + 0.5f * ImGui::GetFrameHeight());
  ui.HoverAt(on_error, host.Drawer());
  ui.Frame(host.Drawer());
  return ui.DrawnText();
}

struct CameraEditCase {
  std::string label;
  // Edits the cameras through the window.
  std::function<void(UiHarness&, CamerasHost&)> act;
  // Whether the project lists the edit (the saved list had Left and Right).
  std::function<bool(const CameraConfig&)> edited;
};

void PrintTo(const CameraEditCase& c, std::ostream* os) { *os << c.label; }

class UnsavedCamerasTest : public ::testing::TestWithParam<CameraEditCase> {};

TEST_P(UnsavedCamerasTest, TheCamerasWindowSaysSoUntilALaterSaveGoesThrough) {
  CamerasHost host;
  host.project->Post(ProjectAddCameraCommand{ProjectCamera("usb/a", "Left")});
  host.project->Post(ProjectAddCameraCommand{ProjectCamera("usb/b", "Right")});
  host.project->DrainCommands();
  const fs::path file = host.project->ProjectPath() / "cameras.json";
  const std::string saved = testing::ReadFile(file);
  testing::RefusedWrites refused(file);
  UiHarness ui;
  ui.Frames(2, host.Drawer());
  ASSERT_THAT(ui.DrawnText(), Not(HasSubstr("Error saving")));

  testing::LogCapture log;
  GetParam().act(ui, host);
  host.project->DrainCommands();
  ui.Frames(2, host.Drawer());
  const std::string error = CameraSaveError(file);
  EXPECT_TRUE(GetParam().edited(*host.project->cameras())) << "the edit stays shown";
  EXPECT_EQ(testing::ReadFile(file), saved);
  EXPECT_EQ(log.Count("error|" + error), 1) << log.Text();
  // On one line, whole in its tooltip.
  EXPECT_THAT(ui.DrawnText(), HasSubstr("Error saving camera config"));
  EXPECT_THAT(TextWithErrorHovered(ui, host), HasSubstr(error));
  // Other windows' failures come and go; this one stays while the file is behind.
  ui.Frames(3, host.Drawer());
  EXPECT_THAT(TextWithErrorHovered(ui, host), HasSubstr(error));

  // The next edit is saved, and with it the one before.
  refused.Lift();
  ASSERT_TRUE(ui.Click(kIconRotateLeft.utf8, host.Drawer()));
  host.project->DrainCommands();
  ui.Frames(2, host.Drawer());
  EXPECT_THAT(ui.DrawnText(), Not(HasSubstr("Error saving")));
  EXPECT_EQ(host.project->command_failure(CommandArea::kCameras), nullptr);
  const std::shared_ptr<const CameraConfig> reread = LoadCameraConfigs();
  EXPECT_TRUE(GetParam().edited(*reread)) << testing::ReadFile(file);
}

bool Named(const CameraConfig& config, const std::string& id, const std::string& name) {
  for (const CameraData& camera : config.cameras) {
    if (camera.id_path == id) return camera.name == name;
  }
  return false;
}

const CameraEditCase kCameraEditCases[] = {
    {"Rename",
     [](UiHarness& ui, CamerasHost& host) {
       ASSERT_TRUE(ui.Replace("##name", "Door", host.Drawer()));
     },
     [](const CameraConfig& c) { return c.cameras.size() == 2 && Named(c, "usb/a", "Door"); }},
    {"Remove",
     [](UiHarness& ui, CamerasHost& host) {
       const std::vector<testing::UiItem> trash = ui.FindItems(kIconTrashCan.utf8);
       ASSERT_EQ(trash.size(), 2u);
       ui.ClickAt(trash[1].rect.GetCenter(), host.Drawer());
       ui.Frame(host.Drawer());
       ASSERT_TRUE(ui.Click("Remove", host.Drawer()));
     },
     [](const CameraConfig& c) { return c.cameras.size() == 1 && Named(c, "usb/a", "Left"); }},
};

INSTANTIATE_TEST_SUITE_P(Edits,
                         UnsavedCamerasTest,
                         ::testing::ValuesIn(kCameraEditCases),
                         testing::CaseLabel());

// The capture actors live in config.json: one added while it cannot be written is listed, and
// the Capture Actors window says it is not saved until a later save goes through.
TEST(UnsavedConfigTest, TheCaptureActorsWindowSaysSoUntilALaterSaveGoesThrough) {
  testing::TempDir folder;
  std::unique_ptr<ProjectController> project = testing::MakeProjectController(folder / "project");
  ProjectControllerTesting::SetActorProfiles(
      *project, {testing::Profile("a1", "Ann"), testing::Profile("b2", "Bo")});
  MocapController mocap{
      *project,
      std::make_shared<testing::SyntheticCameraSource>(std::vector<testing::SyntheticCamera>{})};
  CaptureActorsWindow window{project.get(), &mocap, [] {}};
  const UiFrame frame = MakeUiFrame(nullptr);
  const auto draw = [&] {
    testing::PinWindow(window, ImVec2(0.0f, 0.0f), ImVec2(600.0f, 780.0f));
    window.Render(frame);
  };
  const auto add = [&](UiHarness& ui, const char* name) {
    ASSERT_TRUE(ui.Click("##add_capture_actor", draw));
    ui.Frame(draw);
    ASSERT_TRUE(ui.Click(name, draw));
    project->DrainCommands();
    ui.Frames(2, draw);
  };
  const fs::path file = folder / "project" / "config.json";
  const std::string saved = testing::ReadFile(file);
  testing::RefusedWrites refused(file);
  UiHarness ui;
  ui.Frames(2, draw);

  testing::LogCapture log;
  add(ui, "Ann");
  const std::string error =
      "Error saving app config: cannot write " + file.string() + ": Is a directory";
  ASSERT_EQ(project->app_config()->ui_config.capture_actors.size(), 1u) << "shown as edited";
  EXPECT_EQ(testing::ReadFile(file), saved);
  EXPECT_EQ(log.Count("error|" + error), 1) << log.Text();
  EXPECT_THAT(ui.DrawnText(), HasSubstr(error));

  refused.Lift();
  add(ui, "Bo");
  EXPECT_THAT(ui.DrawnText(), Not(HasSubstr("Error saving")));
  EXPECT_THAT(testing::ReadFile(file), HasSubstr("\"a1\""));
  EXPECT_THAT(testing::ReadFile(file), HasSubstr("\"b2\""));
}

}  // namespace
}  // namespace quorvel
