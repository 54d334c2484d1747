// What two-view triangulation takes in for the hands and gives out per actor and frame: the 2D
// hands of one person in one camera, the triangulated body and the triangulated hands.
//
// These are the records that the frame records, the keypoint caches and the offline keypoint
// fit carry as their 2D hand pairs, 3D body blocks and 3D hand blocks.
#pragma once

#include "pipeline/records/Keypoints.h"

#include <array>
#include <span>
#include <vector>

namespace quorvel {

// One person's hands in one camera image, each in the 21-point hand order.
struct HandKeypoints2D {
  std::vector<Keypoint2D> left;
  std::vector<Keypoint2D> right;
};

// One actor's triangulated body: 26 slots in halpe26 order and one confidence (0 to 1) per
// slot.
struct ReconstructedBody {
  std::array<Keypoint3D, kBodyKeypointCount> slots{};
  std::array<float, kBodyKeypointCount> confidences{};
};

// One actor's triangulated hands: the left hand in slots 0 to 20 and the right hand in slots
// 21 to 41, with one confidence per slot in the same order. A new record has every slot
// invalid at zero and every confidence 1.
struct ReconstructedHands {
  std::array<Keypoint3D, 2 * kHandKeypointCount> slots{};
  std::array<float, 2 * kHandKeypointCount> confidences = MakeFullConfidences();

  std::span<Keypoint3D, kHandKeypointCount> Side(bool left) {
    return std::span<Keypoint3D, kHandKeypointCount>(slots.data() + (left ? 0 : kHandKeypointCount),
                                                     kHandKeypointCount);
  }
  std::span<const Keypoint3D, kHandKeypointCount> Side(bool left) const {
    return std::span<const Keypoint3D, kHandKeypointCount>(
        slots.data() + (left ? 0 : kHandKeypointCount), kHandKeypointCount);
  }
  std::span<float, kHandKeypointCount> SideConfidences(bool left) {
    return std::span<float, kHandKeypointCount>(
        confidences.data() + (left ? 0 : kHandKeypointCount), kHandKeypointCount);
  }

 private:
  static constexpr std::array<float, 2 * kHandKeypointCount> MakeFullConfidences() {
    std::array<float, 2 * kHandKeypointCount> full{};
    full.fill(1.0f);
    return full;
  }
};

}  // namespace quorvel
