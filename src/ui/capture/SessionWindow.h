// The Session window of the capture workspace: the project's takes, newest first, with their
// rating, length, what they kept and whether they were processed offline; and for the picked
// take its name, a Good or NG rating, the recorded actors, a note, and Replay (the take becomes
// the capture input), Post Process and delete. It writes nothing itself: every change is a
// project command, Replay a capture command. A take the capture controller is recording can
// only be looked at. A take that is not complete otherwise is interrupted (its recording was
// cut short) or damaged (its take.json cannot be read, the error shown): either can be deleted,
// and an interrupted one that kept frames or keypoints replayed as far as it goes.
//
// A take command the project could not carry out (a read-only project) is shown as an error
// line with the message the log got, until the window's next command, another take is picked
// or another project opens.
//
// The selection is kept by name: it survives the take list's rescans, follows a rename the
// window asked for, and is cleared when its take leaves the list or another project opens. The
// name and note fields hold the whole text being typed while they are active and are filled from
// the take otherwise.
//
// Thread safety: GUI thread only; the take list is loaded once per frame and only read.
#pragma once

#include "app/toolkit/UiWindow.h"
#include "project/ProjectCommand.h"
#include "project/TakeInfo.h"

#include <imgui.h>

#include <cstdint>
#include <functional>
#include <memory>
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
  // The take picked, its fields being typed in and a note not yet listed were of a take of the
  // other project: a take of the same name here is another one.
  void OnProjectChanged() override;
  int WindowFlags() const override;
  bool HasPadding() const override { return true; }

 private:
  void RenderHeader();
  void RenderTakesTable(const std::vector<TakeInfo>& takes, float height);
  void RenderTakeRow(const TakeInfo& take);
  void RenderTakeDetail(const TakeInfo& take, const std::vector<TakeInfo>& takes);
  // The detail of a take that was cut short or cannot be read.
  void RenderBrokenTakeDetail(const TakeInfo& take);
  void RenderReplayButton(const TakeInfo& take);
  void RenderDeleteButton(const TakeInfo& take);
  // Failures published so far are no longer shown.
  void ForgetFailures();
  // Posts a take command, from when on a failure of the project's take commands is shown.
  void PostTakeCommand(ProjectCommand command);
  // The last failure of a take command since the window's last command, as an error line;
  // none about `beside_fields`, the take whose fields show (its detail says it there).
  void RenderFailure(const std::string& beside_fields);
  // The listed take the selection stands for, or null (then the selection is cleared).
  const TakeInfo* FindSelected(const std::vector<TakeInfo>& takes);

  ProjectController* project_;
  MocapController* mocap_;
  OpenInPostProcess open_in_post_process_;
  std::string selected_take_;
  // The take whose detail shows (read once a frame); empty when none does.
  std::string shown_take_;
  // The take the capture controller is recording now; empty when none (read once a frame).
  std::string recording_take_;
  // Failures of take commands up to this serial are not shown: they were met before the
  // window's last command (or before the window).
  std::uint64_t failure_floor_ = 0;
  // The open project's path as last seen: another one means another project opened.
  std::shared_ptr<const std::string> project_path_;
  // A note posted for a take and not yet seen in its listing: the field keeps showing it, so
  // that a note the project could not save does not vanish.
  std::string pending_note_take_;
  std::string pending_note_;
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
