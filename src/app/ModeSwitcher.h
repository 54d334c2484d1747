// Which workspace is shown and which mode's controller thread runs. A requested workspace is
// shown at once; when its mode differs, the old mode is asked to stop and polled once per frame,
// and only when it has stopped is it joined and the new mode started, in that same frame, so a
// switch never blocks a frame. At most one mode runs unasked to stop at any time.
//
//   steady  (no stopping, no target): the active workspace's mode runs.
//   waiting (stopping and target set): the old mode was asked to stop; polled each frame.
//
// A request made while waiting only replaces the target (the old mode is not asked twice); a
// request for the stopping mode's workspace makes it the target, so it is joined and started
// again. Workspaces that share a mode (calibration and capture) switch without touching it.
//
// Thread safety: main thread only; the modes' thread calls are the only ones that reach other
// threads.
#pragma once

namespace quorvel {

class IAppMode;
class Workspace;

class ModeSwitcher {
 public:
  // Shows `workspace` and starts its mode: the start of the run.
  void Begin(Workspace* workspace);
  // Asks for `workspace` to be shown; the next Step carries it out. A later request replaces an
  // earlier one of the same frame.
  void Request(Workspace* workspace) { requested_ = workspace; }
  // Once per frame: takes the request, then starts the target once the stopping mode has
  // stopped (joining it first).
  void Step();
  // Forgets every workspace and mode, before they are destroyed.
  void Clear();

  Workspace* active() const { return active_; }
  Workspace* requested() const { return requested_; }
  IAppMode* stopping() const { return stopping_; }
  // The mode to start once the stopping one has stopped; the status bar shows "Switching to".
  IAppMode* target() const { return target_; }

 private:
  Workspace* active_ = nullptr;
  Workspace* requested_ = nullptr;
  IAppMode* stopping_ = nullptr;
  IAppMode* target_ = nullptr;
};

}  // namespace quorvel
