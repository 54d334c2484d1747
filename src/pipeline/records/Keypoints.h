// Image and world keypoints, and the keypoint layouts of a body (halpe26) and of a hand.
//
// Image keypoints are in pixels of the full camera image; world keypoints are in metres with
// the third coordinate as height. A world slot carries a valid flag: an invalid slot's
// coordinates mean nothing.
#pragma once

#include <cstddef>

namespace quorvel {

// One image keypoint: position in pixels and the detector's score (0 to 1).
struct Keypoint2D {
  float x = 0.0f;
  float y = 0.0f;
  float score = 0.0f;
};

// One world keypoint slot: position in metres and whether it holds a position at all.
struct Keypoint3D {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
  bool valid = false;
};

inline constexpr std::size_t kBodyKeypointCount = 26;
inline constexpr std::size_t kHandKeypointCount = 21;

// Scores are single precision and compared with this single-precision bound.
inline constexpr float kKeypointScoreBound = 0.35f;

// The halpe26 body order.
enum BodyKeypoint : int {
  kNose = 0,
  kLeftEye = 1,
  kRightEye = 2,
  kLeftEar = 3,
  kRightEar = 4,
  kLeftShoulder = 5,
  kRightShoulder = 6,
  kLeftElbow = 7,
  kRightElbow = 8,
  kLeftWrist = 9,
  kRightWrist = 10,
  kLeftHip = 11,
  kRightHip = 12,
  kLeftKnee = 13,
  kRightKnee = 14,
  kLeftAnkle = 15,
  kRightAnkle = 16,
  kHead = 17,
  kNeck = 18,
  kHipCentre = 19,
  kLeftBigToe = 20,
  kRightBigToe = 21,
  kLeftSmallToe = 22,
  kRightSmallToe = 23,
  kLeftHeel = 24,
  kRightHeel = 25,
};

// The 21-point hand order: the wrist, the thumb from its base to its tip, then the index,
// middle, ring and little fingers, each from the knuckle to the tip.
enum HandKeypoint : int {
  kHandWrist = 0,
  kThumbBase = 1,
  kThumbKnuckle = 2,
  kThumbJoint = 3,
  kThumbTip = 4,
  kIndexKnuckle = 5,
  kIndexMiddle = 6,
  kIndexEnd = 7,
  kIndexTip = 8,
  kMiddleKnuckle = 9,
  kRingKnuckle = 13,
  kLittleKnuckle = 17,
  kLittleTip = 20,
};

}  // namespace quorvel
