// A test host for the Library window: the real project controller, task queue (on the stub jobs
// of tests/offline, chosen by the take folder's name) and player on a temporary project, their
// threads not running (the queue's worker runs the stubs), made-up takes, characters, queue
// states and player states set through their test friends, and the commands the window posts
// drained from the controllers.
#pragma once

#include "app/toolkit/Icons.h"
#include "app/toolkit/LabelText.h"
#include "app/toolkit/UiFrame.h"
#include "offline/PostProcessController.h"
#include "offline/StubJobs.h"
#include "offline/TaskQueue.h"
#include "project/ProjectController.h"
#include "support/ListedTakes.h"
#include "support/PostProcessControllerTesting.h"
#include "support/ProjectControllerTesting.h"
#include "support/ShownProject.h"
#include "support/TaskQueueTesting.h"
#include "support/TempDir.h"
#include "support/UiHarness.h"
#include "ui/capture/PinnedWindow.h"
#include "ui/postprocess/LibraryWindow.h"

#include <imgui.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quorvel::testing {

// A project character with a usable rig "<id>_rig".
inline CharacterEntry Character(const std::string& id,
                                const std::string& name,
                                bool usable = true) {
  CharacterEntry entry;
  entry.info.id = id;
  entry.info.name = name;
  entry.info.rig = id + "_rig";
  entry.usable = usable;
  return entry;
}

// "default" (Quor) and "hero" (Hero).
inline ProjectCharacters TwoCharacters() {
  ProjectCharacters characters;
  characters.characters = {Character("default", "Quor"), Character("hero", "Hero")};
  return characters;
}

struct LibraryHost {
  LibraryHost() {
    ProjectControllerTesting::SetCharacters(*project, TwoCharacters());
    ProjectControllerTesting::SetTakes(*project, {});
  }
  // Held stub jobs are let go, so the queue's worker can be joined.
  ~LibraryHost() { jobs.OpenAll(); }

  std::filesystem::path Project() const { return project->ProjectPath(); }
  std::filesystem::path TakeFolder(const std::string& name) const {
    return Project() / "takes" / name;
  }

  // A complete take with `actors` actors named a1, a2, ... on character "default", each with
  // results for `results`; kept keypoints.
  TakeInfo Take(const std::string& name,
                int actors = 1,
                std::vector<std::string> results = {},
                bool keypoints = true) const {
    TakeInfo take;
    take.name = name;
    take.path = TakeFolder(name);
    take.complete = true;
    take.duration_s = 10.0;
    take.has_keypoints2d = keypoints;
    take.actors.clear();
    for (int i = 0; i < actors; ++i) {
      TakeActorEntry actor = ListedActor(
          take.path, static_cast<std::size_t>(i), "a" + std::to_string(i + 1), "default", results);
      actor.rig = "";
      actor.has_performance = !results.empty();
      take.actors.push_back(std::move(actor));
    }
    return take;
  }

  void SetTakes(std::vector<TakeInfo> takes) {
    ProjectControllerTesting::SetTakes(*project, std::move(takes));
  }
  void SetCharacters(ProjectCharacters characters) {
    ProjectControllerTesting::SetCharacters(*project, std::move(characters));
  }
  void SetQueue(TaskQueueState state) { TaskQueueTesting::SetState(tasks, std::move(state)); }
  void SetPlayer(PostProcessState state) {
    PostProcessControllerTesting::SetState(post_process,
                                           std::make_shared<const PostProcessState>(state));
  }

  UiHarness::DrawFn Drawer() {
    return [this] {
      ShowPublishedProject(*project, {&window});
      PinWindow(window, ImVec2(0.0f, 0.0f), ImVec2(900.0f, 760.0f));
      window.Render(frame);
    };
  }

  // The commands posted to the player since the last call, in order.
  std::vector<PostProcessCommand> PlayerPosted() { return post_process.DrainForTest(); }
  // The project commands of type T posted since the last call of any Posted.
  template <typename T>
  std::vector<T> Posted() {
    return TakePosted<T>(*project);
  }

  TempDir folder;
  StubJobs jobs;
  std::unique_ptr<ProjectController> project = MakeProjectController(folder / "project");
  TaskQueue tasks{jobs.Jobs()};
  PostProcessController post_process{*project, tasks};
  LibraryWindow window{project.get(), &post_process, &tasks};
  UiFrame frame = MakeUiFrame(nullptr);
};

// What the player was asked to do, one word per command: "close", "open <path> paused|play",
// "take <results folder> <character> paused|play".
inline std::vector<std::string> Describe(const std::vector<PostProcessCommand>& commands) {
  std::vector<std::string> words;
  for (const PostProcessCommand& command : commands) {
    if (std::holds_alternative<PostProcessCloseCommand>(command)) {
      words.push_back("close");
    } else if (const auto* open = std::get_if<PostProcessOpenFileCommand>(&command)) {
      words.push_back("open " + std::filesystem::path(open->path).filename().string() +
                      (open->start_paused ? " paused" : " play"));
    } else if (const auto* take = std::get_if<PostProcessRequest>(&command)) {
      const std::filesystem::path dir(take->results_dir);
      words.push_back("take " + dir.filename().string() + " " + take->character +
                      (take->start_paused ? " paused" : " play"));
    } else {
      words.push_back("other");
    }
  }
  return words;
}

}  // namespace quorvel::testing
