// The GUI application: the main window (GLFW, OpenGL context, Dear ImGui with its GLFW and
// OpenGL3 backends), the one scene renderer with the view state every Scene window shares, the
// four modes and the five workspaces with their windows, and the frame loop that keeps the
// window title, applies the language and theme chosen in a frame, switches modes without
// blocking, hands the recording flag to the task queue and draws the active workspace from the
// active mode's snapshot.
//
// Menus, buttons, toasts and windows never change the frame's structure themselves: they set
// the request fields (language, theme, requested workspace) that fixed steps of Frame carry
// out.
//
// Thread safety: main thread only; it is the only thread that uses OpenGL and Dear ImGui. The
// controllers are reached through their published snapshots, their command rings, the modes'
// thread control and the task queue's two setters.
#pragma once

#include "app/AboutBox.h"
#include "app/IAppMode.h"
#include "app/ModeSwitcher.h"
#include "app/NewProjectDialog.h"
#include "app/OpenProblemsDialog.h"
#include "app/QuitConfirmation.h"
#include "app/RecentFolderChecks.h"
#include "app/ShellContext.h"
#include "app/TaskToasts.h"
#include "app/Workspace.h"
#include "app/WorkspaceCallbacks.h"
#include "app/WorkspaceLayout.h"
#include "app/toolkit/UnsavedWork.h"
#include "render/CameraTextureCache.h"
#include "render/OrbitCameraController.h"
#include "render/SceneRenderOptions.h"
#include "render/SceneRenderer.h"
#include "render/SceneWindow.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

struct GLFWwindow;

namespace quorvel {

class ActorProfileController;
class ComposeSession;
class ComposeVideo;
struct CodecSource;
class CompositionController;
class ExitStops;
class MocapController;
class PostProcessController;
class ProjectController;
class TaskQueue;

class GuiApp {
 public:
  // The name the window's thread carries once Init ran.
  static constexpr const char* kThreadName = "quorvel";

  // No window and no GL objects yet.
  GuiApp();
  // Frees what Shutdown left; makes no GLFW or Dear ImGui call.
  ~GuiApp();
  GuiApp(const GuiApp&) = delete;
  GuiApp& operator=(const GuiApp&) = delete;

  // Keeps the controllers (owned by the application object, which outlives the GUI; none may be
  // null), creates the window, the OpenGL context, the scene renderer's GL objects and Dear
  // ImGui, then the modes and the workspaces, shows the workspace the project calls for and
  // starts its mode, and puts the saved language and theme in force. Returns false when GLFW,
  // the window or the scene renderer (OpenGL 3.3 shaders) is not available.
  bool Init(ProjectController* project,
            MocapController* mocap,
            PostProcessController* post_process,
            ActorProfileController* actor_profile,
            CompositionController* composition,
            TaskQueue* tasks);
  // True once the window is asked to close (its close button, Project > Exit, or a
  // termination request from the system).
  bool ShouldClose() const;
  void BeginFrame();
  void Frame();
  void EndFrame();
  // Takes down, in this order, the workspaces with their windows, the modes (each joins its
  // controller thread), the camera textures and the renderer's GL objects, then Dear ImGui and
  // the window.
  void Shutdown();

  // The exit's part of the GUI: starts, beside the controller threads' stops already started on
  // `stops`, the waits for the render's worker ("the render") and the Sequencer's last save
  // ("the last save"), each with its bound; waits for all of them (ExitStops::Join), then lets
  // the workspaces and their windows go (what their going posts reaches the project thread,
  // stopped after this). The modes, the scene and the window stay for Shutdown: when a wait
  // was given up, the process ends before them (CloseWindowForEnd).
  void StopForExit(ExitStops& stops);
  // For a process about to end with a thread given up by the exit: takes the window off the
  // screen at once and closes the display connection; nothing else of the GUI is taken down,
  // nor may be used afterwards. Does nothing without a window.
  void CloseWindowForEnd();
  // One frame of the exit while it waits for `what` ("the capture thread", "the render", ...):
  // the window cleared, with the line "Closing… waiting for <what>" in its middle. No window
  // of a workspace is drawn (the controllers are stopping) and no input reaches anything.
  // Does nothing without a window. Between frames, not inside one.
  void ShowClosing(const std::string& what);
  // The closing frame's content, inside an ImGui frame: the line over the whole main viewport.
  static void DrawClosingLine(const std::string& what);

  // The workspace the project calls for: calibration until at least two cameras are all
  // calibrated, then actor while no actor is measured, else capture.
  Workspace* ChooseStartWorkspace() const;
  // A Scene window with the id key + ".scene" on this application's renderer, orbit camera and
  // view toggles; `linked_window` (may be empty) is the workspace's Camera View.
  std::shared_ptr<SceneWindow> MakeSceneWindow(const std::string& key,
                                               std::shared_ptr<UiWindow> linked_window);
  // Builds the five workspaces with their windows, the objects they share and the callbacks
  // between them over the controllers Init keeps (defined in CreateWorkspaces.cpp). Called once
  // by Init, after the modes exist.
  void CreateWorkspaces();

  // Asks for `workspace` to be shown from the next frame on; the one way to switch.
  void RequestWorkspace(Workspace* workspace) { switcher_.Request(workspace); }
  // Puts the language `code` in force at the next frame and saves it when it loads.
  void SetPendingLanguage(std::string code) { requests_.language = std::move(code); }
  // Applies the theme (0 dark, 1 light) at the next frame and saves it.
  void SetPendingTheme(int theme) { requests_.theme = theme; }

