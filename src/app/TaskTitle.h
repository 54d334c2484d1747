// The one-line title of an offline task, shared by the status bar's task indicator, the task
// list and the toasts: what the task does, to which take (and which of its actors), and onto
// which character. The pattern is translated, then filled.
//
// Thread safety: GUI thread (translation reads the language in force; the fitted title measures
// with the current ImGui font).
#pragma once

#include "offline/TaskQueueState.h"

#include <string>

namespace quorvel {

// "Processing T004", "Retargeting T004 #2 > C", "Exporting T004 > C": the take folder's name,
// " #" and the actor's number (from 1) for any actor but the first of a take (never for an
// imported clip), then for retargets and exports " > " and the character id.
std::string TaskTitle(const TaskEntry& entry);
// The same title fitted to `width` pixels of the current font (ElideParts): the take's name
// gives way first and the actor's number stays whole, so that two tasks of one take still read
// apart; each part keeps its first few characters, the character the rest of the room.
std::string TaskTitle(const TaskEntry& entry, float width);

}  // namespace quorvel
