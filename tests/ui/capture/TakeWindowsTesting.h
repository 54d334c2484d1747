// A test host for the windows that record and list takes: the real project and capture
// controllers on a folder of the test (their threads not running) with made-up published state
// set through their test friends, made-up takes, and the commands the windows post drained from
// both controllers. Also a stand-in zenity first on PATH for the folder picker.
#pragma once

#include "capture/MocapController.h"
#include "pipeline/solve/ActorModel.h"
#include "project/ProjectController.h"
#include "project/TakeInfo.h"
#include "support/MocapControllerTesting.h"
#include "support/ProjectControllerTesting.h"
#include "support/SyntheticCameraSource.h"
#include "support/TempDir.h"
#include "support/UiHarness.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quorvel::testing {

struct TakeWindowsHost {
  TempDir folder;
  std::unique_ptr<ProjectController> project = MakeProjectController(folder / "project");
  MocapController mocap{*project,
                        std::make_shared<SyntheticCameraSource>(std::vector<SyntheticCamera>{})};

  // The project commands of type T posted since the last call (the others are dropped).
  template <typename T>
  std::vector<T> ProjectPosted() {
    std::vector<T> found;
    for (ProjectCommand& command : project->DrainForTest()) {
      if (T* c = std::get_if<T>(&command)) found.push_back(std::move(*c));
    }
    return found;
  }
  // Every capture command posted since the last call, in order.
  std::vector<MocapCommand> MocapPosted() { return mocap.DrainForTest(); }

  void SetTakes(std::vector<TakeInfo> takes) {
    ProjectControllerTesting::SetTakes(*project, std::move(takes));
  }
  void SetRecording(RecordingState state) {
    MocapControllerTesting::SetRecording(mocap, std::move(state));
  }
  void SetSource(const std::string& folder) {
    MocapControllerTesting::SetInputSource(mocap, std::make_shared<const std::string>(folder));
  }
  // `built` capture actors with models and `missing` without.
  void SetActors(int built, int missing) {
    MocapController::ActorModels models;
    for (int i = 0; i < built; ++i) {
      models.push_back(std::make_shared<const ActorModel>("a", "Actor", nullptr));
    }
    for (int i = 0; i < missing; ++i) models.push_back(nullptr);
    MocapControllerTesting::SetModels(mocap, std::move(models));
  }
};

// A take of the project's takes folder named `name`, complete, with what it kept.
inline TakeInfo MadeUpTake(const std::filesystem::path& project,
                           const std::string& name,
                           double duration_s,
                           bool keypoints,
                           bool images) {
  TakeInfo take;
  take.name = name;
  take.path = project / "takes" / name;
  take.complete = true;
  take.duration_s = duration_s;
  take.has_keypoints2d = keypoints;
  take.has_images = images;
  return take;
}

// Places the window named `name` (its "###" id included) at the top-left corner with `size`
// from its second frame on, then draws it.
inline void PlaceAndDraw(const char* name, ImVec2 size, const std::function<void()>& draw) {
  if (ImGui::FindWindowByName(name) != nullptr) {
    ImGui::SetWindowPos(name, ImVec2(0.0f, 0.0f), ImGuiCond_Always);
    ImGui::SetWindowSize(name, size, ImGuiCond_Always);
  }
  draw();
}

// The last frame's item whose label ends with `suffix` (a "##" id), or null.
inline const UiItem* FindItemEndingWith(const UiHarness& ui, const std::string& suffix) {
  for (const UiItem& item : ui.Items()) {
    if (item.label.size() >= suffix.size() &&
        item.label.compare(item.label.size() - suffix.size(), suffix.size(), suffix) == 0) {
      return &item;
    }
  }
  return nullptr;
}

inline bool IsDisabled(const UiItem* item) {
  return item != nullptr && (item->item_flags & ImGuiItemFlags_Disabled) != 0;
}

// A zenity first on PATH that prints $QV_FOLDER_ANSWER and exits with $QV_FOLDER_EXIT (0 unless
// set), recording its arguments one per line in "args" of its folder.
class StandInFolderPicker {
 public:
  StandInFolderPicker() : path_("PATH", dir_.path().string() + ":" + std::getenv("PATH")) {
    WriteFile(dir_ / "zenity",
              "#!/bin/sh\n"
              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args\"\n"
              "[ -n \"$QV_FOLDER_ANSWER\" ] && printf '%s\\n' \"$QV_FOLDER_ANSWER\"\n"
              "exit \"${QV_FOLDER_EXIT:-0}\"\n");
    std::filesystem::permissions(dir_ / "zenity", std::filesystem::perms::owner_all);
  }
  // The picker answers `folder`; empty: the user cancels.
  void Answer(const std::string& folder) {
    answer_.emplace("QV_FOLDER_ANSWER", folder);
    exit_.emplace("QV_FOLDER_EXIT", folder.empty() ? "1" : "0");
  }
  std::string Arguments() const { return ReadFile(dir_ / "args"); }

 private:
  TempDir dir_;
  ScopedEnv path_;
  std::optional<ScopedEnv> answer_;
  std::optional<ScopedEnv> exit_;
};

}  // namespace quorvel::testing
