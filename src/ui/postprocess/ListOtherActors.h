// The other actors of a take that are shown beside the one whose result is opened: the player
// loads each of them on its own character together with the opened actor, so a take of several
// people plays back as it was captured.
//
// Thread safety: a pure function of its arguments.
#pragma once

#include "offline/PostProcessCommand.h"
#include "project/TakeInfo.h"

#include <cstddef>
#include <vector>

namespace quorvel {

// Every actor of `take`, in take order, but the one at position `actor_index`, that has a result
// for its own character (its character id is among its result characters): its results folder,
// rig name, character id, name, colour and live-capture FBX (empty when there is none).
// Actors without a result for their own character are left out. An index past the actors
// leaves none out.
std::vector<PostProcessRequestActor> ListOtherActors(const TakeInfo& take, std::size_t actor_index);

}  // namespace quorvel
