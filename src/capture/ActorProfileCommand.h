// The commands the Measure Actor window posts to the actor profile controller.
#pragma once

#include <variant>

namespace quorvel {

// Discard the captured pose and measure again.
struct RestartMeasuringCommand {};
// The window took the published profile: stop showing it.
struct ClearProfileCommand {};

using ActorProfileCommand = std::variant<RestartMeasuringCommand,  // 0
                                         ClearProfileCommand>;     // 1

}  // namespace quorvel
