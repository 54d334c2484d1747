// The GUI application over real controllers in a temporary project, in an X window under Xvfb:
// opened when a test asks, its frames run one at a time, shut down at the end.
//
// Thread safety: test thread only (the GUI thread).
#pragma once

#include "app/AppControllers.h"
#include "app/GuiApp.h"
#include "app/toolkit/FontSet.h"
#include "support/SetUpNeeds.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <cstdlib>
#include <functional>

namespace quorvel::testing {

class GuiAppFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVEL_NEED(std::getenv("DISPLAY") != nullptr, "needs an X display (run under Xvfb)");
    FontSet::Instance().SetFolder(QUORVEL_FONTS_DIR);
  }

  void TearDown() override {
    if (open_) gui_.Shutdown();
  }

  void Open() {
    ASSERT_TRUE(controllers_.Open(gui_));
    open_ = true;
  }

  void RunFrame() {
    gui_.BeginFrame();
    gui_.Frame();
    gui_.EndFrame();
  }

  // Frames until `done` holds, for at most a minute.
  bool RunFramesUntil(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      RunFrame();
    }
    return true;
  }

  TempDir dir_;
  AppControllers controllers_{dir_ / "project"};
  GuiApp gui_;
  bool open_ = false;
};

}  // namespace quorvel::testing
