/*
 * Replaces the detection stages in a replay by filling the context and frame from stored
 * keypoints.
 */
#include "pipeline/nodes/LoadKeypoints2DNode.h"

#include "pipeline/records/PipelineContext.h"

#include <utility>

namespace quorvel {

LoadKeypoints2DNode::LoadKeypoints2DNode(bool hands) : hands_(hands) {}

void LoadKeypoints2DNode::Process(PipelineContext& context) {
  if (!context.frame_set->keypoints2d.has_value()) {
    context.stop = true;
    return;
  }
  // Works on a copy, since the frame set is read-only here and the hands may be dropped.
  Keypoints2DFrame cached = *context.frame_set->keypoints2d;
  if (!hands_) cached.hands.clear();
  context.boxes.clear();
  context.box_counts.clear();
  for (const std::vector<PersonBox>& camera : cached.boxes) {
    context.box_counts.push_back(static_cast<std::int32_t>(camera.size()));
    context.boxes.insert(context.boxes.end(), camera.begin(), camera.end());
  }
  context.body = cached.body;
  context.hands = cached.hands;
  // Moved last, because the context's scratch is filled from this copy first.
  context.frame->keypoints2d = std::move(cached);
}

}  // namespace quorvel
