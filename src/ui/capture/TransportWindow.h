// The Transport window, the capture workspace's control desk: it chooses what feeds live capture
// (the live cameras, a recorded take or another folder of recorded frames), starts and stops
// mocap, chooses what a recording keeps and arms or releases the recording of a take (REC). It
// holds no capture state of its own: each frame it reads the capture controller's published
// state and the project's take list, and every action is a command posted to one of the two.
// Opening, writing and closing the take are the capture controller's work. "Other folder..."
// opens the folder picker at the project's saved input folder only once that folder has
// answered a look off the window's thread (FolderPick): a folder on a share that hangs must not
// hold the window; until then the input list says that it is looking. A pick still waiting
// when the capture starts, or answered once it has, is dropped: the input stays as the run
// started with it.
//
// Thread safety: GUI thread only; each snapshot is loaded when used and only read.
#pragma once

#include "app/toolkit/FolderPick.h"
#include "app/toolkit/UiWindow.h"
#include "project/ProjectController.h"
#include "project/ProjectFolderState.h"
#include "project/TakeInfo.h"
#include "ui/capture/CaptureLink.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quorvel {

class MocapController;

// Whether `source` is a take that kept 2D keypoints and no camera frames: the first take of
// `takes` whose folder is `source` decides; false when none is.
bool IsKeypointOnlyTakeSource(const std::filesystem::path& source,
                              const std::vector<TakeInfo>& takes);

class TransportWindow : public UiWindow {
 public:
  // Both controllers outlive the window. `input_folder_look` looks at the saved input folder
  // before the folder picker starts there; `wait` bounds it.
  TransportWindow(ProjectController* project,
                  MocapController* mocap,
                  FolderLook input_folder_look = LookAtProjectFolder,
                  std::chrono::milliseconds wait = ProjectController::kFolderAnswerWait);
  ~TransportWindow() override;

  bool IsClosable() const override { return true; }

 protected:
  void OnRender(const UiFrame& frame) override;
  int WindowFlags() const override { return 0; }
  bool HasPadding() const override { return true; }
  // A picker still waiting for its look was asked for in the other project: it is dropped.
  void OnProjectChanged() override { input_pick_.Cancel(); }

 private:
  void RenderRunControls();
  void RenderRecordControls();
  void RenderInputSourceCombo(bool disabled);
  // The name the next take gets, for the current take list and the take the writer made last
  // (`made_take`, when it lies in the open project's takes folder: the list may not show it yet).
  const std::string& NextTakeName(const std::string& made_take);
  // Whether `source` (set, not empty) is a take of `takes` (not null) that kept only 2D
  // keypoints.
  bool KeypointOnlySource(const std::shared_ptr<const std::vector<TakeInfo>>& takes,
                          const std::shared_ptr<const std::string>& source);

  ProjectController* project_;
  MocapController* mocap_;
  // Its state, Start and Stop, and whether every capture actor is built.
  CaptureLink link_;
  // What the next recording request keeps; not saved.
  bool keep_keypoints_ = true;
  bool keep_animation_ = true;
  // The next take's name and the take list and made take it was found for.
  std::shared_ptr<const std::vector<TakeInfo>> next_name_for_;
  std::string next_name_made_;
  std::string next_name_;
  // Whether the input source is a keypoint-only take, and the take list and source it was
  // found for.
  std::shared_ptr<const std::vector<TakeInfo>> source_kind_takes_;
  std::shared_ptr<const std::string> source_kind_source_;
  bool keypoint_only_source_ = false;
  // "Other folder...": the picker waiting for the look at its start folder.
  FolderPick input_pick_;
};

}  // namespace quorvel
