#include "app/GuiApp.h"

// clang-format off
// GLEW must come before any other OpenGL header, and imgui.h before ImGuizmo.h.
#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <ImGuizmo.h>
// clang-format on
#include "app/toolkit/DesktopShell.h"
#include "app/toolkit/FontSet.h"
#include "app/toolkit/ImGuiAssertLog.h"
#include "app/toolkit/Theme.h"
#include "app/toolkit/Translation.h"
#include "core/Log.h"
#include "core/Paths.h"

#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

constexpr const char* kWindowTitle = "Live Motion Capture: Quorvel";
constexpr int kBaseWidth = 1280;
constexpr int kBaseHeight = 800;

// Set by SIGTERM or SIGINT: on Linux a session end or Ctrl+C asks the application to close,
// and it then closes the way its window's close button does.
std::atomic<bool> g_termination_requested{false};

void OnTerminationSignal(int) { g_termination_requested.store(true); }

// Window icons beside the executable; missing or unusable files are skipped silently.
void SetWindowIcons(GLFWwindow* window) {
  std::vector<cv::Mat> images;
  for (int size : {16, 32, 48, 128}) {
    cv::Mat image;
    try {
      const std::filesystem::path file =
          ResolveResourcePath("assets/logo/icon-" + std::to_string(size) + ".png");
      std::error_code ec;
      if (!std::filesystem::is_regular_file(file, ec)) continue;
      image = cv::imread(file.string(), cv::IMREAD_UNCHANGED);
    } catch (const std::exception&) {
      continue;
    }
    if (image.empty() || image.channels() != 4) continue;
    cv::Mat rgba;
    cv::cvtColor(image, rgba, cv::COLOR_BGRA2RGBA);
    images.push_back(rgba.clone());
  }
  if (images.empty()) return;
  std::vector<GLFWimage> icons;
  for (cv::Mat& image : images) icons.push_back({image.cols, image.rows, image.data});
  glfwSetWindowIcon(window, static_cast<int>(icons.size()), icons.data());
}

}  // namespace

GuiApp::GuiApp() : orbit_camera_(&scene_renderer_.camera, OrbitCameraController::Settings{}) {}

GuiApp::~GuiApp() = default;

void GuiApp::OnGlfwError(int code, const char* description) {
  LogLine(kLogError) << "GLFW error " << code << ": " << (description ? description : "");
}

bool GuiApp::Init(ProjectController* project,
                  MocapController* mocap,
                  PostProcessController* post_process,
                  ActorProfileController* actor_profile,
                  CompositionController* composition,
                  TaskQueue* tasks) {
  project_ = project;
  mocap_ = mocap;
  post_process_ = post_process;
  actor_profile_ = actor_profile;
  composition_ = composition;
  tasks_ = tasks;
  glfwSetErrorCallback(&GuiApp::OnGlfwError);
  // ImGui's own checks stay on in release builds; a failed one is logged once per site.
  InstallImGuiAssertLog();
  if (!glfwInit()) return false;

  // An OpenGL 3.0 context without a profile hint: drivers then give their newest
  // compatibility context, in which "#version 330 core" shaders compile and wide lines work.
  // A forward-compatible core context would reject wide lines.
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  glfwWindowHintString(GLFW_X11_CLASS_NAME, "quorvel");
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, "quorvel");

  const float scale = ImGui_ImplGlfw_GetContentScaleForMonitor(glfwGetPrimaryMonitor());
  window_ = glfwCreateWindow(static_cast<int>(scale * kBaseWidth),
                             static_cast<int>(scale * kBaseHeight),
                             kWindowTitle,
                             nullptr,
                             nullptr);
  if (window_ == nullptr) {
    glfwTerminate();
    return false;
  }
  SetWindowIcons(window_);
  glfwMakeContextCurrent(window_);
  glfwSwapInterval(1);

  // The scene renderer loads the GL entry points and builds every "#version 330 core" program;
  // without it the application cannot draw a scene.
  if (!scene_renderer_.Init()) {
    LogLine(kLogError) << "Failed to initialize scene renderer";
    scene_renderer_.Shutdown();
    glfwDestroyWindow(window_);
    window_ = nullptr;
    glfwTerminate();
    return false;
  }

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad |
                    ImGuiConfigFlags_DockingEnable;
  ImGui::GetStyle().FontScaleDpi = scale;
  ImGui_ImplGlfw_InitForOpenGL(window_, true);
  ImGui_ImplOpenGL3_Init("#version 130");
  // Links open through xdg-open, never through ImGui's own fork-and-wait on this thread.
  InstallShellOpenHook();
  // Missing font files leave the weights before them, or ImGui's own font; the window opens
  // either way.
  FontSet::Instance().Load();
  ApplyTheme(0);

  g_termination_requested.store(false);
  std::signal(SIGTERM, OnTerminationSignal);
  std::signal(SIGINT, OnTerminationSignal);

  LogLine(kLogInfo) << "[GuiApp] window open: OpenGL "
                    << reinterpret_cast<const char*>(glGetString(GL_VERSION));
  return true;
}

bool GuiApp::ShouldClose() const {
  if (g_termination_requested.load()) glfwSetWindowShouldClose(window_, GLFW_TRUE);
  return glfwWindowShouldClose(window_) != 0;
}

void GuiApp::BeginFrame() {
  glfwPollEvents();
  while (glfwGetWindowAttrib(window_, GLFW_ICONIFIED) != 0 && !g_termination_requested.load() &&
         !glfwWindowShouldClose(window_)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    glfwPollEvents();
  }
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplGlfw_NewFrame();
  ImGui::NewFrame();
  ImGuizmo::BeginFrame();
}

void GuiApp::Frame() {
  if (ImGui::BeginMainMenuBar()) {
    if (ImGui::BeginMenu(Translate("Project"))) {
      if (ImGui::MenuItem(Translate("Exit"))) glfwSetWindowShouldClose(window_, GLFW_TRUE);
      ImGui::EndMenu();
    }
    ImGui::EndMainMenuBar();
  }
  ImGui::DockSpaceOverViewport(0, ImGui::GetMainViewport());
}

void GuiApp::EndFrame() {
  ImGui::Render();
  int width = 0;
  int height = 0;
  glfwGetFramebufferSize(window_, &width, &height);
  glViewport(0, 0, width, height);
  const ImVec4 background = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
  glClearColor(background.x, background.y, background.z, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  glfwSwapBuffers(window_);
}

void GuiApp::Shutdown() {
  if (window_ == nullptr) return;
  std::signal(SIGTERM, SIG_DFL);
  std::signal(SIGINT, SIG_DFL);
  // GL objects go while the context still exists.
  camera_textures_.Release();
  scene_renderer_.Shutdown();
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  FontSet::Instance().Reset();
  glfwDestroyWindow(window_);
  window_ = nullptr;
  glfwTerminate();
}

}  // namespace quorvel
