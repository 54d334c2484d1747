// Asks "Quit now?" before the window closes while a take is being recorded, offline tasks are
// still running or queued, or work could not be saved (every entry of the unsaved work: the
// Sequencer's edits of a take, also those whose write still waits for its folder, the open
// composition's last changes). Each frame it takes the window's close flag (set by its close
// button) and Project > Exit, and says what the flag must be after the frame: withdrawn while the
// user has not confirmed, set once there is nothing to lose or "Quit anyway" was chosen. A
// termination signal bypasses it: the frame loop ends before asking. The question keeps the
// sentences it was opened with until it is answered: a task that ends while it is up must not take
// its text away and move the buttons under the pointer.
//
// Thread safety: GUI thread only, inside an ImGui frame; the controllers' snapshots are read
// through their atomic pointers.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {

class MocapController;
class TaskQueue;
class UnsavedWork;

class QuitConfirmation {
 public:
  // Either controller may be null (nothing recorded, no tasks); both outlive this object.
  QuitConfirmation(MocapController* mocap, TaskQueue* tasks);

  // The work that could not be saved, asked every frame for what quitting would lose; null
  // names nothing.
  void WatchUnsavedWork(std::shared_ptr<const UnsavedWork> work) { unsaved_ = std::move(work); }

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
  std::shared_ptr<const UnsavedWork> unsaved_;
  // What the question says, taken each time it opens.
  std::vector<std::string> sentences_;
  bool quit_request_ = false;
  bool quit_confirmed_ = false;
};

}  // namespace quorvel
