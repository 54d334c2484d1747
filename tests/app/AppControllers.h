// The controllers of a run over a temporary project, declared in the application's order so that
// they go down in its order, for the tests of the modes and the GUI application. No controller
// thread runs but the task queue's worker; each test has a per-user folder of its own
// (support/UserFolders.h).
//
// Thread safety: the test's main thread.
#pragma once

#include "app/GuiApp.h"
#include "capture/ActorProfileController.h"
#include "capture/MocapController.h"
#include "compose/editing/CompositionController.h"
#include "offline/PostProcessController.h"
#include "offline/TaskQueue.h"
#include "project/ProjectController.h"
#include "support/ProjectControllerTesting.h"

#include <imgui.h>

#include <filesystem>
#include <memory>

namespace quorvel::testing {

struct AppControllers {
  explicit AppControllers(
      const std::filesystem::path& project_folder,
      const std::filesystem::path& builtin_folder = std::filesystem::path("/nonexistent-builtin"))
      : project(MakeProjectController(project_folder, builtin_folder)),
        tasks(std::make_unique<TaskQueue>(DefaultOfflineJobs())),
        mocap(std::make_unique<MocapController>(*project)),
        post_process(std::make_unique<PostProcessController>(*project, *tasks)),
        composition(std::make_unique<CompositionController>(project.get())),
        actor_profile(std::make_unique<ActorProfileController>(*project)) {}

  // `gui` opened on these controllers, without an ImGui settings file; false when its window
  // could not open.
  bool Open(GuiApp& gui) const {
    const bool opened = gui.Init(project.get(),
                                 mocap.get(),
                                 post_process.get(),
                                 actor_profile.get(),
                                 composition.get(),
                                 tasks.get());
    if (opened) ImGui::GetIO().IniFilename = nullptr;
    return opened;
  }

  std::unique_ptr<ProjectController> project;
  std::unique_ptr<TaskQueue> tasks;
  std::unique_ptr<MocapController> mocap;
  std::unique_ptr<PostProcessController> post_process;
  std::unique_ptr<CompositionController> composition;
  std::unique_ptr<ActorProfileController> actor_profile;
};

}  // namespace quorvel::testing
