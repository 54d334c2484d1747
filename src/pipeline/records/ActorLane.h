// The per-actor part of a frame of live capture, one per actor lane: the lane's status and
// time, its calibration progress, the actor's 3D body and hands, the solved pose and the foot
// contacts. The reconstruction fills the status, time and keypoints; the lane's nodes the rest.
//
// A value-initialised lane (status 0, time 0, empty lists, no calibration, no pose, both feet
// without contact and weight 0) is the empty lane.
#pragma once

#include "pipeline/records/FootContact.h"
#include "pipeline/records/LaneCalibration.h"
#include "pipeline/records/ReconstructedRecords.h"
#include "skeleton/SkeletonPose.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace quorvel {

struct ActorLane {
  // The lane's state this frame.
  enum Status : std::int32_t {
    kEmpty = 0,        // no actor in this lane
    kCalibrating = 1,  // the actor's standing calibration runs
    kPosed = 2,        // capturing, with a pose this frame
    kUnposed = 3,      // capturing, without a pose this frame
  };

  std::int32_t status = kEmpty;
  // The time of the frame the lane's data belongs to: the frame's own time, except after a
  // streaming fit with lag.
  std::int64_t ts_ms = 0;
  std::optional<LaneCalibration> calibration;
  // One block when the actor was reconstructed this frame, else none. A lane handed to the
  // triangulation starts with both lists empty; each list then holds at most one record.
  std::vector<ReconstructedBody> body;
  std::vector<ReconstructedHands> hands;
  std::optional<SkeletonPose> pose;
  // Left foot, then right foot.
  std::array<FootContact, 2> feet{};
};

}  // namespace quorvel
