#include "app/GuiApp.h"

#include "video/ComposeVideo.h"

// clang-format off
// GLEW must come before any other OpenGL header, and imgui.h before ImGuizmo.h.
#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <ImGuizmo.h>
// clang-format on
#include "app/ActorProfileMode.h"
#include "app/CompositionMode.h"
#include "app/MainMenu.h"
#include "app/MocapMode.h"
#include "app/PostProcessMode.h"
#include "app/ProcessEntry.h"
#include "app/ResourceImage.h"
#include "app/StatusBar.h"
#include "app/toolkit/DesktopShell.h"
#include "app/toolkit/FontSet.h"
#include "app/toolkit/ImGuiAssertLog.h"
#include "app/toolkit/Theme.h"
#include "app/toolkit/Translation.h"
#include "app/toolkit/UnsavedWork.h"
#include "compose/editing/ComposeSession.h"
#include "core/FileUtil.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/ThreadName.h"
#include "offline/PostProcessController.h"
#include "offline/TaskQueue.h"
#include "project/ProjectController.h"
#include "ui/capture/CameraCalibrationState.h"
#include "ui/postprocess/SequencerWindow.h"

#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>
#include <imgui_internal.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_set>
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
    const cv::Mat image = ReadResourceImage("assets/logo/icon-" + std::to_string(size) + ".png");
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

std::array<float, 3> Rgb(const ImVec4& colour) { return {colour.x, colour.y, colour.z}; }

// The keys and mouse buttons, held from what is drawn while it lives: a shortcut or a click
// that reads them directly (not through a disabled item) sees nothing pressed. What owned them
// before is restored, so that what is drawn afterwards gets them as usual.
class HeldInput {
 public:
  HeldInput() {
    ImGuiContext* context = ImGui::GetCurrentContext();
    for (int key = ImGuiKey_NamedKey_BEGIN; key < ImGuiKey_NamedKey_END; ++key) {
      saved_[key - ImGuiKey_NamedKey_BEGIN] =
          *ImGui::GetKeyOwnerData(context, static_cast<ImGuiKey>(key));
      ImGui::SetKeyOwner(
          static_cast<ImGuiKey>(key), ImGuiKeyOwner_Any, ImGuiInputFlags_LockThisFrame);
    }
  }
  ~HeldInput() {
    ImGuiContext* context = ImGui::GetCurrentContext();
    for (int key = ImGuiKey_NamedKey_BEGIN; key < ImGuiKey_NamedKey_END; ++key) {
      *ImGui::GetKeyOwnerData(context, static_cast<ImGuiKey>(key)) =
          saved_[key - ImGuiKey_NamedKey_BEGIN];
    }
  }
  HeldInput(const HeldInput&) = delete;
  HeldInput& operator=(const HeldInput&) = delete;

 private:
  std::array<ImGuiKeyOwnerData, ImGuiKey_NamedKey_COUNT> saved_;
};

// Inside the disabled look (which fades every colour by the style's DisabledAlpha) while it
// lives: the backgrounds and title bars of the windows keep their own alpha, so that a window
// floating over another ("Edit Actor: ...", an actor's settings) is drawn disabled but opaque,
// and none of the text behind it shows through its rows.
class OpaqueWindowBackgrounds {
 public:
  OpaqueWindowBackgrounds() {
    const ImGuiStyle& style = ImGui::GetStyle();
    for (const ImGuiCol colour : kBackgrounds) {
      ImVec4 value = style.Colors[colour];
      // ImGui multiplies the alpha by the faded style alpha when it draws.
      if (style.Alpha > 0.0f) value.w /= style.Alpha;
      ImGui::PushStyleColor(colour, value);
    }
  }
  ~OpaqueWindowBackgrounds() { ImGui::PopStyleColor(static_cast<int>(kBackgrounds.size())); }
  OpaqueWindowBackgrounds(const OpaqueWindowBackgrounds&) = delete;
  OpaqueWindowBackgrounds& operator=(const OpaqueWindowBackgrounds&) = delete;

