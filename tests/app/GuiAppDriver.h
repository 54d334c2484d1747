// The road tests' hands on the GUI application's real window: frames of its own frame loop with
// their drawn text and items kept, the finished frame read back when asked, clicks aimed at
// items by label, and pointer and key input at computed places.
//
// Build it after GuiApp::Init and after the GLFW backend's callbacks were restored (see
// GuiAppInput.h), and destroy it before GuiApp::Shutdown.
//
// Thread safety: the test's main thread.
#pragma once

#include "app/GuiApp.h"
#include "app/GuiAppInput.h"
#include "app/GuiAppTesting.h"
#include "support/GoldenImage.h"
#include "support/WaitFor.h"

// clang-format off
#include <GL/glew.h>
#include <GLFW/glfw3.h>
// clang-format on
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace quorvel::testing {

class GuiAppDriver {
 public:
  explicit GuiAppDriver(GuiApp& gui) : gui_(gui) {}
  GuiAppDriver(const GuiAppDriver&) = delete;
  GuiAppDriver& operator=(const GuiAppDriver&) = delete;

  // Called before each frame begins and after it was swapped.
  std::function<void()> before_frame;
  std::function<void()> after_frame;

  // One frame of the application, its drawn text kept; with `shot` set, the finished frame is
  // read back from the back buffer before the swap.
  void Frame(RgbImage* shot = nullptr) {
    if (before_frame) before_frame();
    gui_.BeginFrame();
    ImGui::LogToBuffer();
    gui_.Frame();
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    drawn_text_.assign(g.LogBuffer.c_str(), static_cast<std::size_t>(g.LogBuffer.size()));
    ImGui::LogFinish();
    GuiAppTesting::RenderFrame(gui_);
    if (shot != nullptr) *shot = ReadFrame();
    glfwSwapBuffers(gui_.Window());
    items_.EndFrame();
    if (after_frame) after_frame();
  }

  // Frames until `done` holds after one; false once `max_frames` frames have come and
  // kFramesAtLeastFor has passed, or after four minutes (see testing::FramesUntil).
  bool FramesUntil(const std::function<bool()>& done, int max_frames = 20000) {
    return testing::FramesUntil([this] { Frame(); }, done, max_frames);
  }

  // Frames until `done` holds after one, for long work on other threads (processing, an
  // export): no frame budget and no deadline; false, failing the test, once `progress` has read
  // the same for `bounds.still_for` or the wait has taken `bounds.within` (see WaitFor.h).
  bool FramesWhileMoving(const std::function<bool()>& done,
                         const std::function<ProgressValue()>& progress,
                         const WaitBounds& bounds = {}) {
    return StepsWhileMoving([this] { Frame(); }, done, progress, bounds);
  }
  bool FramesWhileMoving(const std::function<bool()>& done,
                         const std::function<ProgressValue()>& progress,
                         std::chrono::milliseconds still_for) {
    return FramesWhileMoving(done, progress, WaitBounds{.still_for = still_for});
  }

  bool Click(const std::string& label) {
    return ClickItem(gui_.Window(), items_, label, [this] { Frame(); });
  }
  bool Shows(const std::string& text) const { return drawn_text_.find(text) != std::string::npos; }
  const std::string& DrawnText() const { return drawn_text_; }
  const ItemLog& Items() const { return items_; }
  ItemLog& Items() { return items_; }

  // The pointer moved to `at` (the window's own pointer too), then a frame.
  void MoveTo(ImVec2 at) {
    glfwSetCursorPos(gui_.Window(), at.x, at.y);
    ImGui::GetIO().AddMousePosEvent(at.x, at.y);
    Frame();
  }
  // The left button pressed at `at`, then released, a frame after each.
  void Press(ImVec2 at) {
    MoveTo(at);
    ImGui::GetIO().AddMouseButtonEvent(ImGuiMouseButton_Left, true);
    Frame();
  }
  void Release() {
    ImGui::GetIO().AddMouseButtonEvent(ImGuiMouseButton_Left, false);
    Frame();
  }
  // `key` pressed and released with the modifiers of `mods` held, a frame after each.
  void PressKey(ImGuiKey key, ImGuiKeyChord mods = 0) {
    ImGuiIO& io = ImGui::GetIO();
    const ImGuiKey modifiers[] = {ImGuiMod_Ctrl, ImGuiMod_Shift, ImGuiMod_Alt};
    for (const ImGuiKey modifier : modifiers) {
      if ((mods & modifier) != 0) io.AddKeyEvent(modifier, true);
    }
    io.AddKeyEvent(key, true);
    Frame();
    io.AddKeyEvent(key, false);
    for (const ImGuiKey modifier : modifiers) {
      if ((mods & modifier) != 0) io.AddKeyEvent(modifier, false);
    }
    Frame();
  }

  RgbImage ReadFrame() const {
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(gui_.Window(), &width, &height);
    return ReadBackBuffer(width, height);
  }

 private:
  GuiApp& gui_;
  ItemLog items_;
  std::string drawn_text_;
};

}  // namespace quorvel::testing
