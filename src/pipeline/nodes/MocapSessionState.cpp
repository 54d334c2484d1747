/*
 * Takes the hand pose from the options; other members keep their defaults.
 */
#include "pipeline/nodes/MocapSessionState.h"

namespace quorvel {

MocapSessionState::MocapSessionState(const ActorLaneOptions& options)
    : hand_pose(options.hand_pose) {}

}  // namespace quorvel
