// One screen of the application: the dockable windows arranged around a central view, bound to
// the mode that runs while it is active. Its default dock layout is identified by a signature
// of the layout, so a workspace whose panes, window ids or sizes change gets a new dockspace
// and ignores the arrangement ImGui remembers for the old one; otherwise ImGui keeps whatever
// the user made of it, and the default is rebuilt only when ImGui has no node for it or when
// asked ("Reset Layout").
//
// Thread safety: main thread only, inside the ImGui frame.
#pragma once

#include "app/WorkspaceLayout.h"
#include "app/toolkit/UiFrame.h"
#include "app/toolkit/UiWindow.h"

#include <imgui.h>

#include <memory>
#include <string>
#include <vector>

namespace quorvel {

class IAppMode;

// Docks each window (by its "###" id, whatever its translated title) into the dock node.
void DockWindows(const std::vector<std::string>& ids, ImGuiID node);

// The text that describes a layout: its centre, its panes in the order left, lower left, right,
// bottom, and its sizes, floats with six decimals whatever the process locale.
std::string LayoutSignature(const WorkspaceLayout& layout);

class Workspace {
 public:
  // Computes the signature and the dock id; no windows yet, no rebuild asked.
  Workspace(std::string key, std::string title, IAppMode* mode, WorkspaceLayout layout);

  // Appends a window; windows render in the order they were added.
  void AddWindow(std::shared_ptr<UiWindow> window);

  // Once per frame for the active workspace only: keeps the dockspace (building the default
  // layout when ImGui has none for it or a rebuild was asked) and renders every window, the
  // centre window forced into the central node.
  void Apply(const UiFrame& frame);

  // Builds the default dock nodes under `dockspace` for the viewport's work area.
  void RebuildLayout(ImGuiID dockspace, const ImGuiViewport* viewport);

  // "calibration", "actor", "capture", "post_process" or "compose"; its windows' id prefix.
  std::string key;
  // Display title, translated where shown.
  std::string title;
  // The mode that runs while the workspace is active; not owned.
  IAppMode* mode;
  WorkspaceLayout layout;
  // "workspace." + key + "." + the signature's hash in decimal.
  std::string dock_id;
  std::vector<std::shared_ptr<UiWindow>> windows;
  // Set by "Reset Layout"; the next Apply rebuilds the default layout and clears it.
  bool rebuild = false;
};

}  // namespace quorvel