 private:
  static constexpr std::array<ImGuiCol, 6> kBackgrounds = {ImGuiCol_WindowBg,
                                                           ImGuiCol_PopupBg,
                                                           ImGuiCol_MenuBarBg,
                                                           ImGuiCol_TitleBg,
                                                           ImGuiCol_TitleBgActive,
                                                           ImGuiCol_TitleBgCollapsed};
};

}  // namespace

GuiApp::GuiApp() : orbit_camera_(&scene_renderer_.camera, OrbitCameraController::Settings{}) {}

// The members go in the reverse of their declaration: the workspaces (compose first) before
// the modes, whose destructors join their threads.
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
  if (project == nullptr || mocap == nullptr || post_process == nullptr ||
      actor_profile == nullptr || composition == nullptr || tasks == nullptr) {
    throw std::invalid_argument("the gui needs every controller and the task queue");
  }
  // The window's thread is the process's main one: its name is also the process's, as ps and
  // top show it.
  NameThisThread(kThreadName);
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
  // without it the application cannot draw a scene. It comes before Dear ImGui so that a
  // failure has only the window to take down.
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

  project_ = project;
  mocap_ = mocap;
  post_process_ = post_process;
  actor_profile_ = actor_profile;
  tasks_ = tasks;
  // The log file is chosen at start-up, before the window, and stays for the run.
  log_file_ = LogFilePath();

  new_project_ = std::make_unique<NewProjectDialog>(project);
  toasts_ =
      std::make_unique<TaskToasts>(tasks, project, post_process, [this](const TakeTask& task) {
        if (callbacks_.task_result_opened) callbacks_.task_result_opened(task);
        RequestWorkspace(post_process_workspace());
      });
  open_problems_ =
      std::make_unique<OpenProblemsDialog>(project, [this] { new_project_->RequestOpen(); });
  quit_ = std::make_unique<QuitConfirmation>(mocap, tasks);
  unsaved_ = std::make_shared<UnsavedWork>();
  quit_->WatchUnsavedWork(unsaved_);
  toasts_->SetUnsavedWork(unsaved_.get());
  new_project_->SetUnsavedWork(unsaved_.get());
  // The cameras and the project's settings are published but not on disk while their last save
  // failed: quitting or opening another project loses them.
  const auto unsaved_file = [project](
                                CommandArea area, const char* sentence, const char* quitting) {
    return UnsavedWork::Entry{
        [project, area, sentence, quitting](bool quit) {
          const auto failure = project != nullptr ? project->command_failure(area) : nullptr;
          if (!failure) return std::string();
          return FormatTranslated(quit ? quitting : sentence, failure->subject);
        },
        {UnsavedWork::Leaving::kProject}};
  };
  unsaved_->Add(unsaved_file(CommandArea::kCameras,
                             "The camera changes could not be saved in {}.",
                             "The camera changes could not be saved in {}; quitting loses them."));
  unsaved_->Add(
      unsaved_file(CommandArea::kProjectConfig,
                   "The project settings could not be saved in {}.",
                   "The project settings could not be saved in {}; quitting loses them."));
  // The project's files whose save waits for its folder to answer: leaving the project leaves
  // them to land there; quitting may lose them.
  unsaved_->Add(UnsavedWork::Entry{[project](bool quit) {
                                     if (!quit || project == nullptr) return std::string();
                                     const std::string files = project->WaitingSavesText();
                                     if (files.empty()) return std::string();
                                     return FormatTranslated(
                                         "The changes to {} wait for their folder to answer; "
                                         "quitting may lose them.",
                                         files);
                                   },
                                   {}});

  actor_profile_mode_ = std::make_unique<ActorProfileMode>(actor_profile, project);
  mocap_mode_ = std::make_unique<MocapMode>(mocap, project);
  post_process_mode_ = std::make_unique<PostProcessMode>(post_process);
  composition_ = composition;
  composition_mode_ = std::make_unique<CompositionMode>(composition);
  CreateWorkspaces();
  switcher_.Begin(ChooseStartWorkspace());

  // A language that cannot be loaded leaves English in force.
  LoadLanguage(project_->user_settings()->language);
  ApplyTheme(IsLightTheme(project_->user_settings()->theme) ? 1 : 0);
  RefreshSceneColours();

  g_termination_requested.store(false);
  std::signal(SIGTERM, OnTerminationSignal);
  std::signal(SIGINT, OnTerminationSignal);

  LogLine(kLogInfo) << "[GuiApp] window open: OpenGL "
                    << reinterpret_cast<const char*>(glGetString(GL_VERSION));
  return true;
}

