/*
 * Shifts each hand by the vector from its own wrist to the body's wrist, the same for every valid
 * keypoint, so the hand's shape and orientation are kept.
 */
#include "pipeline/solve/HandKeypointOffsets.h"

namespace quorvel {
namespace {

void MoveOntoWrist(const Keypoint3D& body_wrist, std::array<Keypoint3D, kHandKeypointCount>& hand) {
  if (!body_wrist.valid || !hand[0].valid) return;
  // Taken before the loop, because the loop moves hand[0] too and the difference would then be
  // zero for the fingers.
  const double dx = body_wrist.x - hand[0].x;
  const double dy = body_wrist.y - hand[0].y;
  const double dz = body_wrist.z - hand[0].z;
  for (Keypoint3D& k : hand) {
    if (!k.valid) continue;
    k.x += dx;
    k.y += dy;
    k.z += dz;
  }
}

}  // namespace

void HandKeypointOffsets::Apply(const BodyKeypointFrame& body, HandKeypointFrame& hands) {
  MoveOntoWrist(body.keypoints[kLeftWrist], hands.left);
  MoveOntoWrist(body.keypoints[kRightWrist], hands.right);
}

}  // namespace quorvel
