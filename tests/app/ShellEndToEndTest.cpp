// The real executable on an X server of the test's own, driven from outside as a user would: a
// temporary installation (a copy of the executable beside links to what the build puts next to it),
// a private per-user folder and a temporary working directory. The first start makes and seeds the
// default project and shows the calibration workspace; the workspace buttons are found beside the
// accent fill in screenshots and clicked with xdotool; Project > Exit ends the process cleanly; a
// second start with the light theme saved opens light and copies nothing.
#include "PrivateXServer.h"
#include "RealWindow.h"
#include "app/toolkit/ThemePalette.h"
#include "support/GoldenImage.h"
#include "support/SetUpNeeds.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::PixelBox;
using testing::RealWindow;
using testing::RgbImage;

constexpr auto kStartTimeout = 90s;
constexpr auto kSettleTimeout = 30s;
constexpr const char* kSeededLine = "starts with the sample";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::size_t Count(const std::vector<std::string>& lines, const std::string& needle) {
  std::size_t n = 0;
  for (const std::string& line : lines) n += line.find(needle) != std::string::npos ? 1 : 0;
  return n;
}

void Rgb255(const ImVec4& colour, int out[3]) {
  out[0] = static_cast<int>(std::lround(colour.x * 255.0f));
  out[1] = static_cast<int>(std::lround(colour.y * 255.0f));
  out[2] = static_cast<int>(std::lround(colour.z * 255.0f));
}

const std::uint8_t* Pixel(const RgbImage& image, int x, int y) {
  return &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 3];
}

// The most frequent colour of a row: the bar's own background.
void RowBackground(const RgbImage& image, int y, int out[3]) {
  std::map<int, int> counts;
  for (int x = 0; x < image.width; ++x) {
    const std::uint8_t* p = Pixel(image, x, y);
    ++counts[(p[0] << 16) | (p[1] << 8) | p[2]];
  }
  int best = 0;
  int best_count = -1;
  for (const auto& [colour, count] : counts) {
    if (count > best_count) {
      best = colour;
      best_count = count;
    }
  }
  out[0] = (best >> 16) & 0xff;
  out[1] = (best >> 8) & 0xff;
  out[2] = best & 0xff;
}

// The height of the menu bar along the top: the rows whose right end has the colour of the
// first row's.
int BarHeight(const RgbImage& image) {
  const std::uint8_t* top = Pixel(image, image.width - 2, 1);
  int y = 1;
  while (y < image.height) {
    const std::uint8_t* p = Pixel(image, image.width - 2, y);
    if (p[0] != top[0] || p[1] != top[1] || p[2] != top[2]) break;
    ++y;
  }
  return y;
}

// The box of what changed between two images from row y0 down, in columns x0..x1: the rows
// that changed without a break of more than a few rows, so that a popup opened at y0 is found
// apart from smaller changes further down (a window losing its focus).
PixelBox ChangedBand(const RgbImage& a, const RgbImage& b, int x0, int x1, int y0) {
  PixelBox box{x1, y0, x0, y0};
  int quiet = 0;
  for (int y = y0; y < std::min(a.height, b.height) && quiet <= 3; ++y) {
    bool changed = false;
    for (int x = x0; x < std::min({x1, a.width, b.width}); ++x) {
      const std::uint8_t* p = Pixel(a, x, y);
      const std::uint8_t* q = Pixel(b, x, y);
      if (p[0] == q[0] && p[1] == q[1] && p[2] == q[2]) continue;
      changed = true;
      box.x0 = std::min(box.x0, x);
      box.x1 = std::max(box.x1, x + 1);
    }
    quiet = changed ? 0 : quiet + 1;
    if (changed) box.y1 = y + 1;
  }
  return box.Empty() ? PixelBox{} : box;
}

// The part of the window below the bars, where the workspace's windows are.
RgbImage WorkspaceArea(const RgbImage& image, int top, int bottom) {
  RgbImage area;
  area.width = image.width;
  area.height = std::max(0, bottom - top);
  area.pixels.assign(image.pixels.begin() + static_cast<std::ptrdiff_t>(top) * image.width * 3,
                     image.pixels.begin() + static_cast<std::ptrdiff_t>(bottom) * image.width * 3);
  return area;
}

class ShellEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVEL_NEED(
        fs::exists(testing::kXvfb) && std::system("command -v xdotool xprop >/dev/null") == 0,
        "needs Xvfb, xdotool and xprop");
    // A display of this test's own: the windows of other tests running at the same time would
    // cover the window, share its title and take its clicks.
    server_ = std::make_unique<testing::PrivateXServer>("1280x800x24", std::nullopt);
    ASSERT_FALSE(server_->display().empty()) << "the private X server did not start";
    display_ = std::make_unique<testing::ScopedEnv>("DISPLAY", server_->display());
    // The installation: the executable copied (it finds its data and its inference library
    // beside itself), the rest linked.
    const fs::path built = QUORVEL_EXE;
    fs::copy_file(built, install_ / "quorvel");
    for (const char* name : {"assets",
                             "template",
                             "sample",
                             "models",
                             "THIRD-PARTY-NOTICES.txt",
                             "libonnxruntime.so.1"}) {
      if (fs::exists(built.parent_path() / name)) {
        fs::create_symlink(built.parent_path() / name, install_ / name);
      }
    }
  }

  std::map<std::string, std::optional<std::string>> Env() const {
    return {{"APPDATA", std::nullopt},
            {"XDG_CONFIG_HOME", user_.path().string()},
            {"XDG_DATA_HOME", (user_ / "data").string()},
            {"QUORVEL_NO_DIALOGS", "1"},
            {"ASAN_OPTIONS", "detect_leaks=0"}};
  }
  fs::path LogPath() const { return user_ / "quorvel/logs/quorvel.log"; }
  std::string Log() const { return testing::ReadFile(LogPath()); }

  std::unique_ptr<testing::Subprocess> Start() {
    return std::make_unique<testing::Subprocess>(
        std::vector<std::string>{(install_ / "quorvel").string()}, Env(), work_.path().string());
  }

  // The frame-rate text at the right end of the status bar changes by itself.
  static PixelBox FrameRateMask(const RgbImage& image) {
    return {image.width - 160, image.height - 40, image.width, image.height};
  }

  std::unique_ptr<testing::PrivateXServer> server_;
  std::unique_ptr<testing::ScopedEnv> display_;
  testing::TempDir install_;
  testing::TempDir user_;
  testing::TempDir work_;
};