Workspace* GuiApp::ChooseStartWorkspace() const {
  const auto cameras = project_->cameras();
  const bool calibrated =
      cameras != nullptr && cameras->cameras.size() >= 2 &&
      std::all_of(cameras->cameras.begin(), cameras->cameras.end(), [](const CameraData& camera) {
        return LensCalibrated(camera) && HasPosition(camera);
      });
  if (!calibrated) return calibration_.get();
  const auto profiles = project_->actor_profiles();
  return (profiles == nullptr || profiles->empty()) ? actor_.get() : capture_.get();
}

std::shared_ptr<SceneWindow> GuiApp::MakeSceneWindow(const std::string& key,
                                                     std::shared_ptr<UiWindow> linked_window) {
  return std::make_shared<SceneWindow>(
      key + ".scene", &scene_renderer_, &orbit_camera_, &render_options_, std::move(linked_window));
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
  // Work given up for another project goes once that project opened, before anything shows it.
  unsaved_->Follow();
  // The project this frame is drawn for: what its windows post is made for it, and when
  // another one opened since the last frame, no window keeps anything of the one it showed.
  if (project_->ShowPublishedProject()) {
    // The take the player showed belongs to the project left, also when the same folder was
    // opened again: what the Sequencer forgets must not go on playing.
    post_process_->Post(PostProcessCloseCommand{});
    TellWindowsProjectChanged();
  }
  // 1-3: what the previous frame asked for, before anything is drawn.
  UpdateTitle();
  ApplyPendingLanguage();
  ApplyPendingTheme();
  // 4: the requested workspace is shown at once; its mode starts once the old one has stopped.
  switcher_.Step();
  // 5
  UpdateTaskQueueFlags();
  // 6: every window of the frame draws from this one snapshot.
  const UiFrame frame = MakeUiFrame(switcher_.active()->mode->State());
  // 7
  camera_textures_.Update(*frame.snapshot);
  // 8, 9: both bars draw from one shell context; what they ask for is handed on after them.
  const ShellContext shell = Shell();
  RenderMainMenu(shell, requests_);
  RenderStatusBar(shell, frame, requests_);
  TakeRequests();
  // 10, 11
  about_.Render();
  new_project_->Render();
  // 12: while a project the user asked for opens, the windows of the one still shown take no
  // edits: drawn disabled, with the keyboard and the mouse buttons held from them.
  if (project_->open_under_way()) {
    const HeldInput held;
    ImGui::BeginDisabled();
    {
      const OpaqueWindowBackgrounds opaque;
      switcher_.active()->Apply(frame);
    }
    ImGui::EndDisabled();
  } else {
    switcher_.active()->Apply(frame);
  }
  // Saves that failed are tried again whatever the workspace shows.
  if (callbacks_.retry_take_edits) callbacks_.retry_take_edits();
  // 13: a piece of a running video render, and its dialog.
  if (compose_video_) compose_video_->Tick();
  // A failed composition save is noticed and sent again whatever the workspace.
  if (compose_session_) compose_session_->WatchSaves();
  // 14: the quit confirmation may withdraw the window's close request, or make one.
  toasts_->Render();
  open_problems_->Render();
  unsaved_->Render();
  glfwSetWindowShouldClose(window_, quit_->Render(glfwWindowShouldClose(window_) != 0));
}

void GuiApp::ForEachWindowOnce(const std::function<void(UiWindow&)>& visit) {
  // A window shown in two workspaces is visited once.
  std::unordered_set<UiWindow*> visited;
  for (Workspace* workspace : {calibration_.get(),
                               actor_.get(),
                               capture_.get(),
                               post_process_workspace_.get(),
                               compose_.get()}) {
    if (workspace == nullptr) continue;
    for (const std::shared_ptr<UiWindow>& window : workspace->windows) {
      if (visited.insert(window.get()).second) visit(*window);
    }
  }
}

