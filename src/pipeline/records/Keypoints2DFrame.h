// The 2D detections of one frame set, per camera: what the pose stages find, what the tracker
// labels, and exactly what the 2D keypoint cache stores per frame.
//
// Index c is the camera, index i the person within that camera; person i of camera c is the
// same person in all four per-camera lists. The lists need not cover the same number of
// cameras: a consumer bounds every index by the list it reads.
#pragma once

#include "pipeline/records/Keypoints.h"
#include "pipeline/records/PersonBox.h"
#include "pipeline/records/ReconstructedRecords.h"

#include <cstdint>
#include <vector>

namespace quorvel {

struct Keypoints2DFrame {
  // Per camera the person boxes, in detection order.
  std::vector<std::vector<PersonBox>> boxes;
  // Per camera, per person the 26 body keypoints in the halpe26 order.
  std::vector<std::vector<std::vector<Keypoint2D>>> body;
  // Per camera, per person both hands (21 keypoints each); empty when hand processing is off.
  std::vector<std::vector<HandKeypoints2D>> hands;
  // Per camera, per person the actor lane the person was assigned to, or -1.
  std::vector<std::vector<std::int32_t>> actors;
  // How many actor lanes the labels cover; a replayed cache sets it, live frames leave 0.
  std::uint64_t actor_count = 0;
};

}  // namespace quorvel
