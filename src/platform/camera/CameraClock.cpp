#include "platform/camera/CameraClock.h"

#include <chrono>

namespace quorvel::platform {

std::int64_t SteadyClockMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool StartCameraSystem() {
  // Function-local static: initialised once, thread-safely, and remembered.
  static const bool started = true;
  return started;
}

}  // namespace quorvel::platform
