// How long the exit waits for a thread (or last save) it must see end before it gives it up as
// held by a file system that does not answer. The waits run side by side from the quit, so the
// whole exit gives up within about this long, however many things are held.
#pragma once

#include <chrono>

namespace quorvel {

// The wait starts again whenever the thread shows progress (a command finished, a job's
// progress report), so a slow thread is not taken for a held one. Clearly longer than an
// open's wait for its folder to answer (ProjectController::kFolderAnswerWait), so that a quit
// right after an open of a folder that does not answer sees that open refused and the saves
// behind it made, rather than racing it.
inline constexpr std::chrono::milliseconds kExitWait{30'000};

}  // namespace quorvel
