/*
 * Starts the application on a private X server at a given dpi and checks that its window and its
 * interface grow by the same factor. Each case pairs a dpi with the window size wanted. The server
 * has to be running and DISPLAY has to name it before GuiApp::Init opens the window, and the size
 * is read back through GLFW.
 */
#include "PrivateXServer.h"
#include "app/AppControllers.h"
#include "app/GuiApp.h"
#include "app/toolkit/FontSet.h"
#include "support/CaseLabel.h"
#include "support/SetUpNeeds.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using testing::TempDir;

struct SizeCase {
  std::string label;
  std::optional<int> dpi{};
  int width = 0;
  int height = 0;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.label; }

// A content scale of 1 stands for 96 dpi: 120 / 96 = 1.25, so the base 1280 x 800 becomes 1600 x
// 1000, and 144 / 96 = 1.5 gives 1920 x 1200.
const SizeCase kSizeCases[] = {
    {.label = "ScaleOne", .width = 1280, .height = 800},
    {.label = "ScaleOneAndAQuarter", .dpi = 120, .width = 1600, .height = 1000},
    {.label = "ScaleOneAndAHalf", .dpi = 144, .width = 1920, .height = 1200},
};

class WindowSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(WindowSizeTest, TheWindowIsTheBaseSizeTimesTheMonitorsContentScale) {
  const SizeCase& c = GetParam();
  QUORVEL_NEED(std::filesystem::exists(testing::kXvfb) && std::filesystem::exists(testing::kXrdb),
               "needs Xvfb and xrdb");
  // Large enough for a scaled window.
  testing::PrivateXServer server("2560x1600x24", c.dpi);
  ASSERT_FALSE(server.display().empty()) << "the private X server did not start";
  testing::ScopedEnv display("DISPLAY", server.display());
  FontSet::Instance().SetFolder(QUORVEL_FONTS_DIR);
  TempDir dir;
  testing::AppControllers controllers(dir / "project");
  GuiApp gui;
  ASSERT_TRUE(gui.Init(controllers.project.get(),
                       controllers.mocap.get(),
                       controllers.post_process.get(),
                       controllers.actor_profile.get(),
                       controllers.composition.get(),
                       controllers.tasks.get()));
  // Without a file name ImGui does not save its settings by itself, so shutting down leaves no
  // layout file behind.
  ImGui::GetIO().IniFilename = nullptr;
  int width = 0;
  int height = 0;
  glfwGetWindowSize(gui.Window(), &width, &height);
  EXPECT_EQ(width, c.width);
  EXPECT_EQ(height, c.height);
  // The interface is scaled alike.
  EXPECT_FLOAT_EQ(ImGui::GetStyle().FontScaleDpi, c.width / 1280.0f);
  gui.Shutdown();
}

INSTANTIATE_TEST_SUITE_P(ContentScales,
                         WindowSizeTest,
                         ::testing::ValuesIn(kSizeCases),
                         testing::CaseLabel());

}  // namespace
}  // namespace quorvel
