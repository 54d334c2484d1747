// The status bar along the main window's bottom edge: the open project, what failed and still
// holds (a project that could not be opened or made, a change dropped, a file of the project that
// could not be saved), the shown workspace's mode status (or the mode being switched to), the
// offline task indicator and the frame rate.
//
// Thread safety: GUI thread only, inside an ImGui frame.
#pragma once

#include "app/ShellContext.h"
#include "app/toolkit/UiFrame.h"
#include "project/ProjectOpenAnswer.h"

#include <string>

namespace quorvel {

// What the bar and the Project menu say while `opening` is under way: "Opening <project>...",
// and once the open has listed the project's takes, how many of them it has read,
// "Opening <project>... <n> of <whole> takes" (translated).
std::string OpeningText(const ProjectOpenRequest& opening);

// Draws the bar when ImGui shows it; `frame` goes to the mode's own status.
void RenderStatusBar(const ShellContext& context, const UiFrame& frame, ShellRequests& requests);

}  // namespace quorvel
