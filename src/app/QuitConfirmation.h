// Asks "Quit now?" before the window closes while a take is being recorded, offline tasks are
// still running or queued, or work could not be saved (every entry of the unsaved work: the
// Sequencer's edits of a take, also those whose write still waits for its folder, the open
// composition's last changes). Each frame it takes the window's close flag (set by its close
// button) and Project > Exit, and says what the flag must be after the frame: withdrawn while the
// user has not confirmed, set once there is nothing to lose or "Quit anyway" was chosen. A
// termination signal bypasses it: the frame loop ends before asking.
//
// While it is up, the question follows what holds: its sentences are taken again each frame from
// the take's, the tasks' and the unsaved work's states, so that a take whose writer starts to wait
// for its folder after the question opened is named as one quitting may leave unfinished. Each
// reason (the take, the tasks, each entry of the unsaved work) keeps its place: a sentence that no
// longer holds stays where it was until the question is answered (it only names a loss that will
// not happen), so that a task that ends does not take its text away and move the buttons up under
// the pointer; a reason's new sentence takes the place of its old one. A reason that begins while
// the question is up adds its sentence, which moves the buttons down: so "Quit anyway" is taken
// only from a press that began in a frame after the one in which the text last changed, never
// from one held down across the change or made in the very frame the new text first showed, which
// was aimed at what the user saw before.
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
  // What quitting would lose now, one sentence for each reason in its place: the take, the
  // tasks, then each entry of the unsaved work; empty for a reason that loses nothing.
  std::vector<std::string> Reasons() const;
  // While the question is up: each reason that holds says its sentence now, the others keep
  // their last one; notes the frame when that changes what the question says.
  void Follow(std::vector<std::string> reasons);

  MocapController* mocap_;
  TaskQueue* tasks_;
  std::shared_ptr<const UnsavedWork> unsaved_;
  // The sentence of each reason, in the places of Reasons(), since the question opened.
  std::vector<std::string> said_;
  // What the question says: the sentences of said_ that are not empty.
  std::vector<std::string> sentences_;
  // The ImGui frame in which sentences_ last changed (the question's opening among them), and
  // the one in which the last press of "Quit anyway" began.
  int changed_frame_ = -1;
  int quit_pressed_frame_ = -1;
  bool quit_request_ = false;
  bool quit_confirmed_ = false;
};

}  // namespace quorvel
