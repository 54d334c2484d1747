// A take whose project folder is deleted while it records, on the real controllers: the take's
// open files went with the folder, so Stop must not close it as complete in a project folder
// made again for it. The take is lost: nothing of it is written, no folder is made again, and
// Transport, the Actors window and the status bar (the controller's last error) say so as they
// say a take that failed to write.
#include "app/toolkit/Icons.h"
#include "support/CaptureProject.h"
#include "support/LogCapture.h"
#include "support/UiHarness.h"
#include "ui/capture/CaptureActorsWindow.h"
#include "ui/capture/PinnedWindow.h"
#include "ui/capture/TakeWindowsTesting.h"
#include "ui/capture/TransportWindow.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::Eventually;

TEST(DeletedProjectRecordingTest, ATakeWhoseProjectIsDeletedIsLostAndSaidSo) {
  testing::CaptureProject setup;
  MocapController& mocap = setup.Mocap();
  testing::LogCapture log;
  // The replay lies outside the project, which goes.
  const fs::path replay = setup.Folder().parent_path() / "standing";
  testing::WriteStandingReplay(replay);
  mocap.Post(MocapInputSourceCommand{std::make_shared<const std::string>(replay.string())});
  mocap.Post(MocapRecordCommand{.start = true});
  mocap.Post(MocapStartCommand{});
  mocap.Start();
  const fs::path take = setup.TakesFolder() / "T001";
  // Calibrated, the take writes nothing but keypoint lines while it records; its live
  // animation is held in memory until Stop.
  ASSERT_TRUE(Eventually([&] {
    std::error_code error;
    return fs::exists(take / "calibration.json", error) &&
           testing::ReadFile(take / "take.json").find("\"calibration.json\"") !=
               std::string::npos &&
           mocap.Recording()->duration_s > 0.5;
  })) << log.Text();

  fs::remove_all(setup.Folder());
  mocap.Post(MocapRecordCommand{.start = false});
  ASSERT_TRUE(Eventually([&] {
    return mocap.LastError() != nullptr && !mocap.Recording()->recording;
  })) << log.Text();
  const std::string lost =
      "take T001 is lost: its folder " + take.string() + " was removed while it recorded";
  EXPECT_EQ(*mocap.LastError(), lost);
  EXPECT_EQ(log.Count("warning|[TakeWriter] " + lost), 1) << log.Text();
  EXPECT_FALSE(fs::exists(setup.Folder())) << "the take's close made the project folder again";

  testing::CaptureErrorWindows windows(setup.Project(), mocap);
  const std::function<void()>& draw = windows.draw;
  // Beside Stop while capture goes on, and in the Actors window once it stopped.
  testing::UiHarness ui;
  ui.Frames(2, draw);
  EXPECT_NE(windows.TextWithErrorHovered(ui).find(lost), std::string::npos) << ui.DrawnText();
  ASSERT_TRUE(ui.Click(IconLabel(kIconStop, "Stop"), draw));
  ASSERT_TRUE(Eventually([&] { return mocap.GetState() == MocapController::kPreview; }));
  windows.in_transport = false;
  ui.Frames(2, draw);
  EXPECT_NE(windows.TextWithErrorHovered(ui).find(lost), std::string::npos) << ui.DrawnText();
  EXPECT_FALSE(fs::exists(setup.Folder())) << "the capture's stop made the project folder again";
}

}  // namespace
}  // namespace quorvel
