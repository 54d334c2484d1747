// One actor's two-view triangulation, kept from frame to frame: turns the actor's 2D keypoints
// in the cameras of a frame set into a 3D body and 3D hands, every keypoint from cameras 0 and
// 1. Body points that reproject badly are dropped, and recovered from a single view for a few
// frames near their last accepted position; hands that are too spread out, too far from the
// body's wrist or mirrored are dropped, and finger points bent beyond human limits invalidated.
//
// Its settings are the reconstruction block of the pipeline configuration.
//
// Thread safety: none; it holds one actor's state. Its owner calls it from one thread.
#pragma once

#include "core/PipelineConfig.h"
#include "pipeline/perception/HandChecks.h"
#include "pipeline/perception/TwoViewTriangulation.h"
#include "pipeline/records/ActorLane.h"

#include <cstdint>
#include <vector>

namespace quorvel {

struct CameraData;

using ReconstructionSettings = ReconstructionConfig;

// What the triangulation did, per actor, for the live statistics. Lists are rewritten by every
// triangulation of their part; counters only grow.
struct ReconstructionStats {
  std::vector<SlotReprojection> body_reprojection_px{};
  std::vector<SlotReprojection> left_hand_reprojection_px{};
  std::vector<SlotReprojection> right_hand_reprojection_px{};
  std::vector<int32_t> rejected_keypoints{};   // body slots failing the reprojection test
  std::vector<int32_t> recovered_keypoints{};  // body slots recovered from a single view
  int32_t left_hands_out_of_reach = 0;
  int32_t right_hands_out_of_reach = 0;
  int32_t left_finger_points_dropped = 0;
  int32_t right_finger_points_dropped = 0;
  int32_t left_hands_mirrored = 0;
  int32_t right_hands_mirrored = 0;
};

FingerLimits FingerLimitsOf(const ReconstructionSettings& settings);

class TwoViewTriangulator {
 public:
  explicit TwoViewTriangulator(const ReconstructionSettings& settings);

  // Appends at most one body and one hands record to `lane`, whose lists must start empty.
  // `body_lists` and `hand_lists` hold per camera the actor's detections (at most one per
  // camera). The camera geometry is taken from the first call with two or more cameras and
  // kept; a call with fewer than two cameras forgets it. `stats` may be null.
  void Reconstruct(ActorLane& lane,
                   const std::vector<std::vector<std::vector<Keypoint2D>>>& body_lists,
                   const std::vector<CameraData>& cameras,
                   const std::vector<std::vector<HandKeypoints2D>>& hand_lists,
                   ReconstructionStats* stats);

  const TwoViewCameras& Cameras() const { return cameras_; }

 private:
  // Triangulates and judges one hand; true when the side passed.
  bool ReconstructHand(bool left,
                       const ActorLane& lane,
                       const std::vector<std::vector<HandKeypoints2D>>& hand_lists,
                       ReconstructedHands& record,
                       ReconstructionStats* stats);

  ReconstructionSettings settings_;
  TwoViewCameras cameras_;
  KeypointHold body_hold_;
  KeypointHold left_hand_hold_;
  KeypointHold right_hand_hold_;
};

}  // namespace quorvel
