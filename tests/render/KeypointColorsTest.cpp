/*
 * Pins the colour given to body keypoints, hand keypoints and the bones between them. Each row
 * wraps one lookup in a function together with the colour it should return, and a single
 * parameterised test calls it and compares. The rows sit mostly at the edges of the index groups,
 * where a shifted range would show first.
 */
#include "render/KeypointColors.h"
#include "support/CaseLabel.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

namespace quorvel {
namespace {

constexpr BgrColour kFace = {255, 153, 51, 0};
constexpr BgrColour kLeft = {0, 255, 0, 0};
constexpr BgrColour kRight = {0, 128, 255, 0};
constexpr BgrColour kCentre = {0, 255, 255, 0};
constexpr BgrColour kGrey = {128, 128, 128, 0};
constexpr BgrColour kWhite = {255, 255, 255, 0};
// Equal to kRight, just as kLittleFinger equals kLeft; hand and body colours come from separate
// functions, so the overlap is harmless to the rows.
constexpr BgrColour kThumb = {0, 128, 255, 0};
constexpr BgrColour kIndexFinger = {255, 153, 255, 0};
constexpr BgrColour kMiddleFinger = {255, 178, 102, 0};
constexpr BgrColour kRingFinger = {51, 51, 255, 0};
constexpr BgrColour kLittleFinger = {0, 255, 0, 0};

struct ColourCase {
  std::string label;
  // Called inside the test body, so the lookup runs there and not while the table is being built.
  std::function<BgrColour()> colour;
  BgrColour expected;
};

void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.label; }

class KeypointColorsTest : public ::testing::TestWithParam<ColourCase> {};

TEST_P(KeypointColorsTest, GivesTheGroupColour) {
  EXPECT_EQ(GetParam().colour(), GetParam().expected);
}

// Body indices run to 25 and hand indices to 20; the next one, 26 or 21, gives grey. A body bone
// takes its ends' colour when both belong to one group, as with 11 and 13, and grey when they
// differ, as with 5 and 6 or 11 and 19. Hand bones differ: from the white wrist to a finger, the
// finger's colour wins, so 0 to 17 is kLittleFinger, and white remains just for 0 to 0.
const ColourCase kCases[] = {
    {"Nose", [] { return KeypointColor(0); }, kFace},
    {"RightEar", [] { return KeypointColor(4); }, kFace},
    {"LeftShoulder", [] { return KeypointColor(5); }, kLeft},
    {"RightShoulder", [] { return KeypointColor(6); }, kRight},
    {"LeftAnkle", [] { return KeypointColor(15); }, kLeft},
    {"RightAnkle", [] { return KeypointColor(16); }, kRight},
    {"Head", [] { return KeypointColor(17); }, kCentre},
    {"Neck", [] { return KeypointColor(18); }, kCentre},
    {"HipCentre", [] { return KeypointColor(19); }, kCentre},
    {"LeftBigToe", [] { return KeypointColor(20); }, kLeft},
    {"RightBigToe", [] { return KeypointColor(21); }, kRight},
    {"LeftHeel", [] { return KeypointColor(24); }, kLeft},
    {"RightHeel", [] { return KeypointColor(25); }, kRight},
    {"BeyondTheBody", [] { return KeypointColor(26); }, kGrey},
    {"ShoulderToShoulder", [] { return BoneColor(5, 6); }, kGrey},
    {"LeftThigh", [] { return BoneColor(11, 13); }, kLeft},
    {"RightShin", [] { return BoneColor(14, 16); }, kRight},
    {"RightFoot", [] { return BoneColor(16, 25); }, kRight},
    {"HeadToNeck", [] { return BoneColor(17, 18); }, kCentre},
    {"NoseToEye", [] { return BoneColor(0, 1); }, kFace},
    {"EarToShoulder", [] { return BoneColor(4, 5); }, kGrey},
    {"HipToHipCentre", [] { return BoneColor(11, 19); }, kGrey},
    {"Wrist", [] { return HandKeypointColor(0); }, kWhite},
    {"ThumbBase", [] { return HandKeypointColor(1); }, kThumb},
    {"ThumbTip", [] { return HandKeypointColor(4); }, kThumb},
    {"IndexBase", [] { return HandKeypointColor(5); }, kIndexFinger},
    {"MiddleTip", [] { return HandKeypointColor(12); }, kMiddleFinger},
    {"RingBase", [] { return HandKeypointColor(13); }, kRingFinger},
    {"LittleTip", [] { return HandKeypointColor(20); }, kLittleFinger},
    {"BeyondTheHand", [] { return HandKeypointColor(21); }, kGrey},
    {"WristToLittle", [] { return HandBoneColor(0, 17); }, kLittleFinger},
    {"WristToThumb", [] { return HandBoneColor(0, 1); }, kThumb},
    {"WithinIndex", [] { return HandBoneColor(6, 7); }, kIndexFinger},
    {"WristToWrist", [] { return HandBoneColor(0, 0); }, kWhite},
};

INSTANTIATE_TEST_SUITE_P(Colours,
                         KeypointColorsTest,
                         ::testing::ValuesIn(kCases),
                         testing::CaseLabel());

}  // namespace
}  // namespace quorvel
