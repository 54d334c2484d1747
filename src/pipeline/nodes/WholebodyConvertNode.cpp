/*
 * Rearranges each whole-body pose by index: most keypoints are copied, while the neck, hip centre
 * and head are computed from pairs. Bodies and hands are built in separate passes over the same
 * poses with the same size test, so entry n of a camera is the same person in both.
 */
#include "pipeline/nodes/WholebodyConvertNode.h"

#include "pipeline/records/PipelineContext.h"

#include <algorithm>
#include <array>

namespace quorvel {
namespace {

// Whole-body keypoints 0 to 16 are the body's (kLeftEar, kLeftShoulder, ... index both).
constexpr std::size_t kFirstLeftHand = 91;
// 91 + 21, directly after the left hand.
constexpr std::size_t kFirstRightHand = 112;
// The whole-body keypoints of body slots 20 to 25: the big toes, the small toes, the heels.
constexpr std::array<std::size_t, 6> kFootSources = {17, 20, 18, 21, 19, 22};
// How far the head keypoint lies beyond the ears' midpoint, as a share of the neck-to-ears
// distance.
constexpr float kHeadBeyondEars = 0.8f;

// Both lists are tested because At and Midpoint index them without a bounds check; the highest
// index read is 132, the last of the right hand.
bool IsWholebody(const EstimatedPose& pose) {
  return pose.points.size() >= kWholebodyKeypointCount &&
         pose.scores.size() >= kWholebodyKeypointCount;
}

Keypoint2D At(const EstimatedPose& pose, std::size_t k) {
  return {pose.points[k].x, pose.points[k].y, pose.scores[k]};
}

// The weaker score wins, since the midpoint depends on both ends: 0.9 and 0.4 give 0.4.
Keypoint2D Midpoint(const EstimatedPose& pose, std::size_t a, std::size_t b) {
  return {(pose.points[a].x + pose.points[b].x) / 2.0f,
          (pose.points[a].y + pose.points[b].y) / 2.0f,
          std::min(pose.scores[a], pose.scores[b])};
}

std::vector<Keypoint2D> Body(const EstimatedPose& pose) {
  std::vector<Keypoint2D> body(kBodyKeypointCount);
  for (std::size_t k = 0; k <= kRightAnkle; ++k) body[k] = At(pose, k);
  const Keypoint2D neck = Midpoint(pose, kLeftShoulder, kRightShoulder);
  const Keypoint2D ears = Midpoint(pose, kLeftEar, kRightEar);
  body[kNeck] = neck;
  body[kHipCentre] = Midpoint(pose, kLeftHip, kRightHip);
  // Continues the line from the neck through the ears: with the neck at y = 200 and the ears at y
  // = 100, the head lands at 100 + 0.8 * (100 - 200) = 20.
  body[kHead] = {ears.x + kHeadBeyondEars * (ears.x - neck.x),
                 ears.y + kHeadBeyondEars * (ears.y - neck.y),
                 std::min(neck.score, ears.score)};
  // Source and slot orders differ: i = 1 copies keypoint 20 into slot 21.
  for (std::size_t i = 0; i < kFootSources.size(); ++i) {
    body[kLeftBigToe + i] = At(pose, kFootSources[i]);
  }
  return body;
}

std::vector<Keypoint2D> Hand(const EstimatedPose& pose, std::size_t first) {
  std::vector<Keypoint2D> hand(kHandKeypointCount);
  for (std::size_t k = 0; k < kHandKeypointCount; ++k) hand[k] = At(pose, first + k);
  return hand;
}

}  // namespace

std::vector<std::vector<std::vector<Keypoint2D>>> WholebodyBodies(
    const std::vector<std::vector<EstimatedPose>>& poses) {
  // Sized up front so that a camera without persons keeps its index.
  std::vector<std::vector<std::vector<Keypoint2D>>> bodies(poses.size());
  for (std::size_t c = 0; c < poses.size(); ++c) {
    for (const EstimatedPose& pose : poses[c]) {
      if (IsWholebody(pose)) bodies[c].push_back(Body(pose));
    }
  }
  return bodies;
}

std::vector<std::vector<HandKeypoints2D>> WholebodyHands(
    const std::vector<std::vector<EstimatedPose>>& poses) {
  std::vector<std::vector<HandKeypoints2D>> hands(poses.size());
  for (std::size_t c = 0; c < poses.size(); ++c) {
    for (const EstimatedPose& pose : poses[c]) {
      if (IsWholebody(pose)) {
        hands[c].push_back({Hand(pose, kFirstLeftHand), Hand(pose, kFirstRightHand)});
      }
    }
  }
  return hands;
}

WholebodyConvertNode::WholebodyConvertNode(bool hands) : hands_(hands) {}

void WholebodyConvertNode::Process(PipelineContext& context) {
  context.body = WholebodyBodies(context.poses);
  if (hands_) context.hands = WholebodyHands(context.poses);
}

}  // namespace quorvel
