// What the actor measuring graph learns while it runs: the profile of the last finished
// measurement, until its owner takes it out.
//
// Thread safety: none; it belongs to the measuring pipeline, which runs on one thread.
#pragma once

#include "core/ActorProfile.h"
#include "pipeline/nodes/SessionState.h"

#include <optional>

namespace quorvel {

struct ProfileSessionState : SessionState {
  // Set by the collecting node in the step that finishes a measurement.
  std::optional<ActorProfile> measured;
};

}  // namespace quorvel
