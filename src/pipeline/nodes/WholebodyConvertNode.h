// Turns the whole-body poses of the pose stage (133 keypoints in the COCO-WholeBody layout)
// into the 26-keypoint body in the halpe26 order and, when hands are on, two 21-keypoint
// hands. A pose with fewer than 133 keypoints is dropped (its camera's later persons move up
// one place) while its box stays; every camera of the poses gets an entry, possibly empty.
//
// Whole-body layout: 0-16 the standard body, 17-22 the feet (left big toe, left small toe,
// left heel, right big toe, right small toe, right heel), 91-111 the left hand, 112-132 the
// right hand.
#pragma once

#include "pipeline/nodes/PipeNode.h"
#include "pipeline/records/EstimatedPose.h"
#include "pipeline/records/Keypoints.h"
#include "pipeline/records/ReconstructedRecords.h"

#include <cstddef>
#include <vector>

namespace quorvel {

inline constexpr std::size_t kWholebodyKeypointCount = 133;

// Per camera, per kept pose, the 26 body keypoints: slots 0-16 are whole-body 0-16; the neck
// (18) and hip centre (19) are the midpoints of the shoulders and of the hips, scored by the
// smaller score; the head (17) is E + 0.8 (E - N) with E the ears' midpoint and N the neck,
// scored by the smallest of the shoulders' and ears' scores; slots 20-25 are whole-body 17,
// 20, 18, 21, 19, 22. Single precision throughout.
std::vector<std::vector<std::vector<Keypoint2D>>> WholebodyBodies(
    const std::vector<std::vector<EstimatedPose>>& poses);

// Per camera, per kept pose, the left hand (whole-body 91-111) and the right (112-132).
std::vector<std::vector<HandKeypoints2D>> WholebodyHands(
    const std::vector<std::vector<EstimatedPose>>& poses);

class WholebodyConvertNode : public PipeNode {
 public:
  // With `hands` false the context's hands are left as they are (empty in a fresh context).
  explicit WholebodyConvertNode(bool hands);

  void Process(PipelineContext& context) override;

 private:
  bool hands_;
};

}  // namespace quorvel
