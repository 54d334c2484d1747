// The application shell's menus, status bar and task list over real controllers on a temporary
// project: a real project controller, capture controller and measuring controller (their
// threads not started, their states set through their test friends), a real task queue whose
// jobs are stubs chosen by the take folder's name, and a real player whose thread is not
// started, so that the commands posted to the controllers come out through their test drains.
// The five workspaces hold stand-in modes and windows.
//
// Thread safety: the test's main thread; the queue's worker runs the stub jobs.
#pragma once

#include "app/IAppMode.h"
#include "app/MainMenu.h"
#include "app/RecentFolderChecks.h"
#include "app/ShellContext.h"
#include "app/StatusBar.h"
#include "app/Workspace.h"
#include "app/toolkit/Translation.h"
#include "capture/ActorProfileController.h"
#include "capture/MocapController.h"
#include "core/FileUtil.h"
#include "core/UserSettings.h"
#include "offline/PostProcessController.h"
#include "offline/StubJobs.h"
#include "offline/TaskQueue.h"
#include "project/ProjectController.h"
#include "support/ProjectControllerTesting.h"
#include "support/TempDir.h"
#include "support/UiHarness.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quorvel::testing {

// A mode that runs nothing and shows "<name> status" in the status bar.
class StandInMode : public IAppMode {
 public:
  explicit StandInMode(const char* name) : name_(name), status_(std::string(name) + " status") {}
  void Start() override {}
  void Stop() override {}
  void RequestStop() override {}
  bool IsStopped() override { return true; }
  std::shared_ptr<const FrameSnapshot> State() override { return nullptr; }
  void StatusText(const UiFrame&) override { ImGui::TextUnformatted(Translate(status_.c_str())); }
  const char* Name() const override { return name_; }

 private:
  const char* name_;
  std::string status_;
};

// A window that draws nothing; `closable` says whether the Window menu lists it.
class StandInWindow : public UiWindow {
 public:
  StandInWindow(const std::string& id, const std::string& title, bool closable, bool open = true)
      : UiWindow(id, title, open), closable_(closable) {}
  bool IsClosable() const override { return closable_; }

 protected:
  void OnRender(const UiFrame&) override {}

 private:
  bool closable_;
};

class ShellHost {
 public:
  // A project folder "project" in a temporary folder, opened with `settings`.
  explicit ShellHost(UserSettings settings = UserSettings())
      : project(std::make_unique<ProjectController>(
            dir / "project", "/nonexistent-builtin/Quor.fbx", std::move(settings))),
        tasks(jobs.Jobs()),
        post_process(*project, tasks),
        mocap(*project),
        actor_profile(*project) {
    // Each workspace: its scene (never closed) and one window that can be closed.
    const struct {
      const char* key;
      const char* title;
      IAppMode* mode;
      const char* window;
    } kWorkspaces[] = {
        {"calibration", "Calibration", &mocap_mode, "Cameras"},
        {"actor", "Actor", &actor_mode, "Actors"},
        {"capture", "Capture", &mocap_mode, "Session"},
        {"post_process", "Post Process", &post_process_mode, "Library"},
        {"compose", "Composition", &compose_mode, "Outliner"},
    };
    for (const auto& w : kWorkspaces) {
      const std::string key = w.key;
      WorkspaceLayout layout;
      layout.center = key + ".scene";
      layout.left = {key + ".list"};
      auto workspace = std::make_unique<Workspace>(key, w.title, w.mode, layout);
      workspace->AddWindow(std::make_shared<StandInWindow>(key + ".scene", "Scene", false));
      workspace->AddWindow(std::make_shared<StandInWindow>(key + ".list", w.window, true));
      context.workspaces.push_back(workspace.get());
      workspaces.push_back(std::move(workspace));
    }
    context.project = project.get();
    context.recent_folders = &recent_folders;
    context.mocap = &mocap;
    context.actor_profile = &actor_profile;
    context.post_process = &post_process;
    context.tasks = &tasks;
    context.post_process_workspace = context.workspaces[3];
    context.active = context.workspaces[2];
    context.title_project_path = project->ProjectPath().string();
    context.title_folder_name = FolderName(context.title_project_path);
  }
  // Held stub jobs are let go, so the queue's worker can be joined.
  ~ShellHost() { jobs.OpenAll(); }

