/*
 * Sets up and takes down a real application window over a project folder whose file calls can be
 * held, and draws its frames one by one. Mount comes first, since the paths, the controllers and
 * the hold all go through folder_. StartDriving then needs an open window, and makes the driver
 * that Frames, Click and FramesWhileHeld use. Each driven frame is counted in watch_, which judges
 * the hold at the end.
 */
#include "app/HeldWindow.h"

#include "app/GuiAppInput.h"
#include "app/toolkit/FontSet.h"
#include "support/RigFbxFile.h"
#include "support/SetUpNeeds.h"
#include "support/SyntheticRig.h"

// clang-format off
#include <GL/glew.h>
#include <GLFW/glfw3.h>
// clang-format on
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_internal.h>

#include <cstdlib>

namespace quorvel::testing {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void HeldWindow::Mount() {
  QUORVEL_NEED(std::getenv("DISPLAY") != nullptr, "needs an X display (run under Xvfb)");
  FontSet::Instance().SetFolder(QUORVEL_FONTS_DIR);
  folder_ = std::make_unique<HeldFileSystem>(dir_ / "backing");
  QUORVEL_NEED(folder_->Mounted(), "needs a FUSE mount: " << folder_->Problem());
  // The watch takes the thread it is made on for the window's, so Mount must run on the thread
  // that draws.
  watch_.emplace(*folder_);
}

void HeldWindow::CloseWindow() {
  if (folder_) folder_->Release();
  driver_.reset();
  if (open_) gui_.Shutdown();
  open_ = false;
}

void HeldWindow::Unmount() {
  controllers_.reset();
  // The watch keeps a reference to the file system, so it goes first.
  watch_.reset();
  folder_.reset();
}

fs::path HeldWindow::Project() const { return folder_->Root() / "project"; }

fs::path HeldWindow::Backed() const { return folder_->Backing() / "project"; }

void HeldWindow::StartControllers() {
  WriteRigFbx(builtin_, "Quor.fbx", SyntheticRig().Build());
  WriteRigFbx(builtin_, "Quorl.fbx", SyntheticRig().Proportions(1.1, 0.95, 1.05).Build());
  controllers_ = std::make_unique<AppControllers>(Project(), builtin_.path());
  // Borrowed from controllers_: not to be used after Unmount.
  project_ = controllers_->project.get();
  project_->Start();
}

void HeldWindow::StartDriving() {
  open_ = true;
  ImGui_ImplGlfw_RestoreCallbacks(gui_.Window());
  driver_ = std::make_unique<GuiAppDriver>(gui_);
  // The hook reads watch_, so no frame may be driven after Unmount.
  driver_->after_frame = [this] { watch_->AfterFrame(); };
}

void HeldWindow::Frames(int count) {
  for (int i = 0; i < count; ++i) driver_->Frame();
}

void HeldWindow::Click(const std::string& label) {
  const ItemLog::Item* item = driver_->Items().Find(label);
  ASSERT_NE(item, nullptr) << "no " << label << " drawn\n" << driver_->DrawnText();
  ASSERT_EQ(item->flags & ImGuiItemFlags_Disabled, 0) << label << " is disabled";
  ClickAt(gui_.Window(), item->rect.GetCenter(), [this] { driver_->Frame(); });
}

void HeldWindow::HoldTheFolder(const std::string& under, std::chrono::milliseconds give_up) {
  // Forgotten before the hold begins, so that a call held at once stays on record.
  folder_->ForgetCalls();
  folder_->HoldCalls({under, {}}, give_up);
  watch_->Restart();
}

void HeldWindow::FramesWhileHeld(std::chrono::milliseconds reach_within,
                                 int frames,
                                 const std::string& what) {
  const Clock::time_point until = Clock::now() + reach_within;
  while (folder_->HeldNow() == 0 && Clock::now() < until) driver_->Frame();
  EXPECT_GT(folder_->HeldNow(), 0) << what << " never reached the folder\n" << driver_->DrawnText();
  // If work was already held on entry, the loop above drew nothing: `frames` of 0 straight after
  // HoldTheFolder leaves the count at 0, and the watch's check fails.
  for (int i = 0; i < frames; ++i) driver_->Frame();
  watch_->ExpectTheWindowNeverWaited();
}

}  // namespace quorvel::testing
