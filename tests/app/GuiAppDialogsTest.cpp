// The floating pieces of the GUI application in the real window under Xvfb, on real
// controllers over a temporary project: each is drawn by the frame it belongs to, the close
// request goes through the quit confirmation, and the About box's logo texture goes with the
// scene while the GL context still exists.
#include "app/AppControllers.h"
#include "app/GuiApp.h"
#include "app/GuiAppTesting.h"
#include "app/toolkit/FontSet.h"
#include "support/MocapControllerTesting.h"
#include "support/ProjectControllerTesting.h"
#include "support/TempDir.h"

// clang-format off
#include <GL/glew.h>
#include <GLFW/glfw3.h>
// clang-format on
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace quorvel {
namespace {

using testing::AppControllers;
using testing::TempDir;

// Whether the ImGui window or popup with this "###" id was drawn in the frame just ended.
bool Drawn(const std::string& id) {
  const ImGuiWindow* window = ImGui::FindWindowByName(id.c_str());
  return window != nullptr && window->LastFrameActive == ImGui::GetFrameCount();
}

class GuiAppDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (run under Xvfb)";
    FontSet::Instance().SetFolder(QUORVEL_FONTS_DIR);
  }
  void TearDown() override {
    if (open_) gui_.Shutdown();
  }

  // `prepare` runs on the controllers before the window opens.
  void Open(const std::function<void(AppControllers&)>& prepare = nullptr) {
    controllers_ = std::make_unique<AppControllers>(dir_ / "project");
    if (prepare) prepare(*controllers_);
    ASSERT_TRUE(gui_.Init(controllers_->project.get(),
                          controllers_->mocap.get(),
                          controllers_->post_process.get(),
                          controllers_->actor_profile.get(),
                          controllers_->composition.get(),
                          controllers_->tasks.get()));
    open_ = true;
    ImGui::GetIO().IniFilename = nullptr;
  }
  void RunFrame() {
    gui_.BeginFrame();
    gui_.Frame();
    gui_.EndFrame();
  }
  bool RunFramesUntil(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      RunFrame();
    }
    return true;
  }

  TempDir dir_;
  std::unique_ptr<AppControllers> controllers_;
  GuiApp gui_;
  bool open_ = false;
};

TEST_F(GuiAppDialogsTest, ExitWithNothingPendingEndsTheLoopAfterThatFrame) {
  Open();
  RunFrame();
  gui_.RequestQuit();
  EXPECT_FALSE(gui_.ShouldClose());
  RunFrame();
  EXPECT_TRUE(gui_.ShouldClose());
  EXPECT_FALSE(Drawn("###exit_with_work"));
}

// Two calibrated cameras and nobody measured: the actor workspace, whose mode runs no thread,
// so the made-up recording state stays published.
CameraData Calibrated(double x) {
  CameraData camera;
  camera.intrinsics.K = (cv::Mat_<double>(3, 3) << 800, 0, 320, 0, 800, 180, 0, 0, 1);
  camera.extrinsics.t = (cv::Mat_<double>(3, 1) << x, 0.0, 0.0);
  return camera;
}

TEST_F(GuiAppDialogsTest, CloseButtonWhileATakeRecordsAsksInsteadOfClosing) {
  Open([](AppControllers& controllers) {
    ProjectControllerTesting::SetCameras(*controllers.project, {Calibrated(1.5), Calibrated(-1.5)});
  });
  ASSERT_EQ(gui_.active_workspace(), gui_.actor_workspace());
  RecordingState recording;
  recording.recording = true;
  MocapControllerTesting::SetRecording(*controllers_->mocap, recording);
  RunFrame();
  // What the window's close button does.
  glfwSetWindowShouldClose(gui_.Window(), GLFW_TRUE);
  RunFrame();
  EXPECT_FALSE(gui_.ShouldClose());
  EXPECT_TRUE(Drawn("###exit_with_work"));
  RunFrame();
  EXPECT_FALSE(gui_.ShouldClose()) << "the question stays until answered";
}

TEST_F(GuiAppDialogsTest, NewProjectOpensInTheFrameOfTheRequest) {
  Open();
  RunFrame();
  gui_.RequestNewProject();
  RunFrame();
  EXPECT_TRUE(Drawn("###new_project"));
}

TEST_F(GuiAppDialogsTest, UnreadableProjectFilesAndAFailedTaskShowAboveTheWorkspace) {
  testing::WriteFile(dir_ / "project" / "config.json", "{\"ui_config\": [");
  Open();
  RunFrame();
  EXPECT_TRUE(Drawn("###open_problems"));

  TakeTask task;
  task.take = dir_ / "project" / "takes" / "T404";
  task.rig_file = dir_ / "missing.fbx";
  const std::uint64_t id = controllers_->tasks->Enqueue(task);
  const std::string toast = "##toast" + std::to_string(id);
  EXPECT_TRUE(RunFramesUntil([&] { return Drawn(toast); })) << "no toast for the failed task";
}

TEST_F(GuiAppDialogsTest, ShutdownReleasesTheLogoWhileTheContextExists) {
  cv::Mat logo(8, 8, CV_8UC4, cv::Scalar(40, 80, 120, 255));
  ASSERT_TRUE(cv::imwrite((dir_ / "icon-128.png").string(), logo));
  Open();
  GuiAppTesting::SetAboutFiles(gui_, (dir_ / "icon-128.png").string(), "");
  gui_.RequestAbout();
  RunFrame();
  RunFrame();
  EXPECT_TRUE(Drawn("###about"));
  const unsigned int texture = GuiAppTesting::About(gui_).logo().id();
  ASSERT_NE(texture, 0u);
  ASSERT_TRUE(glIsTexture(texture));

  GuiAppTesting::ReleaseScene(gui_);
  ASSERT_NE(glfwGetCurrentContext(), nullptr);
  EXPECT_FALSE(glIsTexture(texture));
  EXPECT_EQ(GuiAppTesting::About(gui_).logo().id(), 0u);
  GuiAppTesting::CloseWindow(gui_);
  open_ = false;
}

}  // namespace
}  // namespace quorvel