TEST_F(ShellEndToEndTest, FirstStartWalksTheWorkspacesExitsAndASecondStartOpensLight) {
  // 1. First start: the default project, seeded from the sample, in the calibration
  // workspace.
  std::unique_ptr<testing::Subprocess> app = Start();
  const auto titled = [](const std::string& title) { return title == "project - Quorvel"; };
  std::optional<RealWindow> window = RealWindow::WaitFor(titled, kStartTimeout);
  ASSERT_TRUE(window.has_value()) << "no window titled \"project - Quorvel\"\n" << Log();
  EXPECT_EQ(window->TitleFromXprop(), "project - Quorvel");
  EXPECT_TRUE(testing::WaitForFileText(LogPath(), kSeededLine, kStartTimeout)) << Log();
  EXPECT_EQ(Count(Lines(Log()), kSeededLine), 1u) << Log();
  ASSERT_TRUE(fs::exists(user_ / "data" / "quorvel" / "project" / "actors" / "A.json"));
  EXPECT_FALSE(fs::exists(install_ / "project")) << "nothing of the user's beside the executable";

  ASSERT_TRUE(window->MovePointer(1, 600));
  RgbImage image = window->Grab();
  ASSERT_GT(image.width, 0);
  const PixelBox mask = FrameRateMask(image);
  image = window->GrabSettled(mask, kSettleTimeout, app->pid());
  int accent[3];
  Rgb255(kDarkPalette.accent, accent);
  const int bar_height = BarHeight(image);
  ASSERT_LT(bar_height, 60);
  const PixelBox first_fill = testing::FindColour(image, accent, 2, 0, bar_height);
  ASSERT_FALSE(first_fill.Empty()) << "no accent fill on the bar";
  EXPECT_TRUE(testing::MatchesGolden("shell_first_start", image));

  // The labels along the menu bar: the menus, then the workspace buttons, the calibration one
  // in the accent fill.
  int bar[3];
  RowBackground(image, bar_height - 2, bar);
  const std::vector<PixelBox> buttons = testing::BarGroups(image, 1, bar_height - 1, bar, 8, 6);
  std::size_t calibration = buttons.size();
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    if (buttons[i].x0 <= first_fill.CentreX() && first_fill.CentreX() < buttons[i].x1) {
      calibration = i;
    }
  }
  ASSERT_LT(calibration, buttons.size());
  EXPECT_EQ(calibration, 3u) << "the fill is on the first button after Project, Window and Help";
  ASSERT_GE(buttons.size(), calibration + 4) << "calibration, actor, capture, post process";
  const PixelBox project_menu = buttons[0];

  // 2. Actor, Capture, Post Process, then Calibration again: each click moves the fill.
  struct Step {
    const char* name;
    std::size_t button;
  };
  const Step steps[] = {{"actor", calibration + 1},
                        {"capture", calibration + 2},
                        {"post process", calibration + 3},
                        {"calibration", calibration}};
  RgbImage before = image;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const PixelBox& button = buttons[step.button];
    // A click that lands while the application is busy starting a thread may be missed, as
    // a user's would; the user clicks again.
    RgbImage after;
    PixelBox fill;
    for (int attempt = 0; attempt < 3; ++attempt) {
      ASSERT_TRUE(window->Click(button.CentreX(), first_fill.CentreY()));
      ASSERT_TRUE(window->MovePointer(1, 600));
      after = window->GrabSettled(mask, kSettleTimeout, app->pid());
      fill = testing::FindColour(after, accent, 2, 0, bar_height);
      if (button.x0 <= fill.CentreX() && fill.CentreX() < button.x1) break;
    }
    EXPECT_TRUE(button.x0 <= fill.CentreX() && fill.CentreX() < button.x1)
        << "the fill stays at x " << fill.x0 << ".." << fill.x1;
    EXPECT_NE(WorkspaceArea(after, first_fill.y1 + 4, mask.y0).pixels,
              WorkspaceArea(before, first_fill.y1 + 4, mask.y0).pixels)
        << "the workspace's windows did not change";
    if (std::string(step.name) == "capture") {
      EXPECT_TRUE(testing::MatchesGolden("shell_capture", after));
    }
    before = after;
  }

  // 3. Project > Exit: the last item of the first menu, whose box is what opening it changed.
  ASSERT_TRUE(window->Click(project_menu.CentreX(), first_fill.CentreY()));
  const RgbImage menu = window->GrabSettled(mask, kSettleTimeout, app->pid());
  const PixelBox items = ChangedBand(before, menu, 0, menu.width / 2, bar_height);
  ASSERT_FALSE(items.Empty()) << "the Project menu did not open";
  ASSERT_TRUE(window->Click(items.x0 + 24, items.y1 - 14));
  const testing::ProcessResult first = app->Wait(60s);
  EXPECT_EQ(first.exit_code, 0) << first.err;
  std::vector<std::string> lines = Lines(Log());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(lines.front().find("Quorvel 1.0.0 starting"), std::string::npos) << lines.front();
  EXPECT_NE(lines.back().find("Quorvel exited"), std::string::npos) << lines.back();
  EXPECT_EQ(Count(lines, " error "), 0u) << Log();

  // 4. A second start with the light theme saved: no sample copied, the bar in light colours.
  const fs::path settings_file = user_ / "quorvel" / "settings.json";
  nlohmann::json settings = nlohmann::json::parse(testing::ReadFile(settings_file));
  settings["theme"] = "light";
  testing::WriteFile(settings_file, settings.dump(2));
  const std::size_t lines_before = lines.size();
  app = Start();
  window = RealWindow::WaitFor(titled, kStartTimeout);
  ASSERT_TRUE(window.has_value()) << Log();
  ASSERT_TRUE(window->MovePointer(1, 600));
  const RgbImage light = window->GrabSettled(mask, kSettleTimeout, app->pid());
  int light_accent[3];
  Rgb255(kLightPalette.accent, light_accent);
  EXPECT_FALSE(testing::FindColour(light, light_accent, 2, 0, BarHeight(light)).Empty());
  EXPECT_TRUE(testing::MatchesGolden("shell_light_start", light));
  app->Signal(SIGTERM);
  const testing::ProcessResult second = app->Wait(60s);
  EXPECT_EQ(second.exit_code, 0) << second.err;
  lines = Lines(Log());
  const std::vector<std::string> second_run(
      lines.begin() + static_cast<std::ptrdiff_t>(std::min(lines_before, lines.size())),
      lines.end());
  EXPECT_EQ(Count(second_run, kSeededLine), 0u) << Log();
  EXPECT_EQ(Count(second_run, " error "), 0u) << Log();
}

}  // namespace
}  // namespace quorvel
