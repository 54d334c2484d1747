// Name parts of the Mixamo joint naming convention that the skeleton, the rig checks, the
// canonical joint table and the joint-name matcher all build names from.
#pragma once

#include <array>
#include <string_view>

namespace quorvel {

// The 22 standard body joints, by standard joint id 0 to 21.
inline constexpr std::array<std::string_view, 22> kStandardJointNames = {
    "Hips",         "Spine",     "Spine1",      "Spine2",      "Neck",          "Head",
    "LeftShoulder", "LeftArm",   "LeftForeArm", "LeftHand",    "RightShoulder", "RightArm",
    "RightForeArm", "RightHand", "LeftUpLeg",   "LeftLeg",     "LeftFoot",      "LeftToeBase",
    "RightUpLeg",   "RightLeg",  "RightFoot",   "RightToeBase"};

// The end joints after the head and the toes.
inline constexpr std::array<std::string_view, 3> kBodyEndJointNames = {
    "HeadTop_End", "LeftToe_End", "RightToe_End"};

// Finger words in finger order (thumb 0 to little finger 4); a finger joint is named
// side + "Hand" + finger word + segment digit 1 to 4.
inline constexpr std::array<std::string_view, 5> kFingerNames = {
    "Thumb", "Index", "Middle", "Ring", "Pinky"};
inline constexpr int kFingerSegments = 4;

// Side words, left first.
inline constexpr std::array<std::string_view, 2> kSideNames = {"Left", "Right"};

}  // namespace quorvel
