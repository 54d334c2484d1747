// A dockable window that draws nothing: it holds the place, id, title, open flag and window
// properties of a window that is not built yet, so that the workspace's layout, its Window menu
// entry and its saved dock place are already those of the real window.
//
// Thread safety: GUI thread only, inside an ImGui frame.
#pragma once

#include "app/toolkit/UiWindow.h"

#include <string>
#include <utility>

namespace quorvel {

class PlaceholderWindow : public UiWindow {
 public:
  // Open, closable; `flags` are the real window's extra ImGui window flags.
  PlaceholderWindow(std::string id, std::string title, int flags = 0)
      : UiWindow(std::move(id), std::move(title), true), flags_(flags) {}

  bool IsClosable() const override { return true; }

 protected:
  void OnRender(const UiFrame&) override {}
  int WindowFlags() const override { return flags_; }

 private:
  int flags_;
};

}  // namespace quorvel
