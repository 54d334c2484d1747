// The post-process workspace's Library until the real one is built: draws nothing, but keeps
// the take that another window asked it to select, so that opening a take from the capture
// workspace already reaches it.
//
// Thread safety: GUI thread only, inside an ImGui frame.
#pragma once

#include "app/PlaceholderWindow.h"
#include "project/TakeInfo.h"

#include <imgui.h>

#include <string>

namespace quorvel {

class LibraryPlaceholder : public PlaceholderWindow {
 public:
  LibraryPlaceholder()
      : PlaceholderWindow("post_process.library",
                          "Library",
                          ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse) {}

  // Makes the take's name the focused take.
  void SelectTake(const TakeInfo& take) { focused_take_ = take.name; }
  // Empty until a take is selected.
  const std::string& FocusedTake() const { return focused_take_; }

 private:
  std::string focused_take_;
};

}  // namespace quorvel
