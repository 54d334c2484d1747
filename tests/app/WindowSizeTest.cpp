#include "app/AppControllers.h"
#include "app/GuiApp.h"
#include "app/toolkit/FontSet.h"
#include "support/CaseLabel.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace quorvel {
namespace {

using testing::TempDir;

constexpr const char* kXvfb = "/usr/bin/Xvfb";
constexpr const char* kXrdb = "/usr/bin/xrdb";

// An X server of the test's own, on a display number it picks itself, large enough for a
// scaled window. It keeps its resources between clients (-noreset), so an Xft.dpi merged with
// xrdb is still there when the window's client connects: that is the content scale GLFW reads.
class PrivateXServer {
 public:
  explicit PrivateXServer(std::optional<int> dpi) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    // The write end is inherited by the server, which writes its display number into it.
    server_ =
        std::make_unique<testing::Subprocess>(std::vector<std::string>{kXvfb,
                                                                       "-displayfd",
                                                                       std::to_string(fds[1]),
                                                                       "-noreset",
                                                                       "-nolisten",
                                                                       "tcp",
                                                                       "-screen",
                                                                       "0",
                                                                       "2560x1600x24"},
                                              std::map<std::string, std::optional<std::string>>{});
    ::close(fds[1]);
    std::string number;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      pollfd ready{fds[0], POLLIN, 0};
      if (::poll(&ready, 1, 200) <= 0) continue;
      char c = 0;
      if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    ::close(fds[0]);
    if (number.empty()) return;
    if (dpi) {
      const std::filesystem::path resources = dir_ / "resources";
      testing::WriteFile(resources, "Xft.dpi: " + std::to_string(*dpi) + "\n");
      testing::Subprocess merge({kXrdb, "-nocpp", "-merge", resources.string()},
                                {{"DISPLAY", ":" + number}});
      const testing::ProcessResult result = merge.Wait(std::chrono::seconds(30));
      if (result.exit_code != 0) {
        ADD_FAILURE() << "xrdb failed: " << result.err;
        return;
      }
    }
    display_ = ":" + number;
  }

  // Empty when the server did not start.
  const std::string& display() const { return display_; }

 private:
  TempDir dir_;
  std::unique_ptr<testing::Subprocess> server_;
  std::string display_;
};

struct SizeCase {
  std::string label;
  std::optional<int> dpi;
  int width = 0;
  int height = 0;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.label; }

const SizeCase kSizeCases[] = {
    {.label = "ScaleOne", .width = 1280, .height = 800},
    {.label = "ScaleOneAndAQuarter", .dpi = 120, .width = 1600, .height = 1000},
    {.label = "ScaleOneAndAHalf", .dpi = 144, .width = 1920, .height = 1200},
};

class WindowSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(WindowSizeTest, TheWindowIsTheBaseSizeTimesTheMonitorsContentScale) {
  const SizeCase& c = GetParam();
  if (!std::filesystem::exists(kXvfb) || !std::filesystem::exists(kXrdb)) {
    GTEST_SKIP() << "needs Xvfb and xrdb";
  }
  PrivateXServer server(c.dpi);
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
