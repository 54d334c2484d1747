// The application started on a last project that lies on a slow share (every call answers, each
// only after a while) and left alone: the window comes on the default project while the last one
// opens behind it. The default project was worked in before, so the window opens its last
// composition again by itself, and the project is told so by a command made for the default
// project; that command reaches the controller only once the last project has landed, and is
// dropped there. It was the program's own step, no change of the user's: it is logged as dropped,
// and neither the status bar nor the project's failures say that a change of theirs was dropped.
#include "app/ComposeVideoTesting.h"
#include "app/GuiApp.h"
#include "app/GuiAppDriver.h"
#include "app/ProjectFolder.h"
#include "app/QuorvelApp.h"
#include "app/QuorvelAppTesting.h"
#include "compose/document/CompositionFile.h"
#include "core/Paths.h"
#include "project/ProjectController.h"
#include "support/HeldFileSystem.h"
#include "support/LogCapture.h"
#include "support/ProjectControllerTesting.h"
#include "support/SetUpNeeds.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The last project's takes, and how long the share takes to answer each call: together far
// longer than the start-up's bound, and than the window takes to draw its first frames.
constexpr int kTakes = 100;
constexpr auto kCallDelay = 20ms;
constexpr auto kStartBound = 1s;

std::string TakeName(int n) {
  char name[16];
  std::snprintf(name, sizeof(name), "T%03d", n);
  return name;
}

TEST(QuorvelAppSlowStart, WhatTheProgramPostedItselfIsNotSaidAsTheUsersDroppedChange) {
  testing::TempDir dir;
  const fs::path exe = dir / "bin";
  fs::create_directories(exe / "template");
  fs::copy_file(QUORVEL_TEMPLATE_RIG, exe / "template" / "Quor.fbx");

  // The default project, worked in before: composition c1 is the last one opened there.
  RegisterCompositionKeys();
  const fs::path default_project = (ComputeUserDataDir() / "project").lexically_normal();
  {
    auto before = testing::MakeProjectController(default_project);
    before->Post(ProjectSaveCompositionCommand{std::make_shared<const CompositionDocument>(
        CompositionFromJson(nlohmann::json::parse(kTwoFrameBoxComposition)))});
    before->Post(ProjectSetLastCompositionCommand{"c1"});
    before->DrainCommands();
  }

  testing::HeldFileSystem share(dir / "backing");
  QUORVEL_NEED(share.Mounted(), "needs a FUSE mount: " << share.Problem());
  for (int i = 1; i <= kTakes; ++i) {
    testing::WriteFile(share.Backing() / "last" / "takes" / TakeName(i) / "take.json",
                       R"({"complete": true, "frame_count": 100})");
  }
  const fs::path last = (share.Root() / "last").lexically_normal();
  testing::WriteFile(
      testing::SettingsFile(),
      nlohmann::json({{"last_project", last.string()}, {"recent_projects", {last.string()}}})
          .dump());
  share.DelayCalls(kCallDelay);

  testing::LogCapture log;
  QuorvelApp app(exe, LookAtStartFolder, kStartBound);
  ProjectController& project = QuorvelAppTesting::Project(app);
  ASSERT_EQ(project.ProjectPath(), default_project) << log.Text();
  ASSERT_NE(project.open_under_way(), nullptr) << log.Text();

  QuorvelAppTesting::OpenWindow(app);
  GuiApp& gui = QuorvelAppTesting::Gui(app);
  ImGui::GetIO().IniFilename = nullptr;
  // Only this test's pointer and buttons reach ImGui, and the test touches nothing.
  ImGui_ImplGlfw_RestoreCallbacks(gui.Window());
  auto driver = std::make_unique<testing::GuiAppDriver>(gui);
  // Frames only, until the last project has landed.
  ASSERT_TRUE(testing::WaitFor(
      [&] {
        driver->Frame();
        return project.ProjectPath() == last && project.open_under_way() == nullptr;
      },
      5min))
      << log.Text();
  share.DelayCalls(0ms);
  // A setting of the user's own, posted now, is handled after everything posted before: once
  // it shows, whatever waited behind the open has been handled too.
  const bool paused = project.user_settings()->pause_tasks_while_recording;
  project.Post(ProjectSetPauseTasksWhileRecordingCommand{!paused});
  ASSERT_TRUE(testing::WaitFor([&] {
    driver->Frame();
    return project.user_settings()->pause_tasks_while_recording != paused;
  }));
  driver->Frame();

  // The window's own command for the default project came too late for it, and was dropped.
  EXPECT_EQ(log.Count("warning|[ProjectController] command for " + default_project.string() +
                      " dropped: " + last.string() + " is open now"),
            1)
      << log.Text();
  const auto dropped = project.command_failure(CommandArea::kDropped);
  EXPECT_EQ(dropped, nullptr) << dropped->message;
  EXPECT_FALSE(driver->Shows("A change for ")) << driver->DrawnText();
  driver.reset();
  QuorvelAppTesting::Close(app);
}

}  // namespace
}  // namespace quorvel