void GuiApp::TellWindowsProjectChanged() {
  ForEachWindowOnce([](UiWindow& window) { window.ProjectChanged(); });
}

void GuiApp::UpdateTitle() {
  // The published path is the folder's UTF-8 text already.
  const std::shared_ptr<const std::string> published = project_->project_path();
  if (*published == title_project_path_) return;
  title_project_path_ = *published;
  title_folder_name_ = FolderName(title_project_path_);
  const std::string title = title_folder_name_ + " - Quorvel";
  glfwSetWindowTitle(window_, title.c_str());
}

void GuiApp::ApplyPendingLanguage() {
  if (requests_.language.empty()) return;
  const std::string code = std::move(requests_.language);
  requests_.language.clear();
  // A language that fails leaves English shown and the saved setting as it was.
  if (LoadLanguage(code)) project_->Post(ProjectSetUiLanguageCommand{code});
}

void GuiApp::ApplyPendingTheme() {
  if (!requests_.theme) return;
  const int theme = *requests_.theme;
  requests_.theme.reset();
  ApplyTheme(theme);
  RefreshSceneColours();
  project_->Post(ProjectSetUiThemeCommand{ThemeName(theme)});
}

void GuiApp::UpdateTaskQueueFlags() {
  const auto recording = mocap_->Recording();
  tasks_->SetRecording(recording != nullptr && recording->recording);
  tasks_->SetPauseWhileRecording(project_->user_settings()->pause_tasks_while_recording);
}

ShellContext GuiApp::Shell() const {
  ShellContext shell;
  shell.project = project_;
  shell.mocap = mocap_;
  shell.actor_profile = actor_profile_;
  shell.post_process = post_process_;
  shell.tasks = tasks_;
  shell.unsaved = unsaved_.get();
  shell.recent_folders = recent_folders_.get();
  shell.workspaces = {calibration_.get(),
                      actor_.get(),
                      capture_.get(),
                      post_process_workspace_.get(),
                      compose_.get()};
  shell.post_process_workspace = post_process_workspace_.get();
  shell.task_result_opened = callbacks_.task_result_opened;
  shell.active = switcher_.active();
  shell.target_mode = switcher_.target();
  shell.title_project_path = title_project_path_;
  shell.title_folder_name = title_folder_name_;
  shell.log_file = log_file_;
  return shell;
}

void GuiApp::TakeRequests() {
  if (requests_.workspace != nullptr) {
    RequestWorkspace(requests_.workspace);
    requests_.workspace = nullptr;
  }
  if (requests_.about) {
    requests_.about = false;
    RequestAbout();
  }
  if (requests_.new_project) {
    requests_.new_project = false;
    RequestNewProject();
  }
  if (requests_.quit) {
    requests_.quit = false;
    RequestQuit();
  }
}

void GuiApp::RefreshSceneColours() {
  const ThemePalette& palette = ActivePalette();
  SceneColors& colours = scene_renderer_.colours;
  // The entries not set here (skeleton, contacts, twist) keep the renderer's own defaults.
  colours.sky = Rgb(palette.scene_sky);
  colours.horizon = Rgb(palette.scene_horizon);
  colours.floor_light = Rgb(palette.scene_floor_light);
  colours.floor_dark = Rgb(palette.scene_floor_dark);
  colours.camera = Rgb(palette.scene_camera);
  colours.selected_camera = Rgb(palette.accent);
  colours.twist_mesh = Rgb(palette.accent);
}

void GuiApp::EndFrame() {
  RenderFrame();
  glfwSwapBuffers(window_);
}