  // Help > About: the About box opens in the next frame.
  void RequestAbout() { about_.RequestOpen(); }
  // Project > New project...: the dialog opens later in the same frame (the menu comes first).
  void RequestNewProject() {
    if (new_project_) new_project_->RequestOpen();
  }
  // Project > Exit: a close that is confirmed first while a take records or tasks are pending.
  void RequestQuit() {
    if (quit_) quit_->RequestQuit();
  }

  GLFWwindow* Window() const { return window_; }

  // The one scene renderer, orbit camera and set of view toggles, shared by every Scene window,
  // and the live camera images as textures.
  SceneRenderer& scene_renderer() { return scene_renderer_; }
  OrbitCameraController& orbit_camera() { return orbit_camera_; }
  SceneRenderOptions& render_options() { return render_options_; }
  CameraTextureCache& camera_textures() { return camera_textures_; }

  IAppMode* mocap_mode() const { return mocap_mode_.get(); }
  IAppMode* post_process_mode() const { return post_process_mode_.get(); }
  Workspace* calibration_workspace() const { return calibration_.get(); }
  Workspace* actor_workspace() const { return actor_.get(); }
  Workspace* capture_workspace() const { return capture_.get(); }
  Workspace* post_process_workspace() const { return post_process_workspace_.get(); }
  Workspace* compose_workspace() const { return compose_.get(); }
  // The workspace shown, and the state of a mode switch (the status bar's "Switching to").
  const ModeSwitcher& mode_switch() const { return switcher_; }
  Workspace* active_workspace() const { return switcher_.active(); }
  // The project folder the title was last set for.
  const std::string& title_project_path() const { return title_project_path_; }
  const WorkspaceCallbacks& callbacks() const { return callbacks_; }
  // What the menus, the status bar and the task list draw from this frame.
  ShellContext Shell() const;

  // The GLFW error callback.
  static void OnGlfwError(int code, const char* description);

 private:
  friend class GuiAppTesting;

  // Every window of every workspace hears that another project is open (UiWindow::
  // ProjectChanged).
  void TellWindowsProjectChanged();
  // Frame steps, in their order.
  void UpdateTitle();
  void ApplyPendingLanguage();
  void ApplyPendingTheme();
  void UpdateTaskQueueFlags();
  // Hands the workspace chosen in this frame's menus and task list to the mode switch, and
  // About, New project and Exit to their pieces.
  void TakeRequests();
  // EndFrame's first part: the frame drawn into the back buffer, not yet shown.
  void RenderFrame();
  // Overwrites the renderer's colour table from the current theme's palette.
  void RefreshSceneColours();
  // Shutdown's first part: windows, modes, camera textures and renderer, while the context
  // still exists.
  void ReleaseScene();
  // The workspaces with their windows, the render driver and the compose session; the modes stay.
  void ReleaseWindows();
  // Every window of every workspace, once each (a window may stand in several workspaces).
  void ForEachWindowOnce(const std::function<void(UiWindow&)>& visit);
  // Shutdown's last part: Dear ImGui, the window and GLFW.
  void CloseWindow();

  GLFWwindow* window_ = nullptr;
  SceneRenderer scene_renderer_;
  // Points into the scene renderer's camera, so it comes after it.
  OrbitCameraController orbit_camera_;
  SceneRenderOptions render_options_;
  CameraTextureCache camera_textures_;
  std::unique_ptr<IAppMode> mocap_mode_;
  std::unique_ptr<IAppMode> post_process_mode_;
  std::unique_ptr<IAppMode> actor_profile_mode_;
  std::unique_ptr<IAppMode> composition_mode_;
  std::unique_ptr<Workspace> calibration_;
  std::unique_ptr<Workspace> actor_;
  std::unique_ptr<Workspace> capture_;
  std::unique_ptr<Workspace> post_process_workspace_;
  std::unique_ptr<Workspace> compose_;
  // The composition's video render driver, shared with the Timeline; released after the
  // workspaces and before the modes.
  std::shared_ptr<ComposeVideo> compose_video_;
  // The compose windows' editing session: its saves are watched in every frame, whatever the
  // workspace. Released with the workspaces.
  std::shared_ptr<ComposeSession> compose_session_;
  // Where the render driver gets its codec; none: the product's own source.
  std::shared_ptr<const CodecSource> codec_source_;
  // The active, requested, stopping and target fields.
  ModeSwitcher switcher_;
  // The controllers, not owned.
  ProjectController* project_ = nullptr;
  MocapController* mocap_ = nullptr;
  PostProcessController* post_process_ = nullptr;
  ActorProfileController* actor_profile_ = nullptr;
  CompositionController* composition_ = nullptr;
  TaskQueue* tasks_ = nullptr;
  std::string title_project_path_;
  // The folder name the title shows, kept for the status bar.
  std::string title_folder_name_;
  // The log file of the run, empty when there is none.
  std::filesystem::path log_file_;
  WorkspaceCallbacks callbacks_;
  // The requests the menus and the task list leave: the language and the theme wait in them
  // for the next frame, the rest is handed on after the bars are drawn.
  ShellRequests requests_;
  // The recent projects' folders as the Project menu last found them.
  std::unique_ptr<RecentFolderChecks> recent_folders_ = std::make_unique<RecentFolderChecks>();
  // The pieces that float above the workspace. The About box's logo is a texture, released
  // with the scene while the context exists.
  AboutBox about_;
  std::unique_ptr<NewProjectDialog> new_project_;
  std::unique_ptr<TaskToasts> toasts_;
  std::unique_ptr<OpenProblemsDialog> open_problems_;
  std::unique_ptr<QuitConfirmation> quit_;
  // The work that could not be saved: its entries are made with the workspaces; the question
  // before leaving it floats above the workspace, and Exit's confirmation names it too.
  std::shared_ptr<UnsavedWork> unsaved_;
};

}  // namespace quorvel
