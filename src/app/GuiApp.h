// The GUI application: the main window (GLFW, OpenGL context, Dear ImGui with its GLFW and
// OpenGL3 backends) and the frame loop's three steps.
//
// Thread safety: main thread only; it is the only thread that uses OpenGL and Dear ImGui.
#pragma once

#include <string>

struct GLFWwindow;

namespace quorvel {

class GuiApp {
 public:
  GuiApp();
  ~GuiApp();
  GuiApp(const GuiApp&) = delete;
  GuiApp& operator=(const GuiApp&) = delete;

  // Creates the window, the OpenGL context and Dear ImGui. Returns false when GLFW, the window
  // or OpenGL 3.3 shaders are not available.
  bool Init();
  // True once the window is asked to close (its close button, Project > Exit, or a
  // termination request from the system).
  bool ShouldClose() const;
  void BeginFrame();
  void Frame();
  void EndFrame();
  // Tears down Dear ImGui and the window. Safe to call once after a successful Init.
  void Shutdown();

  GLFWwindow* Window() const { return window_; }

  // The GLFW error callback.
  static void OnGlfwError(int code, const char* description);

 private:
  GLFWwindow* window_ = nullptr;
};

// Compiles and links a minimal "#version 330 core" program in the current context; the scene
// renderer's shaders need this. Returns an empty string on success, else the reason.
std::string CheckCoreShaderSupport();

}  // namespace quorvel