  Workspace& WorkspaceOf(const std::string& key) {
    for (const auto& workspace : workspaces) {
      if (workspace->key == key) return *workspace;
    }
    throw std::invalid_argument("no workspace " + key);
  }

  // The menu bar and the status bar of one frame.
  UiHarness::DrawFn Drawer() {
    return [this] {
      RenderMainMenu(context, requests);
      RenderStatusBar(context, MakeUiFrame(nullptr), requests);
    };
  }

  // Waits (with a generous deadline) until the queue's published state satisfies `done`.
  bool WaitForState(const std::function<bool(const TaskQueueState&)>& done) {
    return WaitFor([&] { return done(*tasks.State()); });
  }

  TempDir dir;
  StubJobs jobs;
  std::unique_ptr<ProjectController> project;
  TaskQueue tasks;
  PostProcessController post_process;
  MocapController mocap;
  ActorProfileController actor_profile;
  StandInMode mocap_mode{"Mocap"};
  StandInMode actor_mode{"Actor Profile"};
  StandInMode post_process_mode{"Post Process"};
  StandInMode compose_mode{"Composition"};
  std::vector<std::unique_ptr<Workspace>> workspaces;
  // The menu's looks at the recent folders; a test may hand the context its own.
  RecentFolderChecks recent_folders;
  ShellContext context;
  ShellRequests requests;
};

// The status bar's task indicator in the last frame; null when it is not drawn.
inline const UiItem* TaskIndicator(const UiHarness& ui) {
  for (const UiItem& item : ui.Items()) {
    if (item.label.ends_with("##tasks")) return &item;
  }
  return nullptr;
}

// Opens the task list with a click on the indicator. False when the indicator is not drawn or
// the list does not show its `shown` item (the pause box, named in the language drawn).
inline bool OpenTaskList(UiHarness& ui,
                         const UiHarness::DrawFn& draw,
                         const std::string& shown = "Pause while recording") {
  ui.Frame(draw);
  const UiItem* indicator = TaskIndicator(ui);
  if (indicator == nullptr) return false;
  ui.ClickAt(indicator->rect.GetCenter(), draw);
  ui.Frame(draw);
  return ui.FindItem(shown) != nullptr;
}

// The request of a finished task's Open, from the post-process controller's drained commands:
// a close, then the open request. A failure, and an empty request, when they are anything else.
inline PostProcessRequest OpenRequest(const std::vector<PostProcessCommand>& commands) {
  if (commands.size() != 2 || !std::holds_alternative<PostProcessCloseCommand>(commands[0]) ||
      !std::holds_alternative<PostProcessRequest>(commands[1])) {
    ADD_FAILURE() << "expected a close, then an open request; got " << commands.size()
                  << " commands";
    return PostProcessRequest();
  }
  return std::get<PostProcessRequest>(commands[1]);
}

// Opens the menus of `path` one after the other ("Project", then "Recent projects"): a click on
// the menu bar's menu, a hover on each submenu. False when one is not drawn.
inline bool OpenMenu(UiHarness& ui,
                     const std::vector<std::string>& path,
                     const UiHarness::DrawFn& draw) {
  ui.Frame(draw);
  for (std::size_t i = 0; i < path.size(); ++i) {
    const bool found = i == 0 ? ui.Click(path[i], draw) : ui.Hover(path[i], draw);
    if (!found) return false;
    ui.Frame(draw);
  }
  return true;
}

}  // namespace quorvel::testing
