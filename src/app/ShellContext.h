// What the menu bar, the workspace buttons, the status bar and the offline task list draw from
// and where their choices go. The GUI application fills a ShellContext once a frame from its
// controllers, workspaces and mode switch, and keeps one ShellRequests for the whole run: the
// menus never change the frame's structure themselves, they set a request that a fixed step of
// the next frame (or a later step of this one) carries out and clears.
//
// Thread safety: GUI thread only; the controllers are reached through their published
// snapshots and command rings.
#pragma once

#include "offline/TakeTask.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

class ActorProfileController;
class IAppMode;
class MocapController;
class PostProcessController;
class ProjectController;
class RecentFolderChecks;
class TaskQueue;
class UnsavedWork;
class Workspace;

struct ShellContext {
  // The controllers; none owned. A null one counts as idle and empty.
  ProjectController* project = nullptr;
  MocapController* mocap = nullptr;
  ActorProfileController* actor_profile = nullptr;
  PostProcessController* post_process = nullptr;
  TaskQueue* tasks = nullptr;
  // The work that could not be saved: another project is opened only once it may go. Null:
  // opened at once.
  UnsavedWork* unsaved = nullptr;
  // What the Project menu knows of the recent projects' folders, looked at once per opening of
  // the menu. Null: every entry is offered, and the project controller refuses one that is gone
  // or holds no project.
  RecentFolderChecks* recent_folders = nullptr;
  // Every workspace in the order calibration, actor, capture, post_process, compose.
  std::vector<Workspace*> workspaces;
  // The one of them that a finished task's result opens in.
  Workspace* post_process_workspace = nullptr;
  // Called with a finished task after its result was opened from the task list: the Library
  // selects the result's row. May be empty.
  std::function<void(const TakeTask& task)> task_result_opened;
  // The workspace shown.
  Workspace* active = nullptr;
  // While a mode switch waits for the old controller thread: the mode to start next.
  IAppMode* target_mode = nullptr;
  // The project folder the window title names (UTF-8).
  std::string title_project_path;
  // The name the window title shows that folder by (core/FileUtil.h FolderName).
  std::string title_folder_name;
  // The log file; empty when there is none (Help > Open log folder is then disabled).
  std::filesystem::path log_file;
};

struct ShellRequests {
  // A language code to put in force; empty: none.
  std::string language;
  // A theme (0 dark, 1 light) to apply.
  std::optional<int> theme;
  // The workspace to show; null: none.
  Workspace* workspace = nullptr;
  bool about = false;
  bool quit = false;
  bool new_project = false;
};

}  // namespace quorvel
