// The controllers the application shell's menus, status bar and task list work with, over a
// temporary project: a real project controller (its thread not started), a real task queue
// whose jobs are stubs chosen by the take folder's name, and a real player whose thread is not
// started, so that the commands posted to both controllers come out through their test drains.
//
// Thread safety: the test's main thread; the queue's worker runs the stub jobs.
#pragma once

#include "core/UserSettings.h"
#include "offline/PostProcessController.h"
#include "offline/StubJobs.h"
#include "offline/TaskQueue.h"
#include "project/ProjectController.h"
#include "support/ProjectControllerTesting.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

namespace quorvel::testing {

class ShellHost {
 public:
  // A project folder "project" in a temporary folder, opened with `settings`.
  explicit ShellHost(UserSettings settings = UserSettings())
      : project(std::make_unique<ProjectController>(
            dir / "project", "/nonexistent-builtin/Quor.fbx", std::move(settings))),
        tasks(jobs.Jobs()),
        post_process(*project, tasks) {}
  // Held stub jobs are let go, so the queue's worker can be joined.
  ~ShellHost() { jobs.OpenAll(); }

  // Waits (with a generous deadline) until the queue's published state satisfies `done`.
  bool WaitForState(const std::function<bool(const TaskQueueState&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (done(*tasks.State())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done(*tasks.State());
  }

  TempDir dir;
  StubJobs jobs;
  std::unique_ptr<ProjectController> project;
  TaskQueue tasks;
  PostProcessController post_process;
};

}  // namespace quorvel::testing
