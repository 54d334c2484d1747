// The video render driver in the GUI application: ticked by every frame, its dialog opened on
// the frame after it is asked for, and its offscreen target gone with the scene at shutdown.
#include "app/AppControllers.h"
#include "app/ComposeVideoTesting.h"
#include "app/GuiApp.h"
#include "app/GuiAppFixture.h"
#include "app/GuiAppTesting.h"
#include "app/toolkit/FontSet.h"
#include "compose/document/CompositionFile.h"
#include "compose/editing/ComposeSession.h"
#include "render/OffscreenTarget.h"
#include "support/ProjectControllerTesting.h"
#include "support/SetUpNeeds.h"
#include "support/TempDir.h"
#include "video/ComposeVideo.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace quorvel {

namespace {

using testing::TempDir;

class GuiAppVideoTest : public testing::GuiAppFixture {
 protected:
  void SetUp() override {
    GuiAppFixture::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    testing::ListAsLastComposition(
        *controllers_.project, CompositionFromJson(nlohmann::json::parse(kTwoFrameBoxComposition)));
  }
  // The dialog was drawn in the frame just run.
  static bool DialogDrawn() {
    const ImGuiWindow* window = ImGui::FindWindowByName("Render Video###compose_video");
    return window != nullptr && window->Active && window->LastFrameActive == ImGui::GetFrameCount();
  }
  ComposeVideo& Video() { return *GuiAppTesting::Video(gui_); }
};

TEST_F(GuiAppVideoTest, FramesTickTheDriverAndItsTargetGoesWithTheScene) {
  Open();
  gui_.RequestWorkspace(gui_.compose_workspace());
  ASSERT_TRUE(RunFramesUntil([&] {
    return gui_.mode_switch().target() == nullptr && Video().session()->document() != nullptr;
  }));
  RunFrame();
  EXPECT_FALSE(DialogDrawn());

  // Asked for between frames, the dialog is up in the next frame.
  Video().open_requested = true;
  RunFrame();
  EXPECT_FALSE(Video().open_requested);
  EXPECT_TRUE(DialogDrawn());
  RunFrame();
  EXPECT_TRUE(DialogDrawn());

  // A PNG render driven by the application's frames alone.
  ComposeVideoTesting::Start(Video(), false);
  ASSERT_TRUE(ComposeVideoTesting::Running(Video()));
  ASSERT_TRUE(RunFramesUntil([&] { return !ComposeVideoTesting::Running(Video()); }));
  EXPECT_TRUE(ComposeVideoTesting::Done(Video()));
  EXPECT_EQ(ComposeVideoTesting::Written(Video()), 2u);
  EXPECT_TRUE(
      std::filesystem::exists(ComposeVideoTesting::Folder(Video()) / "01_Main" / "0002.png"));

  const OffscreenTarget& target = ComposeVideoTesting::Target(Video());
  // Without a depth output the depth read-back's names were never made.
  EXPECT_EQ(target.depth_read_framebuffer(), 0u);
  const std::vector<unsigned> framebuffers = {target.multisample_framebuffer(),
                                              target.resolve_framebuffer()};
  const std::vector<unsigned> renderbuffers = {target.colour_renderbuffer(),
                                               target.depth_renderbuffer()};
  const unsigned texture = target.texture();
  for (unsigned name : framebuffers) ASSERT_TRUE(glIsFramebuffer(name)) << name;
  for (unsigned name : renderbuffers) ASSERT_TRUE(glIsRenderbuffer(name)) << name;
  ASSERT_TRUE(glIsTexture(texture));

  GuiAppTesting::ReleaseScene(gui_);
  ASSERT_NE(glfwGetCurrentContext(), nullptr);
  EXPECT_EQ(GuiAppTesting::Video(gui_), nullptr);
  for (unsigned name : framebuffers) EXPECT_FALSE(glIsFramebuffer(name)) << name;
  for (unsigned name : renderbuffers) EXPECT_FALSE(glIsRenderbuffer(name)) << name;
  EXPECT_FALSE(glIsTexture(texture));
  GuiAppTesting::CloseWindow(gui_);
  open_ = false;
}

}  // namespace
}  // namespace quorvel
