// Synthetic hands for the studio: the 21 hand keypoints of a posed hand in the frame of its
// wrist, from finger joint angles.
//
// Hand frame of a left hand (the frame of the motion clip's hand joint at rest): +X along the
// fingers, the palm facing -Y, the thumb towards +Z. The right hand is its mirror image in X.
// Positive angles bend towards the palm (flexion), negative ones backwards.
#pragma once

#include <Eigen/Core>

#include <array>

namespace quorvel::testing {

struct FingerAngles {
  double knuckle_deg = 0.0;  // at the knuckle (slots 5, 9, 13, 17)
  double middle_deg = 0.0;   // at the middle joint
  double end_deg = 0.0;      // at the end joint
};

struct HandPose {
  // Index, middle, ring, little.
  std::array<FingerAngles, 4> fingers{};
  double thumb_knuckle_deg = 0.0;  // bend at slot 2 of the chain 1, 2, 3
  double thumb_joint_deg = 0.0;    // bend at slot 3 of the chain 2, 3, 4
};

// A relaxed hand that curls and opens with `curl` from 0 (flat) to 1 (a loose fist), each
// finger a little behind the previous one.
HandPose CurledHand(double curl);

// The 21 keypoints in metres in the hand frame, wrist at the origin, for an adult hand scaled
// by `scale`. `mirrored` reflects the hand through its palm plane, which gives it the other
// handedness (what a pose estimator returns when it confuses the hands).
std::array<Eigen::Vector3d, 21> HandKeypoints(bool left,
                                              const HandPose& pose,
                                              double scale = 1.0,
                                              bool mirrored = false);

}  // namespace quorvel::testing
