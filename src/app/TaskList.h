// The offline tasks in the status bar: a one-line indicator (the running task's title, stage and
// overall progress, or why nothing runs, and how many tasks wait) that opens a list of every
// task. In the list the user moves and cancels waiting tasks, cancels the running one, opens a
// finished result of the open project in the post-process workspace, clears the finished rows
// and switches the pause while a take records; while a project the user asked for opens, the
// list takes no click. Everything is drawn from the queue's published state of the
// frame and changed only through the queue's own operations or a project command.
//
// Thread safety: GUI thread only, inside an ImGui frame; the queue's operations lock the queue.
#pragma once

#include "app/ShellContext.h"

namespace quorvel {

// The width of the indicator; the status bar makes room for it.
inline constexpr float kTaskIndicatorWidth_px = 300.0f;

// The indicator, kTaskIndicatorWidth_px wide at the cursor, then the list when it is open.
void RenderTaskIndicator(const ShellContext& context, ShellRequests& requests);

// The popup list "##task_list"; nothing while it is closed.
void RenderTaskList(const ShellContext& context, ShellRequests& requests);

}  // namespace quorvel
