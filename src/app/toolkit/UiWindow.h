// The base of every dockable window: a stable id that keys the window's dock place and saved
// settings, an English title translated each frame, and an open flag. Render draws the ImGui
// window frame (never with ImGui's own scrollbar; an overlay scrollbar instead unless the
// window asks for none) around the subclass's OnRender.
//
// Thread safety: GUI thread only, inside an ImGui frame.
#pragma once

#include "app/toolkit/UiFrame.h"

#include <string>

namespace quorvel {

class UiWindow {
 public:
  // `id` is of the form "<workspace>.<window>" and is never shown.
  UiWindow(std::string id, std::string title, bool open);
  virtual ~UiWindow() = default;
  UiWindow(const UiWindow&) = delete;
  UiWindow& operator=(const UiWindow&) = delete;

  // Has a close button and is listed in the Window menu.
  virtual bool IsClosable() const { return true; }

  // Draws the window for this frame; nothing while it is closed.
  void Render(const UiFrame& frame);
  // The application calls it once, before the windows draw, when another project is open than
  // the one the last frame was drawn for (ProjectController::ShowPublishedProject). What the
  // window kept of the other project is dropped: the questions it has open (its popups) close,
  // the field being typed in ends without its edit, and OnProjectChanged forgets the rest, so
  // that nothing asked, typed or solved there is posted for this one. Whether the window is
  // open or not.
  void ProjectChanged();

  const std::string& Id() const { return id_; }
  const std::string& Title() const { return title_; }
  bool IsOpen() const { return open_; }
  void SetOpen(bool open) { open_ = open; }

 protected:
  // The window's content; called only while the window is visible.
  virtual void OnRender(const UiFrame& frame) = 0;
  // The project the window showed is no longer open: a window that keeps something of it
  // across frames (an answer it waits for, a field being typed in, a solved result, a
  // selection by name) drops it here.
  virtual void OnProjectChanged() {}
  // ImGui window flags added to the window's own.
  virtual int WindowFlags() const { return 0; }
  // False: zero window padding (the window's own children keep theirs).
  virtual bool HasPadding() const { return true; }

 private:
  std::string id_;
  std::string title_;
  bool open_;
};

}  // namespace quorvel
