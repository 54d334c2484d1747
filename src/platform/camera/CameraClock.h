// The clock that stamps camera frames, and the process-wide start-up of the camera system.
//
// Thread safety: both functions may be called from any thread.
#pragma once

#include <cstdint>

namespace quorvel::platform {

// Whole milliseconds of the host's steady clock: the time base of every live frame time.
std::int64_t SteadyClockMilliseconds();

// Starts the camera system once per process, on first use, and returns the remembered result on
// every later call, success or failure alike. Linux's camera interface needs no start-up, so
// the result is always true; the call stays where the cameras are first used.
bool StartCameraSystem();

}  // namespace quorvel::platform
