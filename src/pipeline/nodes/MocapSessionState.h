// The session state of one live actor lane: what the lane has learnt about its actor while the
// pipeline runs (the standing calibration and the comparison with the actor's profile), the
// hand pose in force and the lane's last status. The lane's nodes write and read it through
// the context's session pointer; the mocap pipeline answers the controller from it.
//
// Thread safety: none; it lives in its lane on the capture controller's thread.
#pragma once

#include "core/UiConfig.h"
#include "pipeline/nodes/ActorLaneOptions.h"
#include "pipeline/nodes/SessionState.h"
#include "pipeline/solve/StandingCalibrator.h"
#include "skeleton/RetargetingData.h"

#include <cstdint>
#include <optional>

namespace quorvel {

struct MocapSessionState : SessionState {
  // No calibration, no comparison, the options' hand pose, status 0.
  explicit MocapSessionState(const ActorLaneOptions& options);

  // Set once by the standing calibration when it succeeds; its presence ends the lane's
  // calibration, which never comes back.
  std::optional<RetargetingData> retargeting;
  // Set with `retargeting` when the actor model holds a profile.
  std::optional<ProfileBoneComparison> profile_comparison;
  // The lane options' setting until the pipeline replaces it; read by the solve every step.
  HandPoseSetting hand_pose;
  // The lane's final status of the last frame that ran the lane (as ActorLane::status).
  std::int32_t status = 0;
};

}  // namespace quorvel
