// Asks "Quit now?" before the window closes while a take is being recorded, offline tasks are
// still running or queued, or edits could not be saved (the Sequencer's edits of a take, the
// open composition's last change, the project's cameras.json or config.json). Each frame it takes
// the window's close flag (set by its close button) and Project > Exit, and says what the flag must
// be after the frame: withdrawn while the user has not confirmed, set once there is nothing to lose
// or "Quit anyway" was chosen. A termination signal bypasses it: the frame loop ends before asking.
//
// Thread safety: GUI thread only, inside an ImGui frame; the controllers' snapshots are read
// through their atomic pointers.
#pragma once

#include <functional>
#include <string>

namespace quorvel {

class MocapController;
class TaskQueue;

class QuitConfirmation {
 public:
  // Either controller may be null (nothing recorded, no tasks); both outlive this object.
  QuitConfirmation(MocapController* mocap, TaskQueue* tasks);

  // Each names what holds edits that could not be saved, or is empty while all is on disk.
  using UnsavedName = std::function<std::string()>;
  // The take whose Sequencer edits could not be saved; the composition whose last change
  // could not be saved. Asked every frame; an empty function names nothing.
  void WatchUnsavedEdits(UnsavedName take_edits, UnsavedName composition);
  // The project files whose last save failed, each named by its path: cameras.json (the
  // cameras' names, lenses, positions, removals) and config.json (capture actors, settings).
  void WatchUnsavedProjectFiles(UnsavedName cameras, UnsavedName config);

  // Project > Exit: a close request for the next Render.
  void RequestQuit() { quit_request_ = true; }
  // Draws the confirmation when it is open. `window_should_close` is the window's close flag
  // now; the result is what the flag must be set to, so that the frame loop ends after this
  // frame exactly when it is true.
  bool Render(bool window_should_close);

  // "Quit anyway" was chosen; never cleared.
  bool quit_confirmed() const { return quit_confirmed_; }

 private:
  MocapController* mocap_;
  TaskQueue* tasks_;
  UnsavedName unsaved_take_edits_;
  UnsavedName unsaved_composition_;
  UnsavedName unsaved_cameras_;
  UnsavedName unsaved_config_;
  bool quit_request_ = false;
  bool quit_confirmed_ = false;
};

}  // namespace quorvel
