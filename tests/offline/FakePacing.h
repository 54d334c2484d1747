// A steady clock for the player that moves only when the player sleeps or the test says so,
// with a stop request that comes after a given number of sleeps: pacing is tested exactly and
// without waiting.
#pragma once

#include "offline/AnimationPlayer.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace quorvel::testing {

struct FakePacing {
  std::int64_t now_ns = 5'000'000'000'000;
  std::vector<std::int64_t> sleeps_ns;
  std::optional<std::size_t> stop_after_sleeps;

  // The pacing to hand the player; it refers to this object, which must outlive the player.
  PlaybackPacing Pacing() {
    return PlaybackPacing{
        [this] { return now_ns; },
        [this](std::chrono::nanoseconds duration) {
          sleeps_ns.push_back(duration.count());
          now_ns += duration.count();
        },
        [this] { return stop_after_sleeps && sleeps_ns.size() >= *stop_after_sleeps; }};
  }
};

}  // namespace quorvel::testing