void GuiApp::RenderFrame() {
  ImGui::Render();
  int width = 0;
  int height = 0;
  glfwGetFramebufferSize(window_, &width, &height);
  glViewport(0, 0, width, height);
  const ImVec4 background = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
  glClearColor(background.x, background.y, background.z, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}

void GuiApp::Shutdown() {
  ReleaseScene();
  CloseWindow();
}

void GuiApp::StopForExit(ExitStops& stops) {
  const std::chrono::milliseconds limit = stops.limit();
  // Each wait runs on a thread of its own, beside the controllers' stops, while this one only
  // draws the closing frame: nothing here touches the driver or the window meanwhile.
  if (compose_video_ != nullptr) {
    stops.Start("the render",
                [video = compose_video_.get(), limit] { return video->StopWithin(limit); });
  }
  // The take's edits the Sequencer could not save yet: once for all its actors.
  ForEachWindowOnce([&stops, limit](UiWindow& window) {
    if (auto* sequencer = dynamic_cast<SequencerWindow*>(&window)) {
      stops.Start("the last save", [sequencer, limit] { return sequencer->SaveLastEdits(limit); });
    }
  });
  stops.Join();
  // The windows go while the context exists (the Scene windows release their targets); what
  // their going posts reaches the project thread, which the exit stops next. A render driver
  // whose worker was given up leaves its queue to it.
  ReleaseWindows();
}

void GuiApp::CloseWindowForEnd() {
  if (window_ == nullptr) return;
  std::signal(SIGTERM, SIG_DFL);
  std::signal(SIGINT, SIG_DFL);
  // Only the window and the display connection: Dear ImGui and the GL objects are left as they
  // are, since the process ends without destructors. glfwTerminate closes the connection to
  // the display, which waits until the server has taken the window down.
  glfwDestroyWindow(window_);
  window_ = nullptr;
  glfwTerminate();
}

void GuiApp::ShowClosing(const std::string& what) {
  if (window_ == nullptr) return;
  // The window keeps answering the desktop; what it is asked (a close, a click) changes nothing
  // now.
  glfwPollEvents();
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplGlfw_NewFrame();
  ImGui::NewFrame();
  DrawClosingLine(what);
  RenderFrame();
  glfwSwapBuffers(window_);
}

void GuiApp::DrawClosingLine(const std::string& what) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(viewport->Size);
  ImGui::SetNextWindowViewport(viewport->ID);
  constexpr ImGuiWindowFlags kFlags =
      ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
      ImGuiWindowFlags_NoDocking | ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoNav;
  if (ImGui::Begin("##closing", nullptr, kFlags)) {
    const std::string line = FormatTranslated("Closing… waiting for {}", Translate(what.c_str()));
    const ImVec2 text = ImGui::CalcTextSize(line.c_str());
    ImGui::SetCursorPos(ImVec2(std::max(0.0f, (ImGui::GetWindowWidth() - text.x) * 0.5f),
                               std::max(0.0f, (ImGui::GetWindowHeight() - text.y) * 0.5f)));
    ImGui::TextUnformatted(line.c_str());
  }
  ImGui::End();
}

void GuiApp::ReleaseScene() {
  // The windows go first (the Scene windows release their targets while the context exists);
  // a window still held elsewhere lives on until its last holder lets go.
  ReleaseWindows();
  // Each mode's destructor stops and joins its controller thread.
  mocap_mode_.reset();
  post_process_mode_.reset();
  actor_profile_mode_.reset();
  composition_mode_.reset();
  if (window_ == nullptr) return;
  // GL objects go while the context still exists.
  about_.Release();
  camera_textures_.Release();
  scene_renderer_.Shutdown();
}

void GuiApp::ReleaseWindows() {
  switcher_.Clear();
  callbacks_ = WorkspaceCallbacks{};
  calibration_.reset();
  actor_.reset();
  capture_.reset();
  post_process_workspace_.reset();
  compose_.reset();
  compose_video_.reset();
  compose_session_.reset();
}

void GuiApp::CloseWindow() {
  if (window_ == nullptr) return;
  std::signal(SIGTERM, SIG_DFL);
  std::signal(SIGINT, SIG_DFL);
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  FontSet::Instance().Reset();
  glfwDestroyWindow(window_);
  window_ = nullptr;
  glfwTerminate();
}

}  // namespace quorvel
