// The per-actor options an actor lane is built with, one per capture actor: whether posture
// correction runs and which hand pose each hand uses.
#pragma once

#include "core/UiConfig.h"

namespace quorvel {

struct ActorLaneOptions {
  bool posture_correction = true;
  HandPoseSetting hand_pose;
};

}  // namespace quorvel
