// The main window's menu bar: Project (the open folder, new, open and recent projects, exit),
// Window (the workspace's closable windows, the languages, the themes, the default layout),
// Help (the log folder, About) and, to their right, one button per workspace. A choice posts a
// command to the project controller or sets a request of the GUI application.
//
// Thread safety: GUI thread only, inside an ImGui frame.
#pragma once

#include "app/ShellContext.h"

namespace quorvel {

// Draws the menu bar, when ImGui shows it, with the workspace buttons last.
void RenderMainMenu(const ShellContext& context, ShellRequests& requests);

// Inside the menu bar: the setup workspaces (calibration, actor), a "|", the work workspaces;
// the shown one in the accent colour. A click on another one requests it.
void RenderWorkspaceButtons(const ShellContext& context, ShellRequests& requests);

// A capture or an actor measurement runs: the project cannot change meanwhile.
bool CaptureBusy(const ShellContext& context);

}  // namespace quorvel
