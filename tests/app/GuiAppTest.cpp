#include "app/GuiApp.h"
#include "app/toolkit/FontSet.h"
#include "app/toolkit/Theme.h"

// clang-format off
#include <GL/glew.h>
#include <GLFW/glfw3.h>
// clang-format on

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdlib>
#include <set>
#include <vector>

namespace quorvel {
namespace {

TEST(GuiAppTest, WindowOpensDrawsFramesAndClosesCleanly) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (run under Xvfb)";
  FontSet::Instance().SetFolder(QUORVEL_FONTS_DIR);
  GuiApp gui;
  ASSERT_TRUE(gui.Init(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  // The window opens in the dark theme with the UI font, Regular first.
  EXPECT_EQ(CurrentTheme(), 0);
  EXPECT_EQ(ImGui::GetStyle().Colors[ImGuiCol_WindowBg].x, kDarkPalette.window.x);
  ImFont* regular = FontSet::Instance().Font(FontWeight::Regular);
  ASSERT_NE(regular, nullptr);
  EXPECT_EQ(ImGui::GetIO().Fonts->Fonts[0], regular);
  EXPECT_NE(FontSet::Instance().Font(FontWeight::Bold), nullptr);
  for (int frame = 0; frame < 3; ++frame) {
    gui.BeginFrame();
    gui.Frame();
    gui.EndFrame();
  }
  EXPECT_FALSE(gui.ShouldClose());

  int width = 0;
  int height = 0;
  glfwGetFramebufferSize(gui.Window(), &width, &height);
  ASSERT_GT(width, 0);
  std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 4);
  // Mesa keeps the back buffer of the last frame after the swap, so it can be read here.
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  // The menu bar and the window background differ, so a drawn frame has several colours.
  std::set<unsigned> colours;
  for (size_t i = 0; i < pixels.size(); i += 4) {
    colours.insert(pixels[i] | pixels[i + 1] << 8 | pixels[i + 2] << 16);
  }
  EXPECT_GT(colours.size(), 2u);
  // The empty dock space below the menu bar has the dark palette's base colour.
  const unsigned char* corner = &pixels[4 * 2];  // bottom row, third pixel
  const ImVec4 base = kDarkPalette.base;
  EXPECT_NEAR(corner[0], base.x * 255.0f, 1.5f);
  EXPECT_NEAR(corner[1], base.y * 255.0f, 1.5f);
  EXPECT_NEAR(corner[2], base.z * 255.0f, 1.5f);
  gui.Shutdown();
  EXPECT_EQ(gui.Window(), nullptr);
}

}  // namespace
}  // namespace quorvel
