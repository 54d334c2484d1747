// The Session window of the capture workspace: the project's takes, newest first, with their
// rating, length, what they kept and whether they were processed offline; and for the picked
// take its name, a Good or NG rating, the recorded actors, a note, and Replay (the take becomes
// the capture input), Post Process and delete. It writes nothing itself: every change is a
// project command, Replay a capture command. A take still being recorded can only be looked at.
//
// The selection is kept by name: it survives the take list's rescans, follows a rename the
// window asked for, and is cleared when its take leaves the list. The name and note fields hold
// the whole text being typed while they are active and are filled from the take otherwise.
//
// Thread safety: GUI thread only; the take list is loaded once per frame and only read.
#pragma once

#include "app/toolkit/UiWindow.h"
#include "project/TakeInfo.h"

#include <imgui.h>

#include <functional>
#include <string>
#include <vector>

namespace quorvel {

class MocapController;
class ProjectController;

// A button that shows an on state in `colour` (RGB; darkened as the button, lighter when
// hovered); off, a plain button. True when clicked.
bool RatingToggleButton(const char* label, bool on, const ImVec4& colour);

class SessionWindow : public UiWindow {
 public:
  // Opens a take in the post-process workspace.
  using OpenInPostProcess = std::function<void(const TakeInfo&)>;

  // Both controllers outlive the window; `open_in_post_process` may be empty.
  SessionWindow(ProjectController* project,
                MocapController* mocap,
                OpenInPostProcess open_in_post_process);
  ~SessionWindow() override;

  bool IsClosable() const override { return true; }

  // The name of the selected take; empty when none is.
  const std::string& SelectedTake() const { return selected_take_; }

 protected:
  void OnRender(const UiFrame& frame) override;
  int WindowFlags() const override;
  bool HasPadding() const override { return true; }

 private:
  void RenderHeader();
  void RenderTakesTable(const std::vector<TakeInfo>& takes, float height);
  void RenderTakeRow(const TakeInfo& take);
  void RenderTakeDetail(const TakeInfo& take, const std::vector<TakeInfo>& takes);
  // The listed take the selection stands for, or null (then the selection is cleared).
  const TakeInfo* FindSelected(const std::vector<TakeInfo>& takes);

  ProjectController* project_;
  MocapController* mocap_;
  OpenInPostProcess open_in_post_process_;
  std::string selected_take_;
  // A rename this window posted whose new name is not listed yet: until it is, the take under
  // its old name stays selected.
  std::string renamed_from_;
  std::string name_;
  std::string note_;
  bool name_editing_ = false;
  bool note_editing_ = false;
  // A row was pressed this frame: a field it deactivates is dropped, not saved.
  bool row_pressed_ = false;
  // The detail area's largest content height so far; the table leaves it this much room.
  float detail_height_ = 0.0f;
};

}  // namespace quorvel
